#!/usr/bin/env python3
"""Fingerprints of the saved files: what they cost and what they do to the service.

Usage: bench/fingerprint_bench.py BUILD_DIR [FILES]

Makes a folder of FILES (default 50,000) image-sized files (8 to 120 KiB,
random content and sizes) and a store with a record for each, then measures:

1. fingerprinting throughput (fingerprint_bench, the service's own code) against
   `cat` of the same files, warm (in the page cache) and cold (each file
   evicted with posix_fadvise DONTNEED first);
2. GET /check and POST /record at 64 connections (wrk, bench/requests.lua)
   while the service fingerprints the 50,000 existing records after an
   upgrade (cache evicted first, so the hashing reads the disk), and idle;
3. `records rescan` of the folder after it was renamed: every record missing,
   each found again by its fingerprint; the share of it spent hashing is the
   warm fingerprinting time of the same files over the rescan's.

Prints Markdown for bench/RESULTS.md. BUILD_DIR must hold varnelo-service and
bench/fingerprint_bench (configure with -DVARNELO_BUILD_BENCH=ON).
"""
import hashlib
import json
import os
import random
import shutil
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.request

BENCH = os.path.dirname(os.path.abspath(__file__))
SCHEMA = (
    "CREATE TABLE `download_records` (`id` integer PRIMARY KEY AUTOINCREMENT,`url` text,"
    "`url_md5` text,`filename` text,`filepath` text,`created_at` datetime)",
    "CREATE UNIQUE INDEX `idx_download_records_url_md5` ON `download_records`(`url_md5`)",
    "CREATE INDEX `idx_download_records_url` ON `download_records`(`url`)",
)


def say(text):
    print(text, file=sys.stderr, flush=True)


def make_files(folder, count):
    rng = random.Random(7)
    total = 0
    block = os.urandom(1 << 20)
    for i in range(count):
        sub = os.path.join(folder, "%02d" % (i % 50))
        os.makedirs(sub, exist_ok=True)
        size = rng.randint(8 << 10, 120 << 10)
        start = rng.randint(0, len(block) - size)
        with open(os.path.join(sub, "IMG_%05d.jpg" % i), "wb") as out:
            # Distinct content per file: its number, then a slice of random bytes.
            out.write(b"%08d" % i + block[start:start + size - 8])
        total += size
    return total


def all_files(folder):
    return sorted(os.path.join(d, n) for d, _, names in os.walk(folder) for n in names)


def evict(paths):
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)


def timed_cat(paths):
    began = time.monotonic()
    for start in range(0, len(paths), 2000):
        subprocess.run(["cat", *paths[start:start + 2000]], stdout=subprocess.DEVNULL, check=True)
    return time.monotonic() - began


def fill_store(db_path, paths):
    db = sqlite3.connect(db_path)
    for sql in SCHEMA[:1]:
        db.execute(sql)
    rows = []
    for i, path in enumerate(paths):
        url = "https://img.example.com/photos/%d.jpg" % i
        rows.append((url, hashlib.md5(url.encode()).hexdigest(), os.path.basename(path), path,
                     "2026-12-16 15:00:00+00:00"))
    db.executemany("INSERT INTO download_records (url, url_md5, filename, filepath, created_at)"
                   " VALUES (?,?,?,?,?)", rows)
    for sql in SCHEMA[1:]:
        db.execute(sql)
    db.commit()
    db.close()


def hashed_count(db_path, count):
    """Of the first `count` records (those of the files), how many are hashed."""
    db = sqlite3.connect(db_path, timeout=30)
    try:
        return db.execute("SELECT count(*) FROM file_fingerprints WHERE state = 1 AND record_id <= ?",
                          (count,)).fetchone()[0]
    except sqlite3.OperationalError:
        return 0
    finally:
        db.close()


