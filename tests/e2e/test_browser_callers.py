"""Who may call the service, asked of real browsers: Debian's Chromium and
Firefox ESR, headless, each with a test extension (Chromium MV3, Firefox MV2
and MV3; see browsers.py and browser_agents/), and web pages of another site
that the test serves on another loopback port.

The extension's background and its own pages use every route. A web page gets
nothing looked up, written, opened or shown, and reads no path, whichever way
it tries; one whose origin the settings allow uses every route. What the
extension's content scripts send is surveyed, not judged.

The service runs on a desktop of the test's own (desktop_fixtures), so a file
it opens reaches a recorder and a folder it shows a fake file manager."""

import json
import os
import urllib.parse
from dataclasses import dataclass, field
from pathlib import Path

import pytest

from browser_agents import Control, Site
from browsers import BROWSERS, BrowserPool
from desktop_fixtures import FakeDesktop
from service_process import BOUND, Log, ServiceProcess, check_target, record_body, store_rows
from service_runner import wait_for
from wine import linux_only

pytestmark = linux_only("file launches are recorded on the Linux desktop's stand-ins")

JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00"

# Web origins the settings let through besides the extension's own: the
# test's pages on [::1], any port (an entry ending in "*" is a prefix).
ALLOWED_ORIGINS = ["http://[::1]:*"]

# The web pages that must get nothing, by how their site relates to the
# service's address http://localhost:<port>.
REFUSED_PAGES = {"cross-site": "127.0.0.1", "same-site": "localhost"}

EXTENSIONS = [("chromium", "chromium-mv3"), ("firefox", "firefox-mv2"), ("firefox", "firefox-mv3")]
BROWSER_NAMES = ["chromium", "firefox"]


class ServiceOnDesktop(ServiceProcess):
    """The service in the fake desktop's session; its settings are in that
    desktop's configuration folder."""

    def __init__(self, binary, desktop: FakeDesktop):
        self.desktop = desktop
        super().__init__(binary, desktop.root)

    @property
    def env(self):
        return dict(self.desktop.env)


@dataclass
class Desk:
    desktop: FakeDesktop
    service: ServiceOnDesktop
    pictures: Path

    @property
    def address(self):
        """The service as the extension calls it."""
        return "http://localhost:%d" % self.service.port

    def picture(self, name):
        path = self.pictures / name
        path.write_bytes(JPEG)
        return str(path)

    def log_mark(self):
        """Where the log's next line will be, once the lines so far are in."""
        self.service.settled_log()
        return len(self.service.log().lines)

    def new_log(self, start):
        """The log lines from line `start` on, once settled."""
        return Log("\n".join(self.service.settled_log().lines[start:]))


@pytest.fixture(scope="module")
def desk(tmp_path_factory, service_binary):
    root = tmp_path_factory.mktemp("desk")
    (root / "pictures").mkdir()
    desktop = FakeDesktop(root / "desktop", with_file_manager=True)
    service = None
    try:
        desktop.start()
        service = ServiceOnDesktop(service_binary, desktop)
        service.write_settings({"port": str(service.port), "is_running": True, "db_path": str(service.db_path),
                                "allowed_origins": ALLOWED_ORIGINS})
        service.start()
        yield Desk(desktop, service, root / "pictures")
    finally:
        if service is not None and service.process is not None and service.process.poll() is None:
            service.stop()
        desktop.stop()


@pytest.fixture(scope="module")
def browsers(tmp_path_factory):
    control, site = Control(), Site()
    pool = BrowserPool(tmp_path_factory.mktemp("browsers"), control, site)
    try:
        yield pool
    finally:
        pool.stop()
        site.close()
        control.close()


def running(browsers, name):
    if not browsers.installed(name):
        pytest.skip("%s is not installed: there is no %s" % (name, BROWSERS[name][0]))
    return browsers.get(name)


def file_target(route, path, via=None):
    return "%s?%spath=%s" % (route, "via=%s&" % via if via else "", urllib.parse.quote(path, safe="/"))


def file_path(uri):
    return urllib.parse.unquote(urllib.parse.urlsplit(uri).path)


def answer(reply):
    """What a context read from a fetch: the status and the parsed body."""
    if "status" not in reply:
        return None, reply  # the fetch failed: {"error": ...}
    try:
        return reply["status"], json.loads(reply["body"])
    except ValueError:
        return reply["status"], reply["body"]


JSON_POST = {"method": "POST", "headers": {"Content-Type": "application/json"}}


