#!/usr/bin/env python3
"""How the service answers while another program holds its store: locks the
store exclusively for SECONDS, as another program would; meanwhile CLIENTS
/check and CLIENTS /record requests wait for it, and OPTIONS, an unregistered
path, /open and /show (of a file that is not there) are sent one after
another on kept-alive connections, over and over.

    locked_store.py PORT DB_PATH [SECONDS [CLIENTS]]

Prints one line per kind for run.sh:
    LOCKED <kind> <requests> <p50 ms> <max ms>
For /check and /record the time is from sending to the answer, which comes
once the lock is released.
"""

import http.client
import socket
import sqlite3
import statistics
import sys
import time
import urllib.parse


def main():
    port, db_path = int(sys.argv[1]), sys.argv[2]
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 3.0
    clients = int(sys.argv[4]) if len(sys.argv) > 4 else 16
    missing = urllib.parse.quote("/nonexistent/varnelo-bench/picture.jpg", safe="")
    others = {
        "OPTIONS": ("OPTIONS", "/record"),
        "unregistered path": ("GET", "/nowhere"),
        "/open": ("GET", "/open?path=" + missing),
        "/show": ("GET", "/show?path=" + missing),
    }
    timings = {kind: [] for kind in list(others) + ["/check", "/record"]}
    connections = {kind: http.client.HTTPConnection("127.0.0.1", port, timeout=30) for kind in others}

    lock = sqlite3.connect(db_path, timeout=30, isolation_level=None)
    lock.execute("BEGIN EXCLUSIVE")
    locked_at = time.monotonic()
    waiting = []
    for n in range(clients):
        url = urllib.parse.quote("https://img.example.com/photos/%d.jpg" % n, safe="")
        body = ('{"url":"https://img.example.com/locked/%d.jpg","filename":"x.jpg","filepath":"/tmp/x.jpg"}'
                % n).encode()
        for data in (b"GET /check?url=" + url.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                     b"POST /record HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % len(body) + body):
            sock = socket.create_connection(("127.0.0.1", port), timeout=30)
            waiting.append(("/check" if data.startswith(b"GET") else "/record", time.monotonic(), sock))
            sock.sendall(data)
    while time.monotonic() - locked_at < seconds:
        for kind, (method, target) in others.items():
            started = time.monotonic()
            connections[kind].request(method, target)
            connections[kind].getresponse().read()
            timings[kind].append(time.monotonic() - started)
        time.sleep(0.01)
    lock.execute("ROLLBACK")
    lock.close()
    for kind, sent, sock in waiting:
        if not sock.recv(4096):
            raise SystemExit("a waiting request got no answer")
        timings[kind].append(time.monotonic() - sent)
        sock.close()

    for kind, values in timings.items():
        print("LOCKED %s\t%d\t%.2f\t%.2f" % (kind, len(values), 1000 * statistics.median(values), 1000 * max(values)))


if __name__ == "__main__":
    main()
