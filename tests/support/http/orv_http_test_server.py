#!/usr/bin/env python3
"""Loopback HTTP(S) server for the HTTP client tests.

Binds 127.0.0.1 on a free port, prints "PORT <n>" on stdout and serves until killed.
Routes (query parameters in brackets):
  /echo...                  200, body "<method>\n<raw request path>\n<content type>\n<request body>"
  /length [n]               200, n pattern bytes with Content-Length
  /chunked [n]              200, n pattern bytes chunked, without Content-Length
  /status [code]            that status with a short body
  /redirect [code, to]      redirect (302 by default) to the URL "to"
  /chain [n]                n redirects in a row, then 200 "end of chain"
  /hang                     reads the request and never answers
  /connections              200, the number of connections accepted so far (this one included)
  /requests [path]          200, the number of requests for path so far (this one not counted)
  /files/<name>             200, the bytes of file <name> in the --files directory (404 if none)
Pattern byte i is (7 * i + 3) mod 256, so every byte value, NUL included, occurs.
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


_PERIOD = bytes((7 * i + 3) % 256 for i in range(256))


def pattern(n):
    return (_PERIOD * (n // 256 + 1))[:n]


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.lock = threading.Lock()
        self.connections = 0
        self.requests = {}

    def verify_request(self, request, client_address):
        with self.lock:
            self.connections += 1
        return True

    def handle_error(self, request, client_address):
        # Clients that abort on purpose (size limit, timeout) are expected here.
        pass


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.route(b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.route(self.rfile.read(length))

    def send_body(self, code, body, extra_headers=()):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra_headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def route(self, body):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
        path = url.path
        if path != "/requests":
            with self.server.lock:
                self.server.requests[path] = self.server.requests.get(path, 0) + 1
        try:
            if path.startswith("/echo"):
                ctype = self.headers.get("Content-Type") or ""
                self.send_body(200, b"\n".join([self.command.encode(), self.path.encode(),
                                                ctype.encode(), body]))
            elif path == "/length":
                self.send_body(200, pattern(int(query["n"])))
            elif path == "/chunked":
                self.send_chunked(pattern(int(query["n"])))
            elif path == "/status":
                self.send_body(int(query["code"]), b"status body")
            elif path == "/redirect":
                self.send_body(int(query.get("code", "302")), b"",
                               [("Location", query["to"])])
            elif path == "/chain":
                n = int(query["n"])
                if n > 0:
                    self.send_body(302, b"", [("Location", "/chain?n=%d" % (n - 1))])
                else:
                    self.send_body(200, b"end of chain")
            elif path == "/hang":
                time.sleep(3600)
            elif path.startswith("/files/") and self.server.files:
                self.send_file(path[len("/files/"):])
            elif path == "/requests":
                with self.server.lock:
                    count = self.server.requests.get(query.get("path", ""), 0)
                self.send_body(200, str(count).encode())
            elif path == "/connections":
                with self.server.lock:
                    count = self.server.connections
                self.send_body(200, str(count).encode())
            else:
                self.send_body(404, b"no such route")
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True

    def send_file(self, name):
        # Plain names only: nothing outside the served directory is reachable.
        full = os.path.join(self.server.files, name)
        if "/" in name or name in ("", ".", "..") or not os.path.isfile(full):
            self.send_body(404, b"no such file")
            return
        with open(full, "rb") as f:
            self.send_body(200, f.read())

    def send_chunked(self, data):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for start in range(0, len(data), 1000):
            chunk = data[start:start + 1000]
            self.wfile.write(b"%x\r\n" % len(chunk) + chunk + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", help="PEM certificate: serve https")
    parser.add_argument("--key", help="PEM private key of --cert")
    parser.add_argument("--files", help="directory served under /files/")
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.files = args.files
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