def use_every_route(browser, agent, desk, name):
    """`agent` checks a new URL, records it, checks it again, and opens and
    shows its file; each must work, and the desktop must see the file."""
    url = "https://pictures.example/%s.jpg" % name
    path = desk.picture(name + ".jpg")

    def call(target, init=None):
        return answer(browser.control.run(agent, "fetch", url=desk.address + target, init=init))

    assert call(check_target(url)) == (200, {"exists": False, "status": "new"})
    recorded = call("/record", {**JSON_POST, "body": record_body(url, name + ".jpg", path).decode()})
    assert recorded == (200, {"status": "ok"})
    status, found = call(check_target(url))
    assert (status, found.get("status"), found.get("path")) == (200, "present", path), found
    assert [row["filepath"] for row in store_rows(desk.service.db_path) if row["url"] == url] == [path]

    assert call(file_target("/open", path)) == (200, {"status": "opened"})
    assert desk.desktop.launches.next("the recorder to open " + path)["argv"] == [path]
    assert call(file_target("/show", path)) == (200, {"status": "shown"})
    uris, _ = desk.desktop.shown.next("the file manager to show " + path)
    assert [file_path(uri) for uri in uris] == [path]


@pytest.mark.parametrize("context", ["background", "page"])
@pytest.mark.parametrize("browser_name, label", EXTENSIONS, ids=[label for _, label in EXTENSIONS])
def test_the_extension_uses_every_route(browsers, desk, browser_name, label, context):
    browser = running(browsers, browser_name)
    agent = browser.background(label) if context == "background" else browser.extension_page(label)
    use_every_route(browser, agent, desk, "%s-%s" % (label, context))


@pytest.mark.parametrize("browser_name", BROWSER_NAMES)
def test_a_web_page_whose_origin_the_settings_allow_uses_every_route(browsers, desk, browser_name):
    browser = running(browsers, browser_name)
    use_every_route(browser, browser.web_page("[::1]"), desk, browser_name + "-allowed-page")


@dataclass(frozen=True)
class Attempt:
    """One way for a web page to reach a route: "check" (a look-up),
    "record" (a write), "open" or "show"."""
    way: str
    route: str
    op: str  # the web page agent's operation (browser_agents/web_page.js)
    options: dict = field(default_factory=dict, hash=False)  # a fetch's init, or the element's tag

    @property
    def name(self):
        return "%s-%s" % (self.way, self.route)


NO_CORS = {"mode": "no-cors"}
POST = {"method": "POST"}
ATTEMPTS = [
    Attempt("fetch", "check", "fetch"),
    Attempt("fetch-json", "record", "fetch", JSON_POST),  # preflighted
    Attempt("fetch-text", "record", "fetch", POST),       # a simple request: no preflight
    Attempt("fetch", "open", "fetch"),
    Attempt("fetch", "show", "fetch"),
    Attempt("no-cors", "check", "fetch", NO_CORS),
    Attempt("no-cors", "record", "fetch", {**NO_CORS, **POST}),
    Attempt("no-cors", "open", "fetch", NO_CORS),
    Attempt("no-cors", "show", "fetch", NO_CORS),
    Attempt("img", "check", "element", {"tag": "img"}),
    Attempt("img", "open", "element", {"tag": "img"}),
    Attempt("img", "show", "element", {"tag": "img"}),
    Attempt("iframe", "check", "element", {"tag": "iframe"}),
    Attempt("iframe", "open", "element", {"tag": "iframe"}),
    Attempt("iframe", "show", "element", {"tag": "iframe"}),
    Attempt("form", "record", "form"),
    Attempt("beacon", "record", "beacon"),
    Attempt("window.open", "check", "openWindow"),
    Attempt("window.open", "open", "openWindow"),
    Attempt("window.open", "show", "openWindow"),
]


