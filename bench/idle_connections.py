#!/usr/bin/env python3
"""What idle kept-alive connections cost the service: opens COUNT connections
to it, has each answered once (so each is a kept-alive connection the service
has served), leaves them idle and compares the service's resident memory
before and after.

    idle_connections.py PID PORT COUNT

Prints one line for run.sh:  IDLE <VmRSS before, KiB> <VmRSS with them idle, KiB>
"""

import resource
import socket
import sys
import time


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise SystemExit("no VmRSS for process %d" % pid)


def main():
    pid, port, count = (int(arg) for arg in sys.argv[1:4])
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    before = resident_kib(pid)
    request = b"GET /check?url=idle HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    connections = []
    for _ in range(count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        sock.sendall(request)
        connections.append(sock)
    for sock in connections:
        reply = b""
        while not reply.endswith(b"}"):
            chunk = sock.recv(4096)
            if not chunk:
                raise SystemExit("the service closed a kept-alive connection")
            reply += chunk
    time.sleep(1)
    after = resident_kib(pid)
    for sock in connections:
        sock.close()
    print("IDLE %d %d" % (before, after))


if __name__ == "__main__":
    main()
