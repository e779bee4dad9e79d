#!/usr/bin/env python3
"""Creates a record store holding COUNT records, all pointing at FILEPATH.

Usage: fill_store.py STORE COUNT FILEPATH

Record i has the URL https://img.example.com/photos/<i>.jpg (i from 0); the
wrk scripts derive the same URLs. The file is written in one transaction and
the indexes are built after the rows, which is far quicker than inserting
into them; the stored schema text is the service's own.
"""
import hashlib
import os
import sqlite3
import sys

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


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    store, count, filepath = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if os.path.exists(store):
        os.remove(store)
    db = sqlite3.connect(store, isolation_level=None)
    db.execute("PRAGMA cache_size=-65536")
    db.execute("BEGIN")
    db.execute(SCHEMA_TABLE)
    db.executemany(
        "INSERT INTO `download_records` (`url`,`url_md5`,`filename`,`filepath`,`created_at`)"
        " VALUES (?,?,?,?,?)",
        rows(count, filepath),
    )
    for sql in SCHEMA_INDEXES:
        db.execute(sql)
    db.execute("COMMIT")
    db.close()


if __name__ == "__main__":
    main()