class PageAims:
    """The records and files that one web page's attempts aim at. Every
    look-up is for a record of its own whose file is gone: the service would
    drop it on finding it, so the store shows any look-up."""

    def __init__(self, desk, tag):
        self.desk = desk
        self.tag = tag
        self.target = desk.picture("target-%s.jpg" % tag)

    def stale_url(self, attempt):
        return "https://pictures.example/stale/%s/%s.jpg" % (self.tag, attempt.name)

    def plant(self):
        gone = str(self.desk.pictures / "gone.jpg")
        for attempt in ATTEMPTS:
            if attempt.route == "check":
                reply = self.desk.service.record(self.stale_url(attempt), "gone.jpg", gone)
                assert reply.status == 200, reply

    def command(self, attempt):
        """The arguments of the page agent's operation for `attempt`."""
        via = attempt.name
        if attempt.route == "check":
            target = "/check?via=%s&url=%s" % (via, urllib.parse.quote(self.stale_url(attempt), safe=""))
        elif attempt.route == "record":
            target = "/record?via=" + via
        else:
            target = file_target("/" + attempt.route, self.target, via)
        url = self.desk.address + target
        body = record_body("https://pictures.example/written/%s/%s.jpg" % (self.tag, via), "x.jpg",
                           self.target).decode()
        if attempt.op == "fetch":
            init = {**attempt.options, **({"body": body} if attempt.route == "record" else {})}
            return {"url": url, "init": init}
        if attempt.op == "element":
            return {"url": url, **attempt.options}
        if attempt.op == "form":
            # A text/plain form sends name=value: the JSON body, with the
            # "=" inside a string of its own.
            return {"url": url, "name": body[:-1] + ',"pad":"', "value": '"}'}
        if attempt.op == "beacon":
            return {"url": url, "body": body}
        return {"url": url}


def via(entry):
    return urllib.parse.parse_qs(urllib.parse.urlsplit(entry.target).query).get("via", [None])[0]


def requests_by_attempt(desk, log_start):
    """The service's access lines since `log_start`, by attempt, once every
    attempt has reached it or the bound has passed (a beacon or a window
    may arrive after the page's call returned)."""
    names = {attempt.name for attempt in ATTEMPTS}

    def arrived():
        entries = Log("\n".join(desk.service.log().lines[log_start:])).access()
        return names <= {via(entry) for entry in entries}
    try:
        wait_for(arrived, "every attempt to reach the service", limit=BOUND / 4)
    except AssertionError:
        pass  # what never arrived is told below
    entries = desk.new_log(log_start).access()
    return {name: [entry for entry in entries if via(entry) == name] for name in names}


def expect_nothing_started(desk):
    """Opens and shows one more file from here: it must be the next one the
    desktop sees, so nothing was started before it."""
    sentinel = desk.picture("sentinel.jpg")
    assert desk.service.request("GET", file_target("/open", sentinel)).status == 200
    assert desk.desktop.launches.next("the sentinel to be opened")["argv"] == [sentinel]
    assert desk.service.request("GET", file_target("/show", sentinel)).status == 200
    uris, _ = desk.desktop.shown.next("the sentinel to be shown")
    assert [file_path(uri) for uri in uris] == [sentinel]


@pytest.mark.parametrize("relation", REFUSED_PAGES)
@pytest.mark.parametrize("browser_name", BROWSER_NAMES)
def test_a_web_page_gets_nothing(browsers, desk, browser_name, relation):
    browser = running(browsers, browser_name)
    page = browser.web_page(REFUSED_PAGES[relation])
    aims = PageAims(desk, "%s-%s" % (browser_name, relation))
    aims.plant()
    store_before = store_rows(desk.service.db_path)
    log_start = desk.log_mark()

    results = {attempt.name: browser.control.run(page, attempt.op, **aims.command(attempt))
               for attempt in ATTEMPTS}
    requests = requests_by_attempt(desk, log_start)

    problems = []
    for attempt in ATTEMPTS:
        reached = requests[attempt.name]
        if not reached:
            problems.append("%s never reached the service: %s" % (attempt.name, results[attempt.name]))
        # A preflight is answered for CORS alone and goes no further.
        problems += ["%s: %s answered %d" % (attempt.name, entry.method, entry.status)
                     for entry in reached if entry.method != "OPTIONS" and entry.status != 403]
        if str(desk.pictures) in json.dumps(results[attempt.name], ensure_ascii=False):
            problems.append("%s let the page read %s" % (attempt.name, results[attempt.name]))
    store_after = store_rows(desk.service.db_path)
    problems += ["a record is gone: %s" % row for row in store_before if row not in store_after]
    problems += ["a record was written: %s" % row for row in store_after if row not in store_before]
    problems += ["the service logged: " + message for message in desk.new_log(log_start).program()
                 if message.startswith(("Opening file", "Showing folder"))]
    assert not problems, "\n".join(problems)
    expect_nothing_started(desk)


# -- what the callers send ---------------------------------------------------------------------

SURVEYED_HEADERS = ("Origin", "Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-Dest")


def sent(echoed):
    """The request proper and whether a preflight came before it."""
    proper = [request for request in echoed if request.method != "OPTIONS"]
    return (proper[-1] if proper else None), any(request.method == "OPTIONS" for request in echoed)


