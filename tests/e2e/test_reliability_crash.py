"""kill -9 in the middle of a write load: after a restart the store is intact
and holds every record the service answered "ok" for before it died."""

import http.client
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from service_process import (BOUND, assert_consistent, integrity, is_ok, note, record_body, send,
                             store_rows)
from service_process import saved_file, services  # noqa: F401  (fixtures)

# As many as a bulk download keeps busy: the writes that queue up together
# are committed together, and every one answered "ok" must be in the store.
WRITERS = 64


@pytest.mark.parametrize("kill_after", [1, 40, 300], ids=lambda count: "after %d ok" % count)
def test_kill_during_writes_loses_nothing_answered_ok(request, services, saved_file, kill_after):
    service = services().start()
    answered_ok = []
    enough = threading.Event()

    def writer(number):
        connection = service.connection()
        try:
            for i in range(100000):  # ends long before, when the service dies
                url = "https://img.example/crash/%d/%d.jpg" % (number, i)
                reply = send(connection, "POST", "/record", record_body(url, "%d.jpg" % i, saved_file))
                if is_ok(reply):
                    answered_ok.append(url)
                    if len(answered_ok) >= kill_after:
                        enough.set()
        except (OSError, http.client.HTTPException):
            pass  # the service was killed
        finally:
            connection.close()

    with ThreadPoolExecutor(max_workers=WRITERS) as pool:
        for number in range(WRITERS):
            pool.submit(writer, number)
        assert enough.wait(BOUND)
        service.kill()

    service.start()
    found = {url: service.check(url).json() for url in answered_ok}
    after_restart = service.record("https://img.example/after-restart.jpg", "after.jpg", saved_file)
    service.stop()

    rows = {row["url"]: row for row in store_rows(service.db_path)}
    lost = [url for url in answered_ok if url not in rows]
    note(request, "Crash", "kill -9 while %d writers are busy, then restart" % WRITERS,
         "integrity_check ok; every record answered \"ok\" present; new writes work",
         answered_ok=len(answered_ok), lost=len(lost))
    assert integrity(service.db_path) == ["ok"]
    assert lost == []
    for url in answered_ok:
        assert found[url] == {"exists": True, "id": rows[url]["id"], "path": saved_file, "status": "present"}
    assert is_ok(after_restart)
    assert_consistent(rows.values())
