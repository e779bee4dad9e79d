"""`varnelo-service records`: the real executable on a real store, configured
through its settings file, with and without the service running. The Windows
build runs under Wine and is given the Windows forms of the paths."""

import fcntl
import json
import os
import pty
import re
import shutil
import sqlite3
import struct
import subprocess
import termios
import threading
import time

import pytest

import wine
from service_process import BOUND, assert_consistent, integrity, is_ok, store_locked, store_rows, url_key, wait_for
from service_process import saved_file, service, services  # noqa: F401  (fixtures)

USAGE = "Usage: varnelo-service records <command> [options]"
FIELDS = ("url", "url_md5", "filename", "filepath", "created_at")


def run_records(service, *args, stdin=None, **options):
    """One run of `varnelo-service records ARGS` with the service's settings
    and working folder; standard output and error as text."""
    return subprocess.run(service.program("records", *args), env=service.env, cwd=service.work, input=stdin,
                          capture_output=True, timeout=BOUND, **options)


def text_of(completed):
    return completed.stdout.decode(), completed.stderr.decode()


def record_line(url, filepath, created_at, filename=None):
    return json.dumps({"url": url, "filename": filename or os.path.basename(filepath), "filepath": filepath,
                       "created_at": created_at}) + "\n"


def fields_of(rows):
    return [tuple(row[name] for name in FIELDS) for row in rows]


def import_file(service, tmp_path, name, text, *options):
    path = tmp_path / name
    path.write_bytes(text.encode())
    return run_records(service, "import", service.native(path), *options)


def test_export_then_import_into_an_empty_store_gives_the_same_records(services, saved_file, tmp_path):
    source = services("source").start()
    urls = ["https://img.example/%d.jpg" % i for i in range(40)]
    urls += ["https://img.example/caf\u00e9 \"quoted\", comma.jpg", "https://img.example/a.jpg?x=1&y=<2>"]
    for i, url in enumerate(urls):
        assert is_ok(source.record(url, "picture %d.jpg" % i, source.native(saved_file)))
    # Exported while the service runs.
    exported = run_records(source, "export", source.native(tmp_path / "records.jsonl"))
    assert (exported.returncode, exported.stdout, exported.stderr) == (0, b"", b"")
    to_stdout = run_records(source, "export")
    assert to_stdout.stdout == (tmp_path / "records.jsonl").read_bytes()
    source.stop()
    lines = to_stdout.stdout.decode().splitlines()
    assert len(lines) == len(urls)
    assert list(json.loads(lines[0])) == ["url", "filename", "filepath", "created_at"]

    empty = services("empty")  # never started: no store yet
    imported = run_records(empty, "import", empty.native(tmp_path / "records.jsonl"))
    assert text_of(imported) == ("added %d, updated 0, unchanged 0, rejected 0\n" % len(urls), "")
    assert imported.returncode == 0
    assert fields_of(store_rows(empty.db_path)) == fields_of(store_rows(source.db_path))
    # The new store is the one the service would have made.
    empty.start()
    assert empty.check(urls[-1]).json()["status"] == "present"
    empty.stop()


def test_import_merges_by_url_and_tells_each_refused_line(services, tmp_path):
    service = services()
    old = record_line("https://s.example/old", "/kept/old.jpg", "2025-03-07 10:00:00+01:00")
    new = record_line("https://s.example/new", "/kept/new.jpg", "2025-03-07 12:00:00+01:00")
    assert import_file(service, tmp_path, "first.jsonl", old + new).returncode == 0
    before = service.db_path.read_bytes()

    text = "".join([
        record_line("https://s.example/old", "/newer/old.jpg", "2025-03-07 11:00:00+01:00"),  # newer: updated
        "{\"url\": \"https://s.example/broken\",\n",                                            # bad JSON
        record_line("https://s.example/new", "/older/new.jpg", "2025-03-07 11:30:00+01:00"),  # older: unchanged
        json.dumps({"url": 42, "filename": "x", "filepath": "/x", "created_at": "2025-03-07 10:00:00+01:00"}) + "\n",
        json.dumps({"filename": "x", "filepath": "/x", "created_at": "2025-03-07 10:00:00+01:00"}) + "\n",
        "{\"url\":\"" + "u" * (10 << 20) + "\"}\n",                                            # 10 MB
        record_line("https://s.example/added", "/kept/added.jpg", "2025-03-08 09:00:00-05:00"),
    ])
    report = ("line 2: not JSON: unexpected EOF\n"
              "line 4: json: cannot unmarshal number into field url of type string\n"
              "line 5: missing url\n"
              "line 6: longer than 1 MiB\n")
    dry_run = import_file(service, tmp_path, "second.jsonl", text, "--dry-run")
    assert text_of(dry_run) == (report + "dry run, nothing written: added 1, updated 1, unchanged 1, rejected 4\n", "")
    assert service.db_path.read_bytes() == before

    merged = run_records(service, "import", service.native(tmp_path / "second.jsonl"))
    assert text_of(merged) == (report + "added 1, updated 1, unchanged 1, rejected 4\n", "")
    assert merged.returncode == 0
    rows = store_rows(service.db_path)
    assert [(row["url"], row["filepath"], row["created_at"]) for row in rows] == [
        ("https://s.example/old", "/newer/old.jpg", "2025-03-07 11:00:00+01:00"),
        ("https://s.example/new", "/kept/new.jpg", "2025-03-07 12:00:00+01:00"),
        ("https://s.example/added", "/kept/added.jpg", "2025-03-08 09:00:00-05:00"),
    ]
    assert_consistent(rows)


