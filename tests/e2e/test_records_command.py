"""`varnelo-service records`: the real executable on a real store, configured
through its settings file, with and without the service running."""

import json
import os
import pty
import subprocess
import threading
import time

import pytest

from service_process import BOUND, assert_consistent, is_ok, store_locked, store_rows, url_key
from service_process import saved_file, service, services  # noqa: F401  (fixtures)

USAGE = "Usage: varnelo-service records <command> [options]"
FIELDS = ("url", "url_md5", "filename", "filepath", "created_at")


def run_records(service, *args, stdin=None, **options):
    """One run of `varnelo-service records ARGS` with the service's settings
    and working folder; standard output and error as text."""
    return subprocess.run([service.binary, "records", *args], env=service.env, cwd=service.work, input=stdin,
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
    path.write_text(text)
    return run_records(service, "import", str(path), *options)


def test_export_then_import_into_an_empty_store_gives_the_same_records(services, saved_file, tmp_path):
    source = services("source").start()
    urls = ["https://img.example/%d.jpg" % i for i in range(40)]
    urls += ["https://img.example/caf\u00e9 \"quoted\", comma.jpg", "https://img.example/a.jpg?x=1&y=<2>"]
    for i, url in enumerate(urls):
        assert is_ok(source.record(url, "picture %d.jpg" % i, saved_file))
    # Exported while the service runs.
    exported = run_records(source, "export", str(tmp_path / "records.jsonl"))
    assert (exported.returncode, exported.stdout, exported.stderr) == (0, b"", b"")
    to_stdout = run_records(source, "export")
    assert to_stdout.stdout == (tmp_path / "records.jsonl").read_bytes()
    source.stop()
    lines = to_stdout.stdout.decode().splitlines()
    assert len(lines) == len(urls)
    assert list(json.loads(lines[0])) == ["url", "filename", "filepath", "created_at"]

    empty = services("empty")  # never started: no store yet
    imported = run_records(empty, "import", str(tmp_path / "records.jsonl"))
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

    merged = run_records(service, "import", str(tmp_path / "second.jsonl"))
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
    (tmp_path / "big.jsonl").write_text("".join(
        record_line(url, "/imported/%d.jpg" % i, "2025-03-07 10:00:00+01:00") for i, url in enumerate(imported_urls)))
    posted, replies, during_import = [], [], []
    importer = None

    def post_until_done():
        i = 0
        while importer is None or importer.poll() is None:
            # Every other write is to a URL of the file, from its far end on.
            url = "https://live.example/%d.jpg" % i if i % 2 else imported_urls[-1 - i]
            replies.append(service.record(url, "%d.jpg" % i, saved_file))
            posted.append(url)
            if importer is not None and importer.poll() is None:
                during_import.append(url)
            i += 1

    writer = threading.Thread(target=post_until_done)
    writer.start()
    while len(posted) < 3:
        time.sleep(0.01)
    importer = subprocess.Popen([service.binary, "records", "import", str(tmp_path / "big.jsonl")], env=service.env,
                                cwd=service.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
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
    assert {row["url"] for row in rows if row["filepath"] == saved_file} == set(posted)


def test_a_store_locked_too_long_fails_the_import_and_changes_nothing(services, tmp_path):
    service = services()
    assert import_file(service, tmp_path, "first.jsonl",
                       record_line("https://s.example/a", "/a.jpg", "2025-03-07 10:00:00+01:00")).returncode == 0
    before = store_rows(service.db_path)
    (tmp_path / "newer.jsonl").write_text(record_line("https://s.example/a", "/b.jpg", "2025-03-08 10:00:00+01:00"))
    with store_locked(service.db_path, "IMMEDIATE"):
        started = time.monotonic()
        refused = run_records(service, "import", str(tmp_path / "newer.jsonl"))
        waited = time.monotonic() - started
    assert refused.returncode == 1
    assert text_of(refused) == ("", "varnelo-service records import: the records database %s stayed locked by another "
                                    "program for 5 s; nothing was imported\n" % service.db_path)
    assert waited >= 4.5  # the service's own busy timeout
    assert store_rows(service.db_path) == before


def test_prune_removes_only_the_records_whose_files_are_gone(service, tmp_path):
    files = tmp_path / "saved"
    files.mkdir()
    for name in ("kept.jpg", "gone.jpg", "gone too.jpg"):
        (files / name).write_bytes(b"x")
        assert is_ok(service.record("https://s.example/" + name, name, str(files / name)))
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
        shown = subprocess.run([service.binary, *args], env=service.env, capture_output=True, timeout=BOUND)
        assert shown.returncode == 0
        assert USAGE in shown.stdout.decode()
        assert "prune --missing [--dry-run]" in shown.stdout.decode()


def test_the_default_database_is_where_the_service_keeps_it(services, tmp_path):
    service = services()
    service.write_settings({"port": str(service.port)})  # no db_path
    default = service.config_home / "VarneloDesktopServer" / "varnelodesktopserver.db"
    missing = run_records(service, "stats")
    assert (missing.returncode, missing.stdout) == (1, b"")
    assert missing.stderr.decode() == ("varnelo-service records stats: there is no records database at %s "
                                       "(see db_path in the settings)\n" % default)
    assert not default.exists()
    assert import_file(service, tmp_path, "one.jsonl",
                       record_line("https://s.example/a", "/a.jpg", "2025-03-07 10:00:00+01:00")).returncode == 0
    stats = run_records(service, "stats")
    assert stats.returncode == 0
    lines = stats.stdout.decode().splitlines()
    assert lines[1].startswith("Size:           ") and lines[1].endswith("(%d bytes)" % default.stat().st_size)
    assert lines[:1] + lines[2:] == [
        "Database:       %s" % default,
        "Records:        1",
        "First download: 2025-03-07 10:00:00+01:00",
        "Last download:  2025-03-07 10:00:00+01:00",
        "Missing files:  1",
        "Top sites:",
        "  1  s.example",
    ]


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
    service = services()
    assert import_file(service, tmp_path, "many.jsonl", "".join(
        record_line("https://s.example/%d.jpg" % i, "/gone/%d.jpg" % i, "2025-03-07 10:00:00+01:00")
        for i in range(20000))).returncode == 0

    out_master, out_slave = pty.openpty()
    err_master, err_slave = pty.openpty()
    found = subprocess.run([service.binary, "records", "find", "--limit", "2", "19999"], env=service.env,
                           stdout=out_slave, stderr=err_slave, timeout=BOUND)
    exported = subprocess.run([service.binary, "records", "export", str(tmp_path / "out.jsonl")], env=service.env,
                              stdout=out_slave, stderr=err_slave, timeout=BOUND)
    os.close(out_slave)
    os.close(err_slave)
    table, progress = read_terminal(out_master).decode(), read_terminal(err_master).decode()
    os.close(out_master)
    os.close(err_master)

    assert (found.returncode, exported.returncode) == (0, 0)
    assert table.splitlines() == [
        "DOWNLOADED                 NAME       PATH             URL",
        "2025-03-07 10:00:00+01:00  19999.jpg  /gone/19999.jpg  https://s.example/19999.jpg",
    ]
    # Both commands went over 20000 records: each drew its line in place and cleared it.
    assert "\rfind: " in progress and "\rexport: " in progress
    assert progress.endswith("\r")
    assert len((tmp_path / "out.jsonl").read_text().splitlines()) == 20000
