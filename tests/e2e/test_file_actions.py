"""GET /open and GET /show end to end: the real service on a desktop of the
test's own, where a recorder is every file's default application and a fake
file manager (or none) sits on a private session bus."""

import urllib.parse
from dataclasses import dataclass
from pathlib import Path

import pytest

from desktop_fixtures import FakeDesktop
from service_runner import CORS_HEADERS, VarneloService
from wine import linux_only

pytestmark = linux_only("the desktop's GIO launcher and FileManager1 service (the Windows launches have their own test)")

JPEG = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00"
PNG = b"\x89PNG\r\n\x1a\n"
OPENED = b'{"status":"opened"}'
SHOWN = b'{"status":"shown"}'
NOT_FOUND = b'{"error":"file_not_found","exists":false}'
REFUSED = b'{"error":"cross_site_request"}'


@dataclass(frozen=True)
class PathCase:
    id: str
    kind: str       # "file", "folder" or "missing"
    request: str    # the "path" parameter
    cleaned: str    # what the log shows
    target: str     # the absolute path the application or file manager must get

    @staticmethod
    def exact(id, kind, path):
        return PathCase(id, kind, path, path, path)


# "@pics" is the pictures folder, "@work" the service's working folder.
CASES = [
    PathCase.exact("blanks", "file", "@pics/two  blanks .jpg"),
    PathCase.exact("ampersand", "file", "@pics/cats & dogs.jpg"),
    PathCase.exact("semicolon", "file", "@pics/a;b;c.jpg"),
    PathCase.exact("command substitution", "file", "@pics/$(touch pwned) `id`.jpg"),
    PathCase.exact("quotes", "file", "@pics/it's \"quoted\".jpg"),
    PathCase.exact("percent", "file", "@pics/100% %41 %%.jpg"),
    PathCase.exact("brackets", "file", "@pics/(1) [2] {3}.jpg"),
    PathCase.exact("pipe and redirect", "file", "@pics/a|b>c<d.jpg"),
    PathCase.exact("leading dash", "file", "@pics/-rf --help.jpg"),
    PathCase.exact("non-ASCII", "file", "@pics/ünïcødé 猫 ✓.jpg"),
    PathCase.exact("folder", "folder", "@pics/holiday & (more)"),
    PathCase.exact("missing", "missing", "@pics/deleted.jpg"),
    PathCase("needs cleaning", "file", "@pics//gone/.././cats & dogs.jpg/",
             "@pics/cats & dogs.jpg", "@pics/cats & dogs.jpg"),
    PathCase("relative", "file", "-relative.jpg", "-relative.jpg", "@work/-relative.jpg"),
]


class Session:
    """A fake desktop and the service running on it."""

    def __init__(self, root: Path, binary, with_file_manager):
        self.pics = root / "pictures"
        self.work = root / "work"
        self.pics.mkdir()
        self.work.mkdir()
        self.desktop = FakeDesktop(root / "desktop", with_file_manager)
        self.service = None
        self.binary = binary
        self.sentinel = str(self.pics / "sentinel.jpg")

    def resolve(self, text):
        return text.replace("@pics", str(self.pics)).replace("@work", str(self.work))

    def start(self):
        for case in CASES:
            target = Path(self.resolve(case.target))
            if case.kind == "file":
                target.write_bytes(JPEG)
            elif case.kind == "folder":
                target.mkdir()
        Path(self.sentinel).write_bytes(JPEG)
        self.desktop.start()
        self.service = VarneloService(self.binary, self.work, self.desktop.env)
        self.service.start()
        self.service.new_program_lines()  # the start-up lines

    def stop(self):
        if self.service is not None:
            self.service.stop()
        self.desktop.stop()


def running(tmp_path_factory, binary, with_file_manager):
    session = Session(tmp_path_factory.mktemp("desktop"), binary, with_file_manager)
    try:
        session.start()
        yield session
    finally:
        session.stop()