def test_csv_from_standard_input(services):
    service = services()
    csv = ('created_at,url,filename,filepath\r\n'
           '2025-03-07 10:00:00+01:00,https://s.example/1,"one, two.jpg","/p/one, two.jpg"\r\n'
           '2025-03-07 10:00:00+01:00,https://s.example/2,"say ""hi"".jpg",/p/hi.jpg\r\n'
           'not a time,https://s.example/3,3.jpg,/p/3.jpg\r\n')
    imported = run_records(service, "import", "-", stdin=csv.encode())
    assert text_of(imported) == ('line 4: created_at "not a time" is not a time like 2025-03-07 14:30:00.25+01:00\n'
                                 "added 2, updated 0, unchanged 0, rejected 1\n", "")
    assert [(row["filename"], row["filepath"]) for row in store_rows(service.db_path)] == [
        ("one, two.jpg", "/p/one, two.jpg"), ('say "hi".jpg', "/p/hi.jpg")]


def test_the_running_service_loses_no_write_to_an_import(service, saved_file, tmp_path):
    """POST /record goes on while a large file is imported: every write is
    answered ok and kept, also for URLs the file carries in older copies."""
    imported_urls = ["https://import.example/%d.jpg" % i for i in range(60000)]
    (tmp_path / "big.jsonl").write_bytes("".join(
        record_line(url, "/imported/%d.jpg" % i, "2025-03-07 10:00:00+01:00")
        for i, url in enumerate(imported_urls)).encode())
    posted, replies, during_import = [], [], []
    importer = None

    def post_until_done():
        i = 0
        while importer is None or importer.poll() is None:
            # Every other write is to a URL of the file, from its far end on.
            url = "https://live.example/%d.jpg" % i if i % 2 else imported_urls[-1 - i]
            replies.append(service.record(url, "%d.jpg" % i, service.native(saved_file)))
            posted.append(url)
            if importer is not None and importer.poll() is None:
                during_import.append(url)
            i += 1

    writer = threading.Thread(target=post_until_done)
    writer.start()
    while len(posted) < 3:
        time.sleep(0.01)
    importer = subprocess.Popen(service.program("records", "import", service.native(tmp_path / "big.jsonl")),
                                env=service.env, cwd=service.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = importer.communicate(timeout=BOUND)
    writer.join(timeout=BOUND)

    assert (importer.returncode, err) == (0, b"")
    assert out.startswith(b"added ") and out.endswith(b", rejected 0\n")
    assert len(during_import) >= 5, "too few writes were made while the import ran"
    assert all(is_ok(reply) for reply in replies), [reply for reply in replies if not is_ok(reply)][:3]
    rows = store_rows(service.db_path)
    assert_consistent(rows)
    assert {row["url"] for row in rows} == set(posted) | set(imported_urls)
    # The service's copies are the newer ones, whenever they were written.
    assert {row["url"] for row in rows if row["filepath"] == service.native(saved_file)} == set(posted)


def test_a_store_locked_too_long_fails_the_import_and_changes_nothing(services, tmp_path):
    service = services()
    assert import_file(service, tmp_path, "first.jsonl",
                       record_line("https://s.example/a", "/a.jpg", "2025-03-07 10:00:00+01:00")).returncode == 0
    before = store_rows(service.db_path)
    (tmp_path / "newer.jsonl").write_bytes(
        record_line("https://s.example/a", "/b.jpg", "2025-03-08 10:00:00+01:00").encode())
    with store_locked(service.db_path, "IMMEDIATE"):
        started = time.monotonic()
        refused = run_records(service, "import", service.native(tmp_path / "newer.jsonl"))
        waited = time.monotonic() - started
    assert refused.returncode == 1
    assert text_of(refused) == ("", "varnelo-service records import: the records database %s stayed locked by another "
                                    "program for 5 s; nothing was imported\n" % service.native(service.db_path))
    assert waited >= 4.5  # the service's own busy timeout
    assert store_rows(service.db_path) == before


def test_prune_removes_only_the_records_whose_files_are_gone(service, tmp_path):
    files = tmp_path / "saved"
    files.mkdir()
    for name in ("kept.jpg", "gone.jpg", "gone too.jpg"):
        (files / name).write_bytes(b"x")
        assert is_ok(service.record("https://s.example/" + name, name, service.native(files / name)))
    (files / "gone.jpg").unlink()
    (files / "gone too.jpg").unlink()

    listed = run_records(service, "prune", "--missing", "--dry-run")
    assert listed.returncode == 0
    assert [json.loads(line)["url"] for line in listed.stdout.decode().splitlines()] == [
        "https://s.example/gone.jpg", "https://s.example/gone too.jpg"]
    assert listed.stderr == b"Would remove 2 records whose files are gone.\n"
    assert len(store_rows(service.db_path)) == 3

    pruned = run_records(service, "prune", "--missing")
    assert (pruned.returncode, pruned.stdout, pruned.stderr) == (
        0, listed.stdout, b"Removed 2 records whose files are gone.\n")
    assert [row["url"] for row in store_rows(service.db_path)] == ["https://s.example/kept.jpg"]
    assert run_records(service, "prune", "--missing").stderr == b"Removed 0 records whose files are gone.\n"


@pytest.mark.parametrize("args, expected", [
    (["cats"], ["https://b.example/cats/2.jpg", "https://a.example/cats/1.jpg"]),
    (["50%"], ["https://a.example/50%25.jpg"]),
    (["--site", "b.example"], ["https://b.example/cats/2.jpg"]),
    (["--site=A.example", "--since", "2025-03-07"], ["https://a.example/cats/1.jpg"]),
    (["--site", "example"], ["https://b.example/cats/2.jpg", "https://a.example/cats/1.jpg",
                             "https://a.example/50%25.jpg"]),
    (["--since", "2025-03-08"], ["https://b.example/cats/2.jpg"]),
    (["--until=2025-03-07", "--limit", "1"], ["https://a.example/cats/1.jpg"]),
    (["--missing", "--json"], ["https://b.example/cats/2.jpg", "https://a.example/cats/1.jpg",
                               "https://a.example/50%25.jpg"]),
])
def test_find_answers_each_query_in_json_lines_when_not_a_terminal(services, tmp_path, args, expected):
    service = services()
    assert import_file(service, tmp_path, "records.jsonl", "".join([
        record_line("https://a.example/50%25.jpg", "/gone/50%.jpg", "2025-03-06 10:00:00+01:00"),
        record_line("https://a.example/cats/1.jpg", "/gone/1.jpg", "2025-03-07 10:00:00+01:00"),
        record_line("https://b.example/cats/2.jpg", "/gone/2.jpg", "2025-03-08 10:00:00+01:00"),
    ])).returncode == 0
    found = run_records(service, "find", *args)
    assert (found.returncode, found.stderr) == (0, b"")
    assert [json.loads(line)["url"] for line in found.stdout.decode().splitlines()] == expected


@pytest.mark.parametrize("args, message", [
    ([], "a command is needed"),
    (["list"], "unknown command 'list'"),
    (["find", "--since", "yesterday"], "--since needs a date YYYY-MM-DD, not 'yesterday'"),
    (["find", "--limit", "0"], "--limit needs a whole number above 0, not '0'"),
    (["find", "--site", "https://example.com"],
     "--site needs a host name such as example.com, not 'https://example.com'"),
    (["export", "a", "b"], "unexpected 'b' after export"),
    (["import"], "import needs a FILE to read"),
    (["prune"], "prune needs --missing: records of missing files are what it removes"),
    (["stats", "--json"], "unknown option '--json' for stats"),
])
def test_bad_usage_exits_2_with_the_usage(services, args, message):
    service = services()
    refused = run_records(service, *args)
    assert refused.returncode == 2
    assert refused.stdout == b""
    assert refused.stderr.decode().startswith("varnelo-service records: %s\n\n%s\n" % (message, USAGE))
    assert not service.db_path.exists()


def test_help_names_the_records_commands(services):
    service = services()
    for args in (["records", "--help"], ["--help"]):
        shown = subprocess.run(service.program(*args), env=service.env, capture_output=True, timeout=BOUND)
        assert shown.returncode == 0
        assert USAGE in shown.stdout.decode()
        assert "prune --missing [--dry-run]" in shown.stdout.decode()


def test_the_default_database_is_where_the_service_keeps_it(services, tmp_path):
    """On a machine where the service never ran: no settings, no data folder."""
    service = services()
    default = service.config_home / "VarneloDesktopServer" / "varnelodesktopserver.db"
    named = str(default)
    if service.windows:
        # The prefix's AppData, with its settings file, is the whole test
        # session's: the settings of this run name no db_path.
        service.write_settings({"port": str(service.port)})
        default.unlink(missing_ok=True)
        named = wine.prefix().windows_appdata + "\\VarneloDesktopServer\\varnelodesktopserver.db"
    else:
        shutil.rmtree(default.parent)
    missing = run_records(service, "stats")
    assert (missing.returncode, missing.stdout) == (1, b"")
    assert missing.stderr.decode() == ("varnelo-service records stats: there is no records database at %s "
                                       "(see db_path in the settings)\n" % named)
    assert not default.exists()
    assert import_file(service, tmp_path, "one.jsonl",
                       record_line("https://s.example/a", "/a.jpg", "2025-03-07 10:00:00+01:00")).returncode == 0
    stats = run_records(service, "stats")
    assert stats.returncode == 0
    lines = stats.stdout.decode().splitlines()
    assert lines[1].startswith("Size:           ") and lines[1].endswith("(%d bytes)" % default.stat().st_size)
    assert lines[:1] + lines[2:] == [
        "Database:       %s" % named,
        "Records:        1",
        "First download: 2025-03-07 10:00:00+01:00",
        "Last download:  2025-03-07 10:00:00+01:00",
        "Missing files:  1",
        "Top sites:",
        "  1  s.example",
    ]


# Scripts a user's downloads are named in, and a character beyond UTF-16's
# first plane.
BEYOND_ASCII = "Котики 猫の写真 🎉"


def test_names_and_text_beyond_ascii_go_through_unchanged(services, tmp_path):
    folder = tmp_path / BEYOND_ASCII
    folder.mkdir()
    service = services(db_path=folder / "records.db")
    picture = folder / (BEYOND_ASCII + ".jpg")
    picture.write_bytes(b"x")
    records = [
        {"url": "https://img.example/" + BEYOND_ASCII, "filename": picture.name,
         "filepath": service.native(picture), "created_at": "2025-03-07 10:00:00+01:00"},
        {"url": "https://img.example/other", "filename": "other.jpg", "filepath": service.native(tmp_path / "gone.jpg"),
         "created_at": "2025-03-06 10:00:00+01:00"},
    ]
    source = folder / (BEYOND_ASCII + ".jsonl")
    source.write_bytes("".join(json.dumps(record, ensure_ascii=False) + "\n" for record in records).encode())
    imported = run_records(service, "import", service.native(source))
    assert text_of(imported) == ("added 2, updated 0, unchanged 0, rejected 0\n", "")

    # Search text from the command line, each script on its own.
    for text in BEYOND_ASCII.split():
        found = run_records(service, "find", text)
        assert (found.returncode, found.stderr) == (0, b"")
        assert [json.loads(line) for line in found.stdout.decode().splitlines()] == records[:1]
    # The picture is found under its name: only the other record's file is missing.
    missing = run_records(service, "find", "--missing")
    assert [json.loads(line)["url"] for line in missing.stdout.decode().splitlines()] == [records[1]["url"]]

    exported_file = folder / (BEYOND_ASCII + " export.jsonl")
    exported = run_records(service, "export", service.native(exported_file))
    assert (exported.returncode, exported.stdout, exported.stderr) == (0, b"", b"")
    assert run_records(service, "export").stdout == exported_file.read_bytes()
    assert [json.loads(line) for line in exported_file.read_text("utf-8").splitlines()] == records
    stats = run_records(service, "stats")
    assert stats.stdout.decode().splitlines()[0] == "Database:       %s" % service.native(folder / "records.db")


ESCAPE = re.compile(r"\x1b\[([?0-9;]*)([A-Za-z])")


def screen_of(output):
    """The lines a terminal shows once `output` is written to it: text, CR,
    LF, and the few control sequences Wine's console writes on a terminal
    (cursor moves, erasing, showing and hiding the cursor)."""
    lines, row, column = [[]], 0, 0
    at = 0
    while at < len(output):
        escape = ESCAPE.match(output, at)
        if escape:
            at = escape.end()
            numbers = [int(n) if n else 0 for n in escape[1].lstrip("?").split(";")]
            count = max(numbers[0], 1)
            if escape[2] == "C":
                column += count
            elif escape[2] == "D":
                column = max(column - count, 0)
            elif escape[2] == "K" and numbers[0] == 0:
                del lines[row][column:]
            elif escape[2] == "H":
                row, column = max(numbers[0], 1) - 1, max(numbers[1] if len(numbers) > 1 else 1, 1) - 1
                lines += [[] for _ in range(row + 1 - len(lines))]
            elif escape[2] == "J" and numbers[0] == 2:
                lines = [[] for _ in lines]
            continue
        char = output[at]
        at += 1
        if char == "\r":
            column = 0
        elif char == "\n":
            row += 1
            lines += [[] for _ in range(row + 1 - len(lines))]
        else:
            line = lines[row]
            line += [" "] * (column + 1 - len(line))
            line[column] = char
            column += 1
    shown = ["".join(line).rstrip() for line in lines]
    while shown and not shown[-1]:
        shown.pop()
    return shown


def read_terminal(master):
    """Everything written to a terminal whose other side is closed."""
    data = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO: the writer is gone
            return data
        if not chunk:
            return data
        data += chunk


def test_a_terminal_gets_a_table_and_progress(services, tmp_path):
    """Standard output and error on one terminal, as in a terminal window or
    (the Windows build) a console."""
    service = services()
    name = "Котики 猫.jpg"  # a console shows Windows' characters beyond the first plane as two
    assert import_file(service, tmp_path, "many.jsonl", "".join(
        record_line("https://s.example/%d.jpg" % i, "/gone/%d.jpg" % i, "2025-03-07 10:00:00+01:00")
        for i in range(20000)) + record_line("https://s.example/cat", "/gone/" + name, "2025-03-08 10:00:00+01:00")
    ).returncode == 0

    master, slave = pty.openpty()
    # Wide enough for the rows: Wine's console wraps at the terminal's width.
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    found = subprocess.run(service.program("records", "find", "--limit", "2", "19999"), env=service.env,
                           stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, timeout=BOUND)
    exported = subprocess.run(service.program("records", "export", service.native(tmp_path / "out.jsonl")),
                              env=service.env, stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, timeout=BOUND)
    named = subprocess.run(service.program("records", "find", "猫"), env=service.env,
                           stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, timeout=BOUND)
    os.close(slave)
    output = read_terminal(master).decode()
    os.close(master)

    assert (found.returncode, exported.returncode, named.returncode) == (0, 0, 0)
    assert screen_of(output) == [
        "DOWNLOADED                 NAME       PATH             URL",
        "2025-03-07 10:00:00+01:00  19999.jpg  /gone/19999.jpg  https://s.example/19999.jpg",
        "DOWNLOADED                 NAME          PATH                URL",
        "2025-03-08 10:00:00+01:00  %s  /gone/%s  https://s.example/cat" % (name, name),
    ]
    # Each command went over 20000 records: each drew its line in place, and
    # cleared it before anything else was written.
    drawn = ESCAPE.sub("", output)
    assert "find: " in drawn and "export: " in drawn
    assert len((tmp_path / "out.jsonl").read_text().splitlines()) == 20001


# -- files that moved: fingerprints, dropped records, relocate ---------------------------------

def fingerprints(db_path):
    """file_fingerprints as {record_id: (filepath, size, hash hex or None, state)}."""
    with sqlite3.connect(db_path, timeout=BOUND) as db:
        rows = db.execute("SELECT record_id, filepath, size, hex(hash), state FROM file_fingerprints").fetchall()
    db.close()
    return {row[0]: (row[1], row[2], row[3].lower() or None, row[4]) for row in rows}


def dropped(db_path):
    with sqlite3.connect(db_path, timeout=BOUND) as db:
        db.row_factory = sqlite3.Row
        rows = [dict(row) for row in db.execute("SELECT * FROM dropped_records ORDER BY record_id")]
    db.close()
    return rows


def wait_hashed(service, count):
    """Waits until `count` records have a fingerprint other than pending."""
    def done():
        rows = fingerprints(service.db_path)
        return rows if sum(1 for row in rows.values() if row[3] != 0) >= count else None
    return wait_for(done, "%d fingerprints" % count)


def make_files(folder, names, content=lambda name: ("content of " + name).encode() * 50):
    paths = []
    for name in names:
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content(name))
        paths.append(path)
    return paths