def rows_count(db_path):
    db = sqlite3.connect(db_path, timeout=30)
    try:
        return db.execute("SELECT count(*) FROM file_fingerprints").fetchone()[0]
    except sqlite3.OperationalError:
        return 0
    finally:
        db.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_service(service, root, db_path, port):
    config = os.path.join(root, "config", "VarneloDesktopServer")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "config.json"), "w") as out:
        json.dump({"port": str(port), "is_running": True, "db_path": db_path}, out)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(root, "config"), HOME=root)
    process = subprocess.Popen([service], cwd=root, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        try:
            urllib.request.urlopen("http://127.0.0.1:%d/check?url=start" % port, timeout=1).read()
            return process
        except OSError:
            time.sleep(0.02)


def wrk(port, mode, *args, duration=5):
    out = subprocess.run(["wrk", "-t4", "-c64", "-d%ds" % duration, "--latency", "-s",
                          os.path.join(BENCH, "requests.lua"), "http://127.0.0.1:%d" % port, "--", mode, *args],
                         capture_output=True, text=True, check=True).stdout
    line = next(line for line in out.splitlines() if line.startswith("RESULT"))
    _, rps, p50, p99, non2xx, errors = line.split()
    return float(rps), float(p50) / 1000, float(p99) / 1000, int(non2xx), int(errors)


def main():
    build = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
    service = os.path.join(build, "src", "varnelo-service")
    fingerprint_bench = os.path.join(build, "bench", "fingerprint_bench")
    work = tempfile.mkdtemp(prefix="varnelo-fingerprint-bench-", dir="/var/tmp")
    try:
        files = os.path.join(work, "Pictures")
        say("making %d files" % count)
        total = make_files(files, count)
        paths = all_files(files)
        subprocess.run(["sync"], check=True)

        say("throughput: warm and cold")
        rows = []
        for cold in (False, True):
            results = {}
            for tool in ("cat", "fingerprint"):
                if cold:
                    evict(paths)
                else:
                    timed_cat(paths)  # into the page cache
                if tool == "cat":
                    results[tool] = timed_cat(paths)
                else:
                    out = subprocess.run([fingerprint_bench, files], capture_output=True, text=True,
                                         check=True).stdout.split()
                    results[tool] = float(out[3])
            rows.append(("cold" if cold else "warm", results))
        warm_fingerprint = rows[0][1]["fingerprint"]

        say("store of %d records" % count)
        db_path = os.path.join(work, "records.db")
        fill_store(db_path, paths)
        port = free_port()
        saved_file = paths[0]

        say("service fingerprinting the existing records, wrk meanwhile")
        evict(paths)
        began = time.monotonic()
        process = start_service(service, work, db_path, port)
        # The first sweep gives every record its size (a stat each, from the
        # disk here); then the hashing goes on alone for a while.
        while rows_count(db_path) < count:
            time.sleep(0.05)
        swept_in = time.monotonic() - began
        busy = {}
        hashed_before = hashed_count(db_path, count)
        busy["check"] = wrk(port, "check-present", str(count))
        busy["record"] = wrk(port, "record-new", "busy", saved_file)
        hashed_after = hashed_count(db_path, count)
        while hashed_count(db_path, count) < count:
            time.sleep(0.2)
        fingerprinted_in = time.monotonic() - began
        say("idle")
        idle = {"check": wrk(port, "check-present", str(count)), "record": wrk(port, "record-new", "idle", saved_file)}
        process.terminate()
        process.wait()
        # The records wrk added all name one file: the rescan is of the 50,000.
        db = sqlite3.connect(db_path)
        db.execute("DELETE FROM download_records WHERE id > ?", (count,))
        db.execute("DELETE FROM file_fingerprints WHERE record_id > ?", (count,))
        db.commit()
        db.close()

        say("rescan of the renamed folder")
        moved = os.path.join(work, "Pictures on the other drive")
        os.rename(files, moved)
        timed_cat(all_files(moved))  # warm, as the throughput's warm figure is
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), HOME=work)
        began = time.monotonic()
        rescan = subprocess.run([service, "records", "rescan", moved], env=env, capture_output=True, text=True)
        rescan_seconds = time.monotonic() - began
        assert rescan.returncode == 0, rescan.stderr
        summary = rescan.stdout.splitlines()[-1]
        walked = rescan.stderr.strip()

        mib = total / (1 << 20)
        print("## Fingerprints of the saved files: throughput, rescan, the service meanwhile (2027-01-03)")
        print()
        print("- Machine: %d cores, %s, kernel %s; load average before: %s" % (
            os.cpu_count(), open("/proc/cpuinfo").read().split("model name")[1].split(":")[1].split("\n")[0].strip(),
            os.uname().release, " ".join(open("/proc/loadavg").read().split()[:3])))
        print("- Build: %s" % build)
        print("- %d files of 8 to 120 KiB, %.0f MiB in all, in 50 folders" % (count, mib))
        print()
        print("| Read of every file | cat | fingerprint (size + XXH3-128) | fingerprint / cat |")
        print("|---|---|---|---|")
        for name, results in rows:
            print("| %s | %.2f s (%.0f MiB/s) | %.2f s (%.0f MiB/s) | %.2f |" % (
                name, results["cat"], mib / results["cat"], results["fingerprint"], mib / results["fingerprint"],
                results["fingerprint"] / results["cat"]))
        print()
        print("| 64 connections | idle: req/s | p50 ms | p99 ms | while fingerprinting: req/s | p50 ms | p99 ms |")
        print("|---|---|---|---|---|---|---|")
        for name in ("check", "record"):
            i, b = idle[name], busy[name]
            label = "GET /check (present)" if name == "check" else "POST /record (new)"
            print("| %s | %.0f | %.2f | %.2f | %.0f | %.2f | %.2f |" % (label, i[0], i[1], i[2], b[0], b[1], b[2]))
        print()
        print("- The %d existing records had their sizes %.1f s after the service started and their hashes "
              "%.1f s after (cache evicted before: read from the disk); the wrk runs began after the sizes, "
              "with %d hashed, and ended with %d, so the fingerprinter %s through both runs." % (
                  count, swept_in, fingerprinted_in, hashed_before, hashed_after,
                  "was busy" if hashed_after < count else "had finished"))
        print("- `records rescan` of the renamed folder: %.2f s; %s" % (rescan_seconds, summary))
        print("- %s" % walked)
        print("- Hashing's share of the rescan: %.0f%% (the warm fingerprinting of the same files, %.2f s, over "
              "the rescan's %.2f s; the rest is the walk, the stat of each file and the writes)." % (
                  100 * warm_fingerprint / rescan_seconds, warm_fingerprint, rescan_seconds))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