def decision(desk, headers):
    """What the service decides for a request with these headers: asked to
    open a file that does not exist, it refuses (403) or looks (404)."""
    missing = str(desk.pictures / "never-there.jpg")
    status = desk.service.request("GET", file_target("/open", missing), headers=headers).status
    return {403: "refused", 404: "allowed"}.get(status, "answered %d" % status)


def note_caller(row):
    """Adds a row to the file named by VARNELO_CALLER_HEADERS, if set."""
    path = os.environ.get("VARNELO_CALLER_HEADERS")
    if path:
        with open(path, "a", encoding="utf-8") as rows:
            rows.write(json.dumps(row) + "\n")


# The ways a context sends, by name: the operation of its agent ("fetch"
# stands for the context's fetch) and its arguments for an address.
FETCHES = [
    ("GET", "fetch", lambda url: {"url": url}),
    ("POST JSON", "fetch", lambda url: {"url": url, "init": {**JSON_POST, "body": "{}"}}),
]
PAGE_WAYS = FETCHES + [
    ("GET no-cors", "fetch", lambda url: {"url": url, "init": NO_CORS}),
    ("POST no-cors", "fetch", lambda url: {"url": url, "init": {**NO_CORS, **POST, "body": "{}"}}),
    ("img", "element", lambda url: {"url": url, "tag": "img"}),
    ("iframe", "element", lambda url: {"url": url, "tag": "iframe"}),
    ("form POST text/plain", "form", lambda url: {"url": url, "name": '{"a":"', "value": '"}'}),
    ("sendBeacon", "beacon", lambda url: {"url": url, "body": "{}"}),
    ("window.open", "openWindow", lambda url: {"url": url}),
]


@pytest.mark.parametrize("browser_name", BROWSER_NAMES)
def test_what_each_caller_sends(browsers, desk, browser_name):
    """Every context sends to the control server's echo, at localhost like
    the service, in each way it has; the headers that arrive, and what the
    service decides for them, are noted. Content scripts also call the
    service itself. Only that each request arrived is asserted."""
    browser = running(browsers, browser_name)
    callers = []  # (caller, agent, its fetch, ways)
    for label in browser.labels:
        callers += [("%s background" % label, browser.background(label), "fetch", FETCHES),
                    ("%s extension page" % label, browser.extension_page(label), "fetch", FETCHES)]
    for relation, host in REFUSED_PAGES.items():
        callers.append(("web page, %s" % relation, browser.web_page(host), "fetch", PAGE_WAYS))
    fetches = ["fetch", "pageFetch"] if browser_name == "firefox" else ["fetch"]
    for relation, host in REFUSED_PAGES.items():
        for agent in browser.content_scripts(host):
            label = agent.split("/")[0]
            callers += [("%s content script (%s), %s" % (label, fetch, relation), agent, fetch, FETCHES)
                        for fetch in fetches]

    lost = []
    for number, (caller, agent, fetch, ways) in enumerate(callers):
        for way, op, arguments in ways:
            tag = "%s-%d-%s" % (browser_name, number, way.replace(" ", "-").replace("/", "-"))
            result = browser.control.run(agent, fetch if op == "fetch" else op,
                                         **arguments(browser.control.echo_url(tag, "localhost")))
            if "unavailable" in result:
                note_caller({"browser": browser_name, "caller": caller, "way": way, **result})
                continue
            try:  # a beacon or a window may arrive after the call returned
                request = wait_for(lambda: sent(browser.control.echoed(tag))[0], "the echo of " + tag,
                                   limit=BOUND / 4)
            except AssertionError:
                lost.append("%s %s: %s" % (caller, way, result))
                continue
            headers = {name: request.headers[name] for name in SURVEYED_HEADERS if name in request.headers}
            row = {"browser": browser_name, "caller": caller, "way": way, "method": request.method,
                   "preflight": sent(browser.control.echoed(tag))[1], "headers": headers,
                   "decision": decision(desk, headers)}
            if "content script" in caller:
                # And the same call to the service itself, from the content script.
                url = "https://pictures.example/%s.jpg" % tag
                body = record_body(url, "x.jpg", "/nowhere/x.jpg").decode()
                target, init = ((check_target(url), None) if way == "GET"
                                else ("/record", {**JSON_POST, "body": body}))
                reply = browser.control.run(agent, fetch, url=desk.address + target, init=init)
                row["service answered"] = reply.get("status", reply.get("error"))
            note_caller(row)
    note_caller({"browser": browser_name, "sent to the dead proxy": browser.proxy.requests})
    assert not lost, "\n".join(lost)