def test_a_moved_folder_dropped_by_check_comes_back_with_relocate(service, tmp_path):
    old = tmp_path / "Downloads"
    names = ["a.jpg", "sub/b.png", "caf\u00e9 \u753b\u50cf.jpg", "changed.jpg"]
    paths = make_files(old, names)
    urls = ["https://img.example/%d.jpg" % i for i in range(len(names))]
    for url, path in zip(urls, paths):
        assert is_ok(service.record(url, path.name, service.native(path)))
    hashed = wait_hashed(service, len(names))
    assert all(len(row[2]) == 32 and row[3] == 1 for row in hashed.values())

    new = tmp_path / "Other drive" / "Downloads"
    new.parent.mkdir()
    shutil.move(old, new)
    # The same name and size with other content: not the record's file.
    (new / "changed.jpg").write_bytes(bytes(len(("content of changed.jpg").encode() * 50)))
    for url, path in zip(urls, paths):
        assert service.check(url).json() == {"exists": False, "old_path": service.native(path), "status": "missing"}
    assert [row["url"] for row in dropped(service.db_path)] == urls
    assert store_rows(service.db_path) == []

    moved = run_records(service, "relocate", service.native(old), service.native(new))
    assert text_of(moved) == (
        "4 under %s: moved 3 (restored 3 dropped, updated 0 in place), still missing 1\n"
        "1 of the missing have a file of other content at the new place, left as it is\n" % service.native(old), "")
    assert moved.returncode == 0
    for url, name in zip(urls[:3], names[:3]):
        assert service.check(url).json()["path"] == service.native(new / name)
    assert service.check(urls[3]).json()["status"] == "new"
    # Restored under their old ids, with their fingerprints at the new place.
    assert [row["id"] for row in store_rows(service.db_path)] == [1, 2, 3]
    assert {row[0] for row in fingerprints(service.db_path).values()} == {
        service.native(new / name) for name in names[:3]}
    assert [row["url"] for row in dropped(service.db_path)] == urls[3:]


