"""Many clients at once against one service: every record answered "ok" is in
the store afterwards, racing first records of one URL leave one row, and
/check deletions racing /record updates leave a consistent store."""

import random
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

import pytest

from service_process import (BOUND, ServiceProcess, assert_consistent, check_target, integrity,
                             is_ok, is_refused_for_lock, note, record_body, send, store_rows)
from service_process import saved_file, service, services  # noqa: F401  (fixtures)


def run_clients(count, client):
    """Runs `client(number, start)` for each number at once; `start` is a
    barrier every client passes once its connection is open."""
    start = threading.Barrier(count)
    with ThreadPoolExecutor(max_workers=count) as pool:
        return list(pool.map(lambda number: client(number, start), range(count)))


@dataclass
class GalleryLoad:
    clients: int
    saved_file: str
    posted: list    # (url, reply) of every POST
    checked: dict   # url -> the /check answer, for the URLs answered "ok"
    rows: dict      # url -> row, read from the file after the service stopped


def save_gallery(service_binary, root, clients, per_client):
    """`clients` clients at once, as when the extension saves a large gallery:
    each posts its own new URLs on one kept-alive connection, then checks the
    ones answered "ok"."""
    saved_file = root / "picture.jpg"
    saved_file.write_bytes(b"picture")
    service = ServiceProcess(service_binary, root / "service").start()

    def client(number, start):
        # Characters that must be escaped in a query, and some that need not be.
        urls = ["https://img.example/gallery %d/photo-%d.jpg?size=large&n\u00e4me=\u732b#%d" % (number, i, i)
                for i in range(per_client)]
        connection = service.connection()
        try:
            connection.connect()
            start.wait(timeout=BOUND)
            posted = [(url, send(connection, "POST", "/record", record_body(url, "photo.jpg", str(saved_file))))
                      for url in urls]
            checked = {url: send(connection, "GET", check_target(url)).json()
                       for url, reply in posted if is_ok(reply)}
        finally:
            connection.close()
        return posted, checked

    try:
        results = run_clients(clients, client)
    finally:
        service.stop()
    return GalleryLoad(clients, str(saved_file), [pair for posted, _ in results for pair in posted],
                       {url: answer for _, checked in results for url, answer in checked.items()},
                       {row["url"]: row for row in store_rows(service.db_path)})


