#!/usr/bin/env python3
"""Loopback LDAP server that misbehaves, for the LDAP data source's limits.

Binds 127.0.0.1 on a free port, prints "PORT <n>" on stdout and serves until killed.
Modes (--mode):
  silent    accepts connections, reads what comes and never answers
  endless   answers binds, then answers every search with search result entries without end
  huge      answers binds, then answers every search with one entry whose length header
            announces 1 GiB and whose bytes follow slowly, without end
Only as much of LDAP's BER is spoken as these answers need.
"""
import argparse
import socket
import sys
import threading
import time


def length(n):
    if n < 0x80:
        return bytes([n])
    out = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(out)]) + out


def tlv(tag, content):
    return bytes([tag]) + length(len(content)) + content


def integer(n):
    return tlv(0x02, n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big"))


def message(msgid, op):
    return tlv(0x30, integer(msgid) + op)


def bind_response(msgid):
    return message(msgid, tlv(0x61, tlv(0x0A, b"\x00") + tlv(0x04, b"") + tlv(0x04, b"")))


def entry(msgid, dn, value):
    attribute = tlv(0x30, tlv(0x04, b"certificateRevocationList;binary") +
                    tlv(0x31, tlv(0x04, value)))
    return message(msgid, tlv(0x64, tlv(0x04, dn) + tlv(0x30, attribute)))


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_message(conn):
    """The message ID and operation tag of the next request."""
    tag = read_exact(conn, 1)
    first = read_exact(conn, 1)[0]
    if first & 0x80:
        size = int.from_bytes(read_exact(conn, first & 0x7F), "big")
    else:
        size = first
    body = read_exact(conn, size)
    if tag != b"\x30" or body[0] != 0x02:
        raise EOFError
    id_len = body[1]
    msgid = int.from_bytes(body[2:2 + id_len], "big")
    return msgid, body[2 + id_len]


def serve(conn, mode):
    try:
        if mode == "silent":
            while conn.recv(4096):
                pass
            return
        while True:
            msgid, op = read_message(conn)
            if op == 0x60:  # bind
                conn.sendall(bind_response(msgid))
            elif op == 0x63:  # search
                if mode == "endless":
                    value = b"\x30" * 4096
                    while True:
                        conn.sendall(entry(msgid, b"cn=endless", value))
                else:
                    head = tlv(0x04, b"cn=huge")
                    conn.sendall(b"\x30" + length(1 << 30) + integer(msgid) + b"\x64" +
                                 length((1 << 30) - 16) + head)
                    while True:
                        conn.sendall(b"\x00" * 65536)
                        time.sleep(0.01)
            elif op == 0x42:  # unbind
                return
    except (EOFError, OSError):
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["silent", "endless", "huge"], required=True)
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    sys.stdout.write("PORT %d\n" % listener.getsockname()[1])
    sys.stdout.flush()
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, args.mode), daemon=True).start()


if __name__ == "__main__":
    main()