def test_relocate_updates_records_in_place_and_keeps_a_newer_save(service, tmp_path):
    old, new = tmp_path / "old", tmp_path / "new"
    paths = make_files(old, ["one.jpg", "two.jpg"])
    for i, path in enumerate(paths):
        assert is_ok(service.record("https://img.example/%d" % i, path.name, service.native(path)))
    wait_hashed(service, 2)
    shutil.move(old, new)
    assert service.check("https://img.example/1").json()["status"] == "missing"  # dropped
    # Saved again elsewhere meanwhile: the newer record stays.
    again = make_files(tmp_path / "again", ["two.jpg"])[0]
    assert is_ok(service.record("https://img.example/1", "two.jpg", service.native(again)))

    dry = run_records(service, "relocate", service.native(old), service.native(new), "--dry-run")
    assert dry.returncode == 0
    assert text_of(dry)[0].startswith("dry run, nothing written: 2 under ")
    moved = run_records(service, "relocate", service.native(old), service.native(new))
    assert text_of(moved) == (
        "2 under %s: moved 1 (restored 0 dropped, updated 1 in place), still missing 0\n"
        "1 dropped record not restored: the URL was saved again since, and the newer record stays\n"
        % service.native(old), "")
    assert service.check("https://img.example/0").json()["path"] == service.native(new / "one.jpg")
    assert service.check("https://img.example/1").json()["path"] == service.native(again)
    assert dropped(service.db_path) == []