def test_every_record_answered_ok_is_in_the_store(request, service_binary, tmp_path):
    load = save_gallery(service_binary, tmp_path, 64, 16)
    answered_ok = [url for url, reply in load.posted if is_ok(reply)]
    lost = [url for url in answered_ok if url not in load.rows]
    note(request, "Load", "%d clients at once, each posting %d new URLs and then checking them"
         % (load.clients, len(load.posted) // load.clients),
         "every URL answered \"ok\" is a row; a refused one is not; keys match URLs",
         answered_ok=len(answered_ok), lost=len(lost))
    assert lost == []
    for url, reply in load.posted:
        assert is_ok(reply) or is_refused_for_lock(reply), reply
    assert sorted(load.rows) == sorted(answered_ok)
    assert_consistent(load.rows.values())


def test_parallel_requests_never_time_out_on_the_services_own_lock(request, service_binary, tmp_path):
    # Four times as wide as the gallery above: with this many requests waiting
    # at once, a starved one is all but certain, also on a quiet machine.
    load = save_gallery(service_binary, tmp_path, 256, 4)
    refused = [url for url, reply in load.posted if not is_ok(reply)]
    not_found = [url for url, answer in load.checked.items()
                 if answer != {"exists": True, "id": load.rows[url]["id"], "path": load.saved_file,
                               "status": "present"}]
    note(request, "Load", "%d clients at once, each posting %d new URLs and then checking them: is every POST "
         "answered \"ok\" and every check present?" % (load.clients, len(load.posted) // load.clients),
         "no request times out on the service's own lock",
         measured="%d of %d POSTs refused, %d of %d checks not present"
         % (len(refused), len(load.posted), len(not_found), len(load.checked)))
    assert refused == []
    assert not_found == []


def test_racing_first_records_of_one_url_leave_one_row(request, service):
    rounds, clients = 4, 16
    contested = {}  # url -> (the (filename, filepath) pairs posted, the replies)
    for round_number in range(rounds):
        url = "https://img.example/contested-%d.jpg" % round_number
        pairs = [("copy-%d.jpg" % n, "/pictures/%d/copy-%d.jpg" % (round_number, n)) for n in range(clients)]

        def client(number, start):
            connection = service.connection()
            try:
                connection.connect()
                start.wait(timeout=BOUND)
                return send(connection, "POST", "/record", record_body(url, *pairs[number]))
            finally:
                connection.close()

        contested[url] = pairs, run_clients(clients, client)

    rows = store_rows(service.db_path)
    answered_ok = sum(is_ok(reply) for _, replies in contested.values() for reply in replies)
    note(request, "Load", "%d clients at once posting the first record of one URL, %d rounds"
         % (clients, rounds), "every answer \"ok\", one row holding one client's file name and path",
         answered_ok=answered_ok, lost=len(set(contested) - {row["url"] for row in rows}))
    assert answered_ok == rounds * clients
    assert len(rows) == rounds
    for row in rows:
        assert (row["filename"], row["filepath"]) in contested[row["url"]][0]
    assert_consistent(rows)
    log = service.log()
    saved = [message for message in log.program("INFO")
             if message.startswith(("New record: ", "Updated record: "))]
    assert len(saved) == rounds * clients
    assert log.errors() == []


def test_deletions_racing_updates_leave_a_consistent_store(request, service, saved_file, tmp_path):
    urls = ["https://img.example/churn-%d.jpg" % n for n in range(8)]
    gone = str(tmp_path / "deleted-by-the-user.jpg")
    clients, steps = 16, 30

    def client(number, start):
        # Each client in turn points records at a file that is there or gone,
        # and checks them, which deletes those whose file is gone.
        chooser = random.Random(number)
        connection = service.connection()
        faults = []
        try:
            connection.connect()
            start.wait(timeout=BOUND)
            for _ in range(steps):
                url = chooser.choice(urls)
                action = chooser.choice(("present", "gone", "check"))
                if action == "check":
                    reply = send(connection, "GET", check_target(url))
                    allowed = [{"exists": False, "status": "new"},
                               {"exists": False, "old_path": gone, "status": "missing"}]
                    answer = reply.json()
                    if answer.get("status") == "present":
                        allowed.append({"exists": True, "id": answer.get("id"), "path": saved_file,
                                        "status": "present"})
                    if reply.status != 200 or answer not in allowed:
                        faults.append((url, reply))
                else:
                    filepath = saved_file if action == "present" else gone
                    reply = send(connection, "POST", "/record", record_body(url, "churn.jpg", filepath))
                    # A write refused for the lock leaves the store as it was,
                    # which is all this test is about.
                    if not (is_ok(reply) or is_refused_for_lock(reply)):
                        faults.append((url, reply))
        finally:
            connection.close()
        return faults

    faults = [fault for result in run_clients(clients, client) for fault in result]
    # Settle every URL on a file that is there: each must be found again, as one row.
    settled = {url: service.record(url, "final.jpg", saved_file) for url in urls}
    found = {url: service.check(url).json() for url in urls}
    service.stop()

    rows = {row["url"]: row for row in store_rows(service.db_path)}
    note(request, "Load", "%d clients at once, each %d random steps of /record (file there or gone) and "
         "/check (deleting records of gone files) on %d URLs" % (clients, steps, len(urls)),
         "every answer one of the allowed forms; store intact, one row per URL, keys match URLs",
         answered_ok=len(urls), lost=sum(url not in rows for url in urls))
    assert faults == []
    assert integrity(service.db_path) == ["ok"]
    assert_consistent(rows.values())
    assert sorted(rows) == sorted(urls)
    for url in urls:
        assert is_ok(settled[url])
        assert found[url] == {"exists": True, "id": rows[url]["id"], "path": saved_file, "status": "present"}
