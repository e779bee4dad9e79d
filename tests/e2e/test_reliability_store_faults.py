"""The store in trouble: locked by another program beyond the busy timeout,
read-only, not a database, or in a folder that is not there. Writes that
cannot be done are refused as such, the requests that do not need the store
keep being answered, and the service recovers once the trouble is gone (a
lock at once, the others at the next start)."""

import os
import select
import sqlite3
import time

import pytest

from service_process import (BOUND, assert_consistent, check_target, integrity, is_ok, note, post_bytes,
                             read_reply, record_body, send_request, store_locked, store_rows, wait_until_read)
from service_process import saved_file, service, services, unprivileged  # noqa: F401  (fixtures)
from wine import linux_only

pytestmark = linux_only("another program's locks are taken with Linux's SQLite, and Wine keeps Windows file locks to itself")

CORS = {"Access-Control-Allow-Origin": "*", "Access-Control-Allow-Methods": "*",
        "Access-Control-Allow-Headers": "*"}
NOT_FOUND_FILE = b'{"error":"file_not_found","exists":false}'


def commits_of(db_path):
    """The file change counter in the database header: one more per
    committed write transaction."""
    with open(db_path, "rb") as store:
        store.seek(24)
        return int.from_bytes(store.read(4), "big")


def get_bytes(target):
    return b"GET " + target.encode() + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def store_errors(log):
    return [message for message in log.errors() if message.startswith("DB Error")]


def answered(sock):
    return bool(select.select([sock], [], [], 0)[0])


def assert_routes_without_store_answer(service):
    """The requests that do not touch the store."""
    assert service.request("OPTIONS", "/record").status == 204
    nowhere = service.request("GET", "/nowhere")
    assert (nowhere.status, nowhere.body) == (404, b"404 page not found")
    assert service.request("GET", "/check").status == 400
    missing = service.request("GET", "/open?path=%2Fno%2Fsuch%2Fpicture.jpg")
    assert (missing.status, missing.body) == (404, NOT_FOUND_FILE)


@pytest.mark.parametrize("mode, check_answer, check_errors", [
    pytest.param("IMMEDIATE", "present", [], id="a writer: readers pass"),
    pytest.param("EXCLUSIVE", "new", ["DB Error checking URL: database is locked"], id="exclusive: readers wait too"),
])
def test_store_locked_beyond_the_busy_timeout(request, service, saved_file, mode, check_answer, check_errors):
    known = "https://img.example/known.jpg"
    assert is_ok(service.record(known, "known.jpg", saved_file))
    url = "https://img.example/while-locked.jpg"

    with store_locked(service.db_path, mode):
        post = send_request(service.port, post_bytes(record_body(url, "locked.jpg", saved_file)))
        check = send_request(service.port, get_bytes(check_target(known)))
        wait_until_read(service.port, post)
        wait_until_read(service.port, check)
        assert_routes_without_store_answer(service)
        # ...all while the write still waits for the lock.
        waited = not answered(post)
        locked_post = read_reply(post)
        locked_check = read_reply(check)
        post.close()
        check.close()
    after = service.record(url, "released.jpg", saved_file)

    log = service.log()
    note(request, "Store faults", "store locked by another program beyond the 5 s busy timeout, then released",
         "POST refused with 500 \"database is locked\" and logged; other requests answered meanwhile; "
         "writes work again once released")
    assert waited
    assert (locked_post.status, locked_post.body) == (500, b'{"error":"database is locked"}')
    assert CORS.items() <= locked_post.headers.items()
    assert (locked_check.status, locked_check.json()["status"]) == (200, check_answer)
    assert sorted(store_errors(log)) == sorted(["DB Error saving record: database is locked"] + check_errors)
    assert is_ok(after)
    assert [message for message in log.program("INFO") if url in message] == \
        ["New record: %s -> %s" % (url, saved_file)]
    assert [row["filename"] for row in store_rows(service.db_path) if row["url"] == url] == ["released.jpg"]