@pytest.mark.parametrize("operands, status, message", [
    (("{tmp}/nothing here", "{tmp}/elsewhere"), 1, "no record's file is stored under {tmp}/nothing here"),
    (("{tmp}/a", "{tmp}/a"), 2, "is FROM"),
    (("{tmp}/a", "{tmp}/a/b"), 2, "is FROM"),
    (("{tmp}/a",), 2, "relocate needs the folder FROM and the folder TO"),
])
def test_relocate_refuses_what_cannot_be_relocated(service, tmp_path, operands, status, message):
    path = make_files(tmp_path / "a", ["x.jpg"])[0]
    assert is_ok(service.record("https://img.example/x", "x.jpg", service.native(path)))
    tmp = service.native(tmp_path)
    refused = run_records(service, "relocate", *[operand.format(tmp=tmp) for operand in operands])
    assert refused.returncode == status
    assert message.format(tmp=tmp) in text_of(refused)[1]
    assert service.check("https://img.example/x").json()["status"] == "present"


def rescan(service, *folders, dry_run=False):
    done = run_records(service, "rescan", *[service.native(folder) for folder in folders],
                       *(["--dry-run"] if dry_run else []))
    assert done.returncode == 0, text_of(done)
    return text_of(done)


def test_rescan_finds_renamed_and_moved_files_and_never_guesses(service, tmp_path):
    if service.windows:
        pytest.skip("FIFOs and symbolic links as Linux has them")
    d, e, f = tmp_path / "D", tmp_path / "E", tmp_path / "F"
    content = {name: ("%s " % name).encode() * (100 + i) for i, name in enumerate("abcxy")}
    paths = {name: make_files(d, [name + ".jpg"], lambda _, n=name: content[n])[0] for name in content}
    big = d / "big.iso"
    big.touch()
    os.truncate(big, (1 << 30) + 1)  # sparse: no disk, and known by its size alone
    paths["big"] = big
    for name, path in paths.items():
        assert is_ok(service.record("https://img.example/" + name, path.name, service.native(path)))
    wait_hashed(service, len(paths))
    assert {row[3] for row in fingerprints(service.db_path).values()} == {1, 2}

    (d / "a.jpg").rename(d / "a renamed.jpg")                     # renamed in its folder
    (e / "\u6df1").mkdir(parents=True)
    (d / "b.jpg").rename(e / "\u6df1" / "b \u00e9.jpg")          # moved and renamed
    (d / "c.jpg").write_bytes(b"other content")                   # changed, old name: still present
    (d / "x.jpg").rename(e / "x1.jpg")                            # two copies, neither in its folder
    f.mkdir()
    shutil.copy(e / "x1.jpg", f / "x2.jpg")
    shutil.copy(d / "y.jpg", e / "y.jpg")                         # two copies, one in its folder
    (d / "y.jpg").rename(d / "y copy.jpg")
    big.rename(f / "big renamed.iso")
    make_files(f, ["unrelated %d.bin" % i for i in range(30)], lambda name: name.encode() * 7)
    os.mkfifo(e / "fifo.jpg")
    os.symlink(e, e / "loop")
    # Root reads a folder without permissions; only another user's run finds it unreadable.
    locked_out = os.geteuid() != 0
    if locked_out:
        (f / "private").mkdir()
        os.chmod(f / "private", 0)
    assert service.check("https://img.example/a").json()["status"] == "missing"  # dropped

    dry_out, _ = rescan(service, d, e, f, dry_run=True)
    assert dry_out.endswith("dry run, nothing written: re-linked 4 (restored 1 dropped, updated 3 in place), "
                            "still missing 0, ambiguous 1, without a fingerprint 0\n"
                            "1 found by their size alone: files over 1 GiB are not hashed\n")
    out, err = rescan(service, d, e, f)
    native = service.native
    # The store's records first, then the dropped ones.
    assert out.splitlines() == [
        "re-linked https://img.example/b: %s -> %s" % (native(d / "b.jpg"), native(e / "\u6df1" / "b \u00e9.jpg")),
        "re-linked https://img.example/y: %s -> %s" % (native(d / "y.jpg"), native(d / "y copy.jpg")),
        "re-linked https://img.example/big: %s -> %s" % (native(big), native(f / "big renamed.iso")),
        "restored https://img.example/a: %s -> %s" % (native(d / "a.jpg"), native(d / "a renamed.jpg")),
        "ambiguous https://img.example/x: 2 files with its content, not one alone in its old folder; none taken: "
        "%s %s" % (native(e / "x1.jpg"), native(f / "x2.jpg")),
        "re-linked 4 (restored 1 dropped, updated 3 in place), still missing 0, ambiguous 1, without a fingerprint 0",
        "1 found by their size alone: files over 1 GiB are not hashed",
    ]
    # Only files of a wanted size were read: a, b, both copies of x and of y
    # (the large file is known by its size); never the FIFO.
    assert "looked at 38 files, hashed 6 (" in err, err
    assert "skipped 1 FIFO or device unopened" in err
    assert ("1 unreadable folder," if locked_out else "0 unreadable folders,") in err
    assert "1 folder reached again through links" in err
    for name, path in [("a", d / "a renamed.jpg"), ("b", e / "\u6df1" / "b \u00e9.jpg"),
                       ("big", f / "big renamed.iso"), ("c", d / "c.jpg")]:
        found = service.check("https://img.example/" + name).json()
        assert (found["status"], found["path"]) == ("present", native(path))
    assert [row["filename"] for row in store_rows(service.db_path) if row["url"].endswith("/b")] == ["b \u00e9.jpg"]

    # Nothing left to find: nothing is read.
    (e / "x1.jpg").unlink()
    (f / "x2.jpg").unlink()
    out, err = rescan(service, d, e, f)
    assert out.endswith("still missing 1, ambiguous 0, without a fingerprint 0\n")
    assert "hashed 0 (0 bytes)" in err


