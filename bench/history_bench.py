#!/usr/bin/env python3
"""Measures the download history's index and queries (bench/history_bench.cpp)
on a store of a million records over 300 sites, made by fill_store.py, and how
long the index's first build kept a writer (the running service's POST
/record) out of the store. Prints Markdown for bench/RESULTS.md.

Usage: bench/history_bench.py [bench build folder] [records] [sites]
       (default: build-bench, 1000000, 300; the folder is configured with
       -DVARNELO_BUILD_BENCH=ON)

The lock figure comes from records_bench.py's prober: every 2 ms it tries to
begin a write (BEGIN IMMEDIATE) and to read one record without waiting; the
longest run of refusals is the longest a service's write would have waited.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "bench"))
from records_bench import LockProber  # noqa: E402


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build-bench")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    sites = int(sys.argv[3]) if len(sys.argv) > 3 else 300
    binary = str((build / "bench" / "history_bench").resolve())
    root = Path(tempfile.mkdtemp(prefix="varnelo-history-bench-"))
    try:
        store = root / "records.db"
        started = time.monotonic()
        # A fixed folder for the records' files (never read): the temporary
        # folder's random name would put its letters in every record's path.
        subprocess.run([sys.executable, str(REPO / "bench" / "fill_store.py"), str(store), str(count),
                        "/home/user/Pictures/picture.jpg", str(sites)], check=True)
        filled = time.monotonic() - started
        before = store.stat().st_size
        with LockProber(str(store)) as prober:
            built = subprocess.run([binary, "build", str(store)], check=True, capture_output=True, text=True)
        after = store.stat().st_size
        # Fingerprints as the service leaves them, for the pages' copies.
        subprocess.run([binary, "fingerprints", str(store)], check=True, capture_output=True)
        queries = subprocess.run([binary, "queries", str(store)], check=True, capture_output=True, text=True)
        load = os.getloadavg()
        print("%d records over %d sites (store made in %.0f s, %.0f MiB; %.0f MiB with the index);"
              " load average %.2f / %.2f / %.2f at the end\n"
              % (count, sites, filled, before / 2**20, after / 2**20, *load))
        print("First build of the index: %s ms; writes kept out at most %.0f ms, reads %.0f ms\n"
              % (built.stdout.strip(), prober.longest["write"] * 1000, prober.longest["read"] * 1000))
        print(queries.stdout, end="")
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
