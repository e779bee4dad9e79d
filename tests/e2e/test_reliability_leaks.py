"""About a minute of mixed load, good and bad, after which the service holds
no more descriptors and threads than before it, and its resident memory has
stopped growing."""

import os
import random
import statistics
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from service_process import (BOUND, check_target, is_ok, is_refused_for_lock, note, post_bytes, read_reply,
                             record_body, reset, send, send_request, store_locked, store_rows, wait_for,
                             wait_until_read)
from service_process import saved_file, service, services  # noqa: F401  (fixtures)
from wine import linux_only

pytestmark = linux_only("descriptors, threads and memory are read from /proc")

SOAK_SECONDS = float(os.environ.get("VARNELO_SOAK_SECONDS", "60"))
WARM_UP_SECONDS = 5
CLIENTS = 8
# Growth of resident memory allowed in the second half of the soak.
SETTLED_GROWTH_KIB = 2 * 1024


class MixedClient:
    """One client of the mixed load: records, checks that find files there,
    gone or never recorded, preflights, unknown paths, bad bodies and
    malformed requests, on a kept-alive connection or a fresh one, and now
    and then a request abandoned half-way with a reset."""

    def __init__(self, service, number, saved_file, gone):
        self.service = service
        self.chooser = random.Random(number)
        self.prefix = "https://img.example/soak/%d/" % number
        self.saved_file = saved_file
        self.gone = gone
        self.connection = service.connection()
        self.urls = 0
        self.actions = 0
        self.recorded = []  # URLs answered "ok" whose file stays
        self.refused = 0
        self.faults = []

    def run_until(self, deadline):
        for _ in range(10 ** 7):  # ends at the deadline
            if time.monotonic() > deadline:
                break
            self.chooser.choice(self.ACTIONS)(self)
            self.actions += 1
        self.connection.close()
        return self

    def expect(self, what, reply, status, body=None):
        if reply is None or reply.status != status or (body is not None and reply.body != body):
            self.faults.append((what, reply))

    def new_url(self):
        self.urls += 1
        return "%s%d.jpg" % (self.prefix, self.urls)

    def record(self):
        url = self.new_url()
        reply = send(self.connection, "POST", "/record", record_body(url, "soak.jpg", self.saved_file))
        if is_ok(reply):
            self.recorded.append(url)
        elif is_refused_for_lock(reply):
            self.refused += 1
        else:
            self.faults.append(("record", reply))

    def check_present(self):
        if self.recorded:
            url = self.chooser.choice(self.recorded)
            reply = send(self.connection, "GET", check_target(url))
            self.expect("check present", reply, 200)
            if reply.json().get("status") != "present":
                self.faults.append(("check present", reply))

    def check_new(self):
        self.expect("check new", send(self.connection, "GET", check_target(self.new_url())), 200,
                    b'{"exists":false,"status":"new"}')

    def check_missing(self):
        url = self.new_url()
        recorded = send(self.connection, "POST", "/record", record_body(url, "gone.jpg", self.gone))
        if is_refused_for_lock(recorded):
            self.refused += 1
            return
        self.expect("record gone", recorded, 200)
        self.expect("check missing", send(self.connection, "GET", check_target(url)), 200)

    def preflight(self):
        self.expect("preflight", send(self.connection, "OPTIONS", "/record"), 204)

    def unknown_path(self):
        self.expect("unknown path", send(self.connection, "GET", "/nowhere"), 404, b"404 page not found")

    def bad_body(self):
        self.expect("bad body", send(self.connection, "POST", "/record", b'{"url":'), 400,
                    b'{"error":"unexpected EOF"}')

    def fresh_connection(self):
        self.expect("fresh connection", self.service.check(self.new_url()), 200)

    def malformed(self):
        self.expect("malformed", self.service.raw(b"GET /check?url=a b HTTP/1.1\r\n\r\n"), 400)

    def abandoned(self):
        sock = send_request(self.service.port, post_bytes(record_body(self.new_url(), "x.jpg", "/x.jpg"))[:40])
        reset(sock)

    ACTIONS = [record, record, record, check_present, check_present, check_new, check_missing, preflight,
               unknown_path, bad_body, fresh_connection, malformed, abandoned]


def run_mixed_load(service, seconds, first_number, saved_file, gone):
    deadline = time.monotonic() + seconds
    with ThreadPoolExecutor(max_workers=CLIENTS) as pool:
        clients = [MixedClient(service, first_number + n, saved_file, gone) for n in range(CLIENTS)]
        return list(pool.map(lambda client: client.run_until(deadline), clients))


