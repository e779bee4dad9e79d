#!/usr/bin/env python3
"""Creates a record store holding COUNT records, all pointing at FILEPATH.

Usage: fill_store.py STORE COUNT FILEPATH [SITES]

Record i has the URL https://img.example.com/photos/<i>.jpg (i from 0); the
wrk scripts derive the same URLs. With SITES, the records look like a real
history instead: spread over that many sites (and a subdomain or two of
each), file names made of a few words (one in ten "sunset", one in a hundred
thousand "quokka"), each in a folder of its site beside FILEPATH, stored over
two years at offsets from -05:00 to +09:00, newest last. The file is written in one transaction and
the indexes are built after the rows, which is far quicker than inserting
into them; the stored schema text is the service's own.
"""
import hashlib
import os
import sqlite3
import sys
import time

SCHEMA_TABLE = (
    "CREATE TABLE `download_records` (`id` integer PRIMARY KEY AUTOINCREMENT,`url` text,"
    "`url_md5` text,`filename` text,`filepath` text,`created_at` datetime)"
)
SCHEMA_INDEXES = (
    "CREATE UNIQUE INDEX `idx_download_records_url_md5` ON `download_records`(`url_md5`)",
    "CREATE INDEX `idx_download_records_url` ON `download_records`(`url`)",
)
CREATED_AT = "2026-12-16 15:00:00+00:00"


def rows(count, filepath):
    filename = os.path.basename(filepath)
    for i in range(count):
        url = f"https://img.example.com/photos/{i}.jpg"
        yield url, hashlib.md5(url.encode()).hexdigest(), filename, filepath, CREATED_AT


WORDS = ("sunset", "beach", "mountain", "portrait", "street", "night", "forest", "river", "garden", "harbour")
OFFSETS = (-5, 0, 1, 2, 9)


def history_rows(count, filepath, sites):
    folder = os.path.dirname(filepath)
    start = 1735689600  # 2025-01-01 00:00:00 UTC
    step = 2 * 365 * 86400 / max(count, 1)
    for i in range(count):
        site = "site%d.example" % (i % sites)
        host = ("img%d." % (i % 3) if i % 7 else "") + site
        word = "quokka" if i % 100000 == 77 else WORDS[i % 10]
        filename = "%s_%d.jpg" % (word, i)
        url = "https://%s/photos/%x/%s" % (host, (i * 2654435761) % 2**32, filename)
        offset = OFFSETS[i % len(OFFSETS)]
        local = time.gmtime(start + int(i * step) + offset * 3600)
        created = time.strftime("%Y-%m-%d %H:%M:%S", local) + "%+03d:00" % offset
        yield url, hashlib.md5(url.encode()).hexdigest(), filename, "%s/%s/%s" % (folder, site, filename), created


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    store, count, filepath = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    sites = int(sys.argv[4]) if len(sys.argv) == 5 else 0
    if os.path.exists(store):
        os.remove(store)
    db = sqlite3.connect(store, isolation_level=None)
    db.execute("PRAGMA cache_size=-65536")
    db.execute("BEGIN")
    db.execute(SCHEMA_TABLE)
    db.executemany(
        "INSERT INTO `download_records` (`url`,`url_md5`,`filename`,`filepath`,`created_at`)"
        " VALUES (?,?,?,?,?)",
        history_rows(count, filepath, sites) if sites else rows(count, filepath),
    )
    for sql in SCHEMA_INDEXES:
        db.execute(sql)
    db.execute("COMMIT")
    db.close()


if __name__ == "__main__":
    main()