@pytest.fixture(scope="module")
def with_file_manager(tmp_path_factory, service_binary):
    yield from running(tmp_path_factory, service_binary, True)


@pytest.fixture(scope="module")
def without_file_manager(tmp_path_factory, service_binary):
    yield from running(tmp_path_factory, service_binary, False)


def target(route, *paths):
    return route + "?" + "&".join("path=" + urllib.parse.quote(path, safe="/") for path in paths)


def path_of_uri(uri):
    parts = urllib.parse.urlsplit(uri)
    assert (parts.scheme, parts.netloc, parts.query, parts.fragment) == ("file", "", "", "")
    return urllib.parse.unquote(parts.path, errors="strict")


def program_lines(session):
    lines = session.service.new_program_lines()
    assert all(line.location.startswith("file_handlers.cpp:") for line in lines), lines
    return [(line.tag, line.message) for line in lines]


def expect_nothing_started(session):
    """Asks for one more launch and checks it is the next one to arrive, so
    that nothing was started before it."""
    assert session.service.get(target("/open", session.sentinel)).status == 200
    assert session.desktop.launches.next("the sentinel launch")["argv"] == [session.sentinel]
    if session.desktop.with_file_manager:
        assert session.service.get(target("/show", session.sentinel)).status == 200
        uris, _ = session.desktop.shown.next("the sentinel reveal")
        assert [path_of_uri(uri) for uri in uris] == [session.sentinel]
    session.service.new_program_lines()


def expect_not_found(session, reply, case):
    assert (reply.status, reply.body) == (404, NOT_FOUND)
    assert program_lines(session) == [("ERROR", "File not found: " + session.resolve(case.cleaned))]
    expect_nothing_started(session)


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.id)
def test_open_hands_the_exact_path_to_the_default_application(with_file_manager, case):
    session = with_file_manager
    reply = session.service.get(target("/open", session.resolve(case.request)))
    if case.kind == "missing":
        expect_not_found(session, reply, case)
        return

    assert (reply.status, reply.body) == (200, OPENED)
    assert program_lines(session) == [("INFO", "Opening file: " + session.resolve(case.cleaned))]
    launch = session.desktop.launches.next("the application to start")
    assert launch["argv"] == [session.resolve(case.target)]
    assert not (session.work / "pwned").exists()


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.id)
def test_show_hands_the_exact_path_to_the_file_manager(with_file_manager, case):
    session = with_file_manager
    reply = session.service.get(target("/show", session.resolve(case.request)))
    if case.kind == "missing":
        expect_not_found(session, reply, case)
        return

    assert (reply.status, reply.body) == (200, SHOWN)
    assert program_lines(session) == [("INFO", "Showing folder for: " + session.resolve(case.cleaned))]
    uris, startup_id = session.desktop.shown.next("the file manager to be asked")
    assert [path_of_uri(uri) for uri in uris] == [session.resolve(case.target)]
    assert startup_id == ""


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.id)
def test_show_without_file_manager_opens_the_folder_that_holds_the_path(without_file_manager, case):
    session = without_file_manager
    reply = session.service.get(target("/show", session.resolve(case.request)))
    if case.kind == "missing":
        expect_not_found(session, reply, case)
        return

    assert (reply.status, reply.body) == (200, SHOWN)
    assert program_lines(session) == [("INFO", "Showing folder for: " + session.resolve(case.cleaned))]
    launch = session.desktop.launches.next("the folder to be opened")
    assert launch["argv"] == [str(Path(session.resolve(case.target)).parent)]


@pytest.mark.parametrize("query", ["/open", "/open?path=", "/show?path=", "/open?path=&path=@pics/a;b;c.jpg"])
def test_without_a_path_nothing_happens(with_file_manager, query):
    session = with_file_manager
    reply = session.service.get(session.resolve(query))

    assert (reply.status, reply.body) == (200, b"")
    assert CORS_HEADERS.items() <= reply.headers.items()
    assert "Content-Type" not in reply.headers
    assert program_lines(session) == []
    expect_nothing_started(session)


