#!/usr/bin/env python3
"""Start-up of one validation as a whole process: `orvval verify` of the shipped example
chain against `openssl verify` of the same chain, in the same run, interleaved, medians of
wall time. Two shapes: the chain alone, and the chain with the shipped CRLs checked.

Usage: bench/startup.py BUILD_DIR [RUNS]    (default 200 runs of each command)
"""
import os
import statistics
import subprocess
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build-release")
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 200
ex = os.path.join(root, "examples")
orvval = os.path.join(build, "orvval")
at = ["--at", "2027-01-01T00:00:00Z"]
crls = [os.path.join(ex, "intermediate.crl"), os.path.join(ex, "root.crl")]

shapes = {
    "chain": (
        [orvval, "verify", f"{ex}/server.pem", "--trust", f"{ex}/root.pem", "--certs",
         f"{ex}/intermediate.pem", "--no-cdp-urls"] + at,
        ["openssl", "verify", "-CAfile", f"{ex}/root.pem", "-untrusted",
         f"{ex}/intermediate.pem", f"{ex}/server.pem"],
    ),
    "chain and CRLs": (
        [orvval, "verify", f"{ex}/server.pem", "--trust", f"{ex}/root.pem", "--certs",
         f"{ex}/intermediate.pem", "--crls", crls[0], "--crls", crls[1], "--no-cdp-urls"] + at,
        ["openssl", "verify", "-crl_check_all", "-CRLfile", crls[0], "-CRLfile", crls[1],
         "-attime", "1798761600", "-CAfile", f"{ex}/root.pem", "-untrusted",
         f"{ex}/intermediate.pem", f"{ex}/server.pem"],
    ),
}


def once(cmd):
    start = time.perf_counter()
    done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"startup.py: {' '.join(cmd)} exited {done.returncode}")
    return elapsed


print(f"{runs} runs of each, interleaved; medians of wall time")
missed = False
for name, (ours, peer) in shapes.items():
    for cmd in (ours, peer):  # warm the page cache
        once(cmd)
    t_ours, t_peer = [], []
    for _ in range(runs):
        t_ours.append(once(ours))
        t_peer.append(once(peer))
    m_ours = statistics.median(t_ours) * 1000
    m_peer = statistics.median(t_peer) * 1000
    verdict = "met" if m_ours <= m_peer else "missed"
    missed |= verdict == "missed"
    print(f"{name:16s} orvval verify {m_ours:6.2f} ms   openssl verify {m_peer:6.2f} ms   "
          f"ratio {m_ours / m_peer:4.2f}   target (at most openssl's): {verdict}")