def test_read_only_store_refuses_writes_and_keeps_answering(request, services, unprivileged):
    root, user = unprivileged
    service = services(root=root, user=user)
    picture = root / "picture.jpg"
    picture.write_bytes(b"picture")
    os.chmod(picture, 0o644)
    service.start()
    known, gone = "https://img.example/known.jpg", "https://img.example/gone.jpg"
    assert is_ok(service.record(known, "known.jpg", str(picture)))
    assert is_ok(service.record(gone, "gone.jpg", str(root / "deleted.jpg")))
    service.stop()
    os.chmod(service.db_path, 0o444)
    before = service.db_path.read_bytes()

    service.start()
    new = service.record("https://img.example/new.jpg", "new.jpg", str(picture))
    update = service.record(known, "again.jpg", str(picture))
    present = service.check(known)
    missing = service.check(gone)
    assert_routes_without_store_answer(service)
    service.stop()
    log = service.log()
    unchanged = service.db_path.read_bytes() == before

    os.chmod(service.db_path, 0o644)
    service.start()
    after = service.record("https://img.example/new.jpg", "new.jpg", str(picture))
    service.stop()

    note(request, "Store faults", "read-only database file",
         "both kinds of write refused with 500 and logged, the file untouched; /check still answers; "
         "writes work after a restart on a writable file")
    readonly = b'{"error":"attempt to write a readonly database"}'
    assert (new.status, new.body) == (500, readonly)
    assert (update.status, update.body) == (500, readonly)
    assert store_errors(log) == ["DB Error saving record: attempt to write a readonly database"] * 2
    assert present.json() == {"exists": True, "id": 1, "path": str(picture), "status": "present"}
    # The record of the gone file cannot be deleted; it is told missing all the same.
    assert missing.json() == {"exists": False, "old_path": str(root / "deleted.jpg"), "status": "missing"}
    assert unchanged
    assert is_ok(after)
    assert integrity(service.db_path) == ["ok"]
    assert_consistent(store_rows(service.db_path))


def not_a_database(path):
    path.parent.mkdir()
    path.write_bytes(b"These are my notes, not a database.\n" * 200)
    return path.unlink


def in_a_missing_folder(path):
    return path.parent.mkdir


def a_folder(path):
    path.mkdir(parents=True)
    return path.rmdir


@pytest.mark.parametrize("make_trouble, message", [
    pytest.param(not_a_database, "file is not a database", id="not a database"),
    pytest.param(in_a_missing_folder, "unable to open database file", id="missing folder"),
    pytest.param(a_folder, "unable to open database file", id="a folder"),
])
def test_unusable_store(request, services, tmp_path, saved_file, make_trouble, message):
    db_path = tmp_path / "store" / "records.db"
    put_right = make_trouble(db_path)
    left_as_found = db_path.read_bytes() if db_path.is_file() else db_path.exists()

    service = services(db_path=db_path).start()
    url = "https://img.example/picture.jpg"
    check = service.check(url)
    post = service.record(url, "picture.jpg", saved_file)
    assert_routes_without_store_answer(service)
    service.stop()
    log = service.log()
    untouched = (db_path.read_bytes() if db_path.is_file() else db_path.exists()) == left_as_found

    put_right()
    service.start()
    after = service.record(url, "picture.jpg", saved_file)
    found = service.check(url)
    service.stop()

    note(request, "Store faults", "database path unusable",
         "\"Database connection failed\" logged; /check and /record 500 with empty body; other routes "
         "answered; the path left as it was; the next start after it is put right serves records")
    assert "Database connection failed: " + message in log.errors()
    for reply in (check, post):
        assert (reply.status, reply.body) == (500, b"")
        assert CORS.items() <= reply.headers.items()
    assert untouched
    assert is_ok(after)
    assert found.json() == {"exists": True, "id": 1, "path": saved_file, "status": "present"}