def test_duplicates_groups_one_content_and_counts_a_hard_link_once(service, tmp_path):
    one = b"same picture" * 1000
    files = make_files(tmp_path / "dl", ["a.jpg", "b.jpg", "small1.png", "small2.png", "unique.jpg"],
                       lambda name: one if name[0] in "ab" else (b"tiny" if name.startswith("small") else b"u"))
    os.link(files[0], tmp_path / "dl" / "a link.jpg")
    files.append(tmp_path / "dl" / "a link.jpg")
    for i, path in enumerate(files):
        assert is_ok(service.record("https://img.example/%d" % i, path.name, service.native(path)))
    wait_hashed(service, len(files))
    done = run_records(service, "duplicates", "--json")
    out, err = text_of(done)
    groups = [json.loads(line) for line in out.splitlines()]
    assert [(g["size"], g["files"], g["space"], [r["id"] for r in g["records"]]) for g in groups] == [
        (len(one), 2, 2 * len(one), [1, 2, 6]), (4, 2, 8, [3, 4])]
    assert err.startswith("2 groups of records with one content; a copy each would leave 11.7 KiB (%d bytes) free."
                          % (len(one) + 4))
    assert done.returncode == 0


def test_rescan_while_the_service_saves_records_loses_none(service, tmp_path):
    moved = tmp_path / "moved"
    paths = make_files(tmp_path / "orig", ["%04d.jpg" % i for i in range(300)], lambda name: name.encode() * 40)
    for i, path in enumerate(paths):
        assert is_ok(service.record("https://img.example/old/%d" % i, path.name, service.native(path)))
    wait_hashed(service, len(paths))
    shutil.move(tmp_path / "orig", moved)
    make_files(tmp_path / "noise", ["n%05d.bin" % i for i in range(3000)], lambda name: name.encode())
    newer = make_files(tmp_path / "new", ["%d.jpg" % i for i in range(200)])
    rescanning = subprocess.Popen(service.program("records", "rescan", service.native(tmp_path)), env=service.env,
                                  cwd=service.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for i, path in enumerate(newer):
        assert is_ok(service.record("https://img.example/new/%d" % i, path.name, service.native(path)))
    # Saved again while the rescan runs: the service's path wins.
    assert is_ok(service.record("https://img.example/old/0", "again.jpg", service.native(newer[0])))
    out, err = rescanning.communicate(timeout=BOUND)
    assert rescanning.returncode == 0, err
    rows = {row["url"]: row["filepath"] for row in store_rows(service.db_path)}
    assert len(rows) == 500
    assert all(rows["https://img.example/new/%d" % i] == service.native(path) for i, path in enumerate(newer))
    assert rows["https://img.example/old/0"] == service.native(newer[0])
    assert all(rows["https://img.example/old/%d" % i] == service.native(moved / ("%04d.jpg" % i))
               for i in range(1, 300))


def test_fingerprinting_killed_midway_resumes_at_the_next_start(services, tmp_path):
    service = services().start()
    paths = make_files(tmp_path / "many", ["%04d.jpg" % i for i in range(1500)], lambda name: name.encode() * 3000)
    for i, path in enumerate(paths):
        assert is_ok(service.record("https://img.example/%d" % i, path.name, service.native(path)))
    service.kill()
    done = fingerprints(service.db_path)
    assert integrity(service.db_path) == ["ok"]
    # Nothing half-written: a row is a whole fingerprint, or a size still to be hashed.
    assert all((row[3], len(row[2] or "")) in ((1, 32), (0, 0)) for row in done.values())
    done = {record_id: row for record_id, row in done.items() if row[3] == 1}
    assert len(done) < len(paths), "all hashed before the kill: the test proves nothing"
    service.start()
    hashed = wait_hashed(service, len(paths))
    assert len({row[2] for row in hashed.values()}) == len(paths)
    for record_id, row in done.items():
        assert hashed[record_id] == row
    service.stop()