def test_a_path_given_twice_uses_the_first(with_file_manager):
    session = with_file_manager
    first, second = session.resolve("@pics/cats & dogs.jpg"), session.resolve("@pics/a;b;c.jpg")

    assert session.service.get(target("/open", first, second)).body == OPENED
    assert session.desktop.launches.next("the application to start")["argv"] == [first]
    session.service.new_program_lines()


REFUSALS = [
    ("image tag", {"Sec-Fetch-Site": "cross-site", "Sec-Fetch-Mode": "no-cors", "Sec-Fetch-Dest": "image"}),
    ("page fetch", {"Origin": "https://pictures.example", "Sec-Fetch-Site": "cross-site"}),
    ("null origin", {"Origin": "null", "Sec-Fetch-Site": "cross-site"}),
]

ALLOWED = [
    ("extension with origin", {"Origin": "chrome-extension://abcdefghijklmnop", "Sec-Fetch-Site": "none"}),
    ("extension without origin", {"Sec-Fetch-Site": "none"}),
    ("firefox extension without origin", {"Sec-Fetch-Site": "same-origin", "Sec-Fetch-Mode": "cors"}),
    ("curl", {}),
]


@pytest.mark.parametrize("route", ["/open", "/show"])
@pytest.mark.parametrize("headers", [headers for _, headers in REFUSALS], ids=[id for id, _ in REFUSALS])
def test_web_pages_are_refused(with_file_manager, route, headers):
    session = with_file_manager
    reply = session.service.get(target(route, session.resolve("@pics/cats & dogs.jpg")), headers)

    assert (reply.status, reply.body) == (403, REFUSED)
    assert reply.headers["Content-Type"] == "application/json; charset=utf-8"
    assert CORS_HEADERS.items() <= reply.headers.items()
    lines = session.service.new_program_lines()
    assert [(line.tag, line.message) for line in lines] == [
        ("ERROR", "Refused cross-site request for %s from %s" % (route, headers.get("Origin", "a web page")))]
    expect_nothing_started(session)


@pytest.mark.parametrize("headers", [headers for _, headers in ALLOWED], ids=[id for id, _ in ALLOWED])
def test_the_extension_and_local_programs_pass(with_file_manager, headers):
    session = with_file_manager
    path = session.resolve("@pics/cats & dogs.jpg")

    assert session.service.get(target("/open", path), headers).body == OPENED
    assert session.desktop.launches.next("the application to start")["argv"] == [path]
    session.service.new_program_lines()


def test_a_failed_launch_is_told_on_standard_output_only(with_file_manager):
    session = with_file_manager
    unknown = session.pics / "data.bin"
    unknown.write_bytes(bytes(range(32)))
    session.service.new_stdout()

    assert session.service.get(target("/open", str(unknown))).body == OPENED

    failures = [line for line in session.service.new_stdout().splitlines()
                if line.startswith("Error running command: ")]
    assert len(failures) == 1 and len(failures[0]) > len("Error running command: ")
    assert program_lines(session) == [("INFO", "Opening file: " + str(unknown))]
    assert "Error running command" not in session.service.log_path.read_text("utf-8")


def test_the_started_program_runs_on_its_own(with_file_manager):
    session = with_file_manager
    held = session.pics / "held.png"
    held.write_bytes(PNG)

    # The holder blocks until released: a reply now shows nobody waits for it.
    assert session.service.get(target("/open", str(held))).body == OPENED
    launch = session.desktop.launches.next("the holding application to start")
    try:
        assert launch["argv"] == [str(held)]
        assert session.service.child_pids() == []
        # Started as if from the desktop: no signal the service blocks, and
        # none of its sockets.
        assert launch["blocked"] == 0
        assert not [fd for fd in launch["inherited"] if fd.startswith("socket:")]
    finally:
        session.desktop.release_held()
    session.service.new_program_lines()