def test_store_locked_for_seconds_holds_up_only_what_needs_it(request, service, saved_file):
    known = "https://img.example/known.jpg"
    assert is_ok(service.record(known, "known.jpg", saved_file))
    new = ["https://img.example/while-locked-%d.jpg" % n for n in range(32)]

    with store_locked(service.db_path, "EXCLUSIVE"):
        locked_at = time.monotonic()
        waiting = [send_request(service.port, get_bytes(check_target(known))) for _ in range(32)]
        waiting += [send_request(service.port, post_bytes(record_body(url, "locked.jpg", saved_file))) for url in new]
        for sock in waiting:
            wait_until_read(service.port, sock)
        slowest = 0.0
        for _ in range(10):
            started = time.monotonic()
            assert_routes_without_store_answer(service)
            assert service.request("GET", "/show?path=%2Fno%2Fsuch%2Fpicture.jpg").body == NOT_FOUND_FILE
            slowest = max(slowest, (time.monotonic() - started) / 5)
        still_waiting = not any(answered(sock) for sock in waiting)
        time.sleep(max(0.0, 3.0 - (time.monotonic() - locked_at)))
    replies = [read_reply(sock) for sock in waiting]
    for sock in waiting:
        sock.close()

    log = service.log()
    note(request, "Store faults", "store locked by another program for 3 s while 32 /check and 32 /record wait for it",
         "OPTIONS, an unknown path, /check without url, /open and /show answered meanwhile; the waiting requests "
         "answered once it is released, every record stored",
         measured="slowest of the others %.1f ms" % (slowest * 1000), answered_ok=len(new),
         lost=len(set(new) - {row["url"] for row in store_rows(service.db_path)}))
    assert still_waiting
    for reply in replies[:32]:
        assert reply.json() == {"exists": True, "id": 1, "path": saved_file, "status": "present"}
    assert all(is_ok(reply) for reply in replies[32:])
    assert set(new) <= {row["url"] for row in store_rows(service.db_path)}
    assert store_errors(log) == []


def test_a_write_that_fails_fails_alone_among_those_committed_with_it(request, service, saved_file):
    db = sqlite3.connect(service.db_path, timeout=BOUND, isolation_level=None)
    db.execute("CREATE TRIGGER refuse BEFORE INSERT ON download_records WHEN NEW.url LIKE '%/refused.jpg'"
               " BEGIN SELECT RAISE(ABORT, 'refused by the store'); END")
    db.close()
    refused = "https://img.example/batch/refused.jpg"
    urls = ["https://img.example/batch/%d.jpg" % n for n in range(8)] + [refused] + \
        ["https://img.example/batch/%d.jpg" % n for n in range(8, 16)]
    commits_before = commits_of(service.db_path)

    # While another program writes, the service's writes queue up.
    with store_locked(service.db_path, "IMMEDIATE"):
        socks = [send_request(service.port, post_bytes(record_body(url, "batch.jpg", saved_file))) for url in urls]
        for sock in socks:
            wait_until_read(service.port, sock)
    replies = {url: read_reply(sock) for url, sock in zip(urls, socks)}
    for sock in socks:
        sock.close()
    commits = commits_of(service.db_path) - commits_before

    log = service.log()
    stored = {row["url"] for row in store_rows(service.db_path)}
    note(request, "Store faults", "%d writes queued up behind another program's lock, one of them refused by "
         "the store (a trigger)" % len(urls),
         "the refused one answered 500 with the store's message and logged; the others \"ok\" and stored",
         measured="%d commits for %d writes" % (commits, len(urls)), answered_ok=len(urls) - 1,
         lost=len(set(urls) - {refused} - stored))
    assert (replies[refused].status, replies[refused].body) == (500, b'{"error":"refused by the store"}')
    assert CORS.items() <= replies[refused].headers.items()
    assert all(is_ok(reply) for url, reply in replies.items() if url != refused)
    assert stored == set(urls) - {refused}
    assert store_errors(log) == ["DB Error saving record: refused by the store"]
    # The first write may have been taken alone, before the others queued.
    assert commits <= 2
    assert integrity(service.db_path) == ["ok"]
