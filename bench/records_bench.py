#!/usr/bin/env python3
"""Measures `varnelo-service records export` and `import` on a store of a
million records: wall time, CPU and peak memory (GNU time's -v), and how long
the import kept a writer (as the running service's POST /record) and a reader
(its GET /check) out of the store. Prints Markdown for bench/RESULTS.md.

Usage: bench/records_bench.py [build folder] [records]   (default: build, 1000000)

The cases, each on its own copy of the store so none sees another's changes:
- export of the full store to a file;
- import of that file into a store that does not exist yet, as a dry run and for real;
- import of that file into the full store (every line unchanged), as a dry run and for real;
- import of a tenth of the records with later times into the full store (updates).

The lock figures come from a prober in this process that, every 2 ms, tries
to begin a write (BEGIN IMMEDIATE) and to read one record, never waiting: the
longest run of refusals is the longest a service's write or lookup would have
waited.
"""

import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
CREATED_AT = "2026-12-16 15:00:00+00:00"  # fill_store.py's time
LATER = "2026-12-17 09:30:00.5+01:00"


class LockProber:
    """Tries the store every 2 ms as the service would, without waiting, and
    keeps the longest stretch during which writes or reads were refused."""

    def __init__(self, db_path):
        self.db_path = db_path
        self.longest = {"write": 0.0, "read": 0.0}
        self._refused_since = {"write": None, "read": None}
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        for kind in ("write", "read"):
            self._note(kind, True)

    def _note(self, kind, allowed):
        now = time.monotonic()
        since = self._refused_since[kind]
        if allowed:
            if since is not None:
                self.longest[kind] = max(self.longest[kind], now - since)
            self._refused_since[kind] = None
        elif since is None:
            self._refused_since[kind] = now

    def _attempt(self, db, kind):
        try:
            if kind == "write":
                db.execute("BEGIN IMMEDIATE")
                db.execute("ROLLBACK")
            else:
                db.execute("SELECT id FROM download_records WHERE url_md5 = 'x'").fetchall()
            return True
        except sqlite3.OperationalError as error:
            if "locked" in str(error) or "busy" in str(error):
                return False
            if "no such table" in str(error):  # a store the import has yet to fill
                return True
            raise

    def _run(self):
        while not os.path.exists(self.db_path):
            if self._stop.wait(0.002):
                return  # a dry run makes no store: nothing to be kept out of
        db = sqlite3.connect(self.db_path, timeout=0, isolation_level=None)
        try:
            while not self._stop.is_set():
                for kind in ("write", "read"):
                    self._note(kind, self._attempt(db, kind))
                time.sleep(0.002)
        finally:
            db.close()


def timed(command, env):
    """Runs `command` under GNU time -v; its standard output, and wall seconds,
    CPU seconds and peak resident MiB."""
    run = subprocess.run(["/usr/bin/time", "-v", *command], env=env, capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit("%s failed:\n%s" % (" ".join(command), run.stderr))
    fields = dict(re.findall(r"^\s*(.+?): (.+)$", run.stderr, re.M))
    wall = 0.0
    for part in fields["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":"):
        wall = wall * 60 + float(part)
    cpu = float(fields["User time (seconds)"]) + float(fields["System time (seconds)"])
    return run.stdout, wall, cpu, int(fields["Maximum resident set size (kbytes)"]) / 1024


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build")
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1_000_000
    binary = str((build / "src" / "varnelo-service").resolve())
    root = Path(tempfile.mkdtemp(prefix="varnelo-records-bench-"))
    try:
        settings = root / "config" / "VarneloDesktopServer" / "config.json"
        settings.parent.mkdir(parents=True)
        env = dict(os.environ, XDG_CONFIG_HOME=str(root / "config"), HOME=str(root), LANG="C.UTF-8")
        picture = root / "picture.jpg"
        picture.write_bytes(b"x")
        full = root / "full.db"
        subprocess.run([sys.executable, str(REPO / "bench" / "fill_store.py"), str(full), str(count), str(picture)],
                       check=True)
        exported = root / "records.jsonl"
        later = root / "later.jsonl"

        def run(label, store, args):
            settings.write_text('{"db_path": "%s"}' % store)
            with LockProber(str(store)) as prober:
                output, wall, cpu, peak = timed([binary, "records", *args], env)
            summary = output.strip().splitlines()[-1] if output.strip() else ""
            if args[0] == "import":
                summary = summary.replace("dry run, nothing written: ", "")
            else:
                summary = "%d lines, %.0f MiB" % (sum(1 for _ in open(exported, "rb")),
                                                 exported.stat().st_size / 2**20)
            rows.append("| %s | %.1f | %.1f | %.1f | %.0f | %.0f | %s |" % (
                label, wall, cpu, peak, prober.longest["write"] * 1000, prober.longest["read"] * 1000, summary))

        rows = []
        run("export, full store", full, ["export", str(exported)])
        with open(exported) as lines, open(later, "w") as out:
            for i, line in enumerate(lines):
                if i % 10 == 0:
                    out.write(line.replace(CREATED_AT, LATER))
        for label, source, base, dry in [
            ("import into a new store, dry run", exported, None, True),
            ("import into a new store", exported, None, False),
            ("import into the full store (all unchanged), dry run", exported, full, True),
            ("import into the full store (all unchanged)", exported, full, False),
            ("import of a tenth with later times into the full store", later, full, False),
        ]:
            store = root / "target.db"
            for leftover in root.glob("target.db*"):
                leftover.unlink()
            if base is not None:
                shutil.copyfile(base, store)
            run(label, store, ["import", str(source)] + (["--dry-run"] if dry else []))

        load = os.getloadavg()
        print("%d records; load average %.2f / %.2f / %.2f at the end\n" % (count, *load))
        print("| Case | Wall s | CPU s | Peak MiB | Writes kept out, longest ms | Reads kept out, longest ms |"
              " Result |")
        print("|---|---|---|---|---|---|---|")
        print("\n".join(rows))
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()
