#!/usr/bin/python3
"""Stands in for a desktop application: records how it was started.

recorder.py CALLS_FILE [--hold FIFO] ARG...

Appends one JSON line to CALLS_FILE with its arguments, its blocked signals
and the descriptors it inherited beyond the standard three. With --hold it then blocks until something opens FIFO for writing,
so a test can see that its starter did not wait for it.
"""

import json
import os
import sys


def blocked_signals():
    with open("/proc/self/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("SigBlk:"):
                return int(line.split()[1], 16)
    raise RuntimeError("SigBlk missing from /proc/self/status")


def inherited_descriptors():
    targets = []
    for name in os.listdir("/proc/self/fd"):
        if int(name) > 2:
            try:
                targets.append(os.readlink("/proc/self/fd/" + name))
            except OSError:
                pass  # the descriptor listdir itself used
    return targets


def main():
    calls_file, args = sys.argv[1], sys.argv[2:]
    hold = None
    if args[:1] == ["--hold"]:
        hold, args = args[1], args[2:]
    record = {
        "argv": args,
        "blocked": blocked_signals(),
        "inherited": inherited_descriptors(),
    }
    with open(calls_file, "a", encoding="utf-8") as out:
        out.write(json.dumps(record) + "\n")
    if hold is not None:
        with open(hold, encoding="utf-8"):
            pass


if __name__ == "__main__":
    main()