def fill_connection_pool(service, saved_file):
    """Makes the service use as many store connections at once as the load
    ever can: CLIENTS writers held on a lock together. What it keeps
    afterwards is then the most it will keep idle."""
    with store_locked(service.db_path, "IMMEDIATE"):
        held = [send_request(service.port, post_bytes(record_body("https://img.example/held/%d.jpg" % n,
                                                                  "held.jpg", saved_file)))
                for n in range(CLIENTS)]
        for sock in held:
            wait_until_read(service.port, sock)
    for sock in held:
        assert is_ok(read_reply(sock))
        sock.close()


def descriptors(service):
    """The service's descriptors but the store file's, and those apart. The
    store keeps a connection for each event loop that has served a lookup, up
    to one a core, so how many it has says when a loop first served one, not
    whether anything leaked."""
    store = os.path.realpath(service.db_path)
    folder = "/proc/%d/fd" % service.process.pid
    others, connections = 0, 0
    for fd in os.listdir(folder):
        try:
            target = os.readlink(os.path.join(folder, fd))
        except FileNotFoundError:
            continue  # closed while listed
        if target == store:
            connections += 1
        else:
            others += 1
    return others, connections


def settled(measure):
    """A figure of the idle service, once two readings a moment apart agree."""
    readings = [measure()]

    def agree():
        time.sleep(0.2)
        readings.append(measure())
        return readings[-1] == readings[-2]

    wait_for(agree, "the service to settle")
    return readings[-1]


def back_to(measure, baseline):
    """The figure once it is back at its baseline, or where it stayed."""
    deadline = time.monotonic() + BOUND
    reading = measure()
    while reading > baseline and time.monotonic() < deadline:
        time.sleep(0.1)
        reading = measure()
    return reading


def under_address_sanitizer(binary):
    return b"__asan_init" in Path(binary).read_bytes()


def test_soak_leaves_no_descriptors_threads_or_growing_memory(request, service, saved_file, tmp_path):
    # AddressSanitizer holds on to freed memory on purpose (its quarantine), so
    # resident memory says nothing about leaks in such a build.
    judge_memory = not under_address_sanitizer(service.binary)
    gone = str(tmp_path / "gone.jpg")
    run_mixed_load(service, WARM_UP_SECONDS, 0, saved_file, gone)
    fill_connection_pool(service, saved_file)
    other_descriptors = settled(lambda: descriptors(service)[0])
    threads = settled(lambda: service.status("Threads"))

    samples = []  # resident memory in KiB, every half second
    done = threading.Event()

    def sample_until_done():
        while not done.wait(0.5):
            samples.append(service.status("VmRSS"))

    sampler = threading.Thread(target=sample_until_done)
    sampler.start()
    try:
        clients = run_mixed_load(service, SOAK_SECONDS, CLIENTS, saved_file, gone)
    finally:
        done.set()
        sampler.join()

    other_descriptors_after = back_to(lambda: descriptors(service)[0], other_descriptors)
    connections_after = descriptors(service)[1]
    threads_after = back_to(lambda: service.status("Threads"), threads)
    service.stop()
    rows = {row["url"] for row in store_rows(service.db_path)}

    recorded = [url for client in clients for url in client.recorded]
    actions = sum(client.actions for client in clients)
    lost = [url for url in recorded if url not in rows]
    half = len(samples) // 2
    start, middle, end = (statistics.median(samples[i:i + 3]) for i in (0, half - 1, len(samples) - 3))
    note(request, "Leaks", "%d s of mixed load, good and bad, from %d clients" % (SOAK_SECONDS, CLIENTS),
         "descriptors and threads back to where they were; resident memory no longer growing"
         + ("" if judge_memory else " (not judged under AddressSanitizer)"),
         measured="%d actions, %d writes refused for the lock; %d descriptors besides the store's, %d threads; "
         "resident %d MiB, "
         "%+d KiB in the first half, %+d KiB in the second"
         % (actions, sum(client.refused for client in clients), other_descriptors, threads, end // 1024,
            middle - start, end - middle),
         answered_ok=len(recorded), lost=len(lost))
    assert [fault for client in clients for fault in client.faults] == []
    assert lost == []
    assert other_descriptors_after <= other_descriptors
    # One for each loop at the most, and the writer's.
    assert connections_after <= (os.cpu_count() or 1) + 1
    assert threads_after <= threads
    if judge_memory:
        assert end - middle <= SETTLED_GROWTH_KIB, samples
