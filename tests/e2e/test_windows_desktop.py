"""varnelo-desktop-server.exe and its installer under Wine, with an Xvfb
display of the tests' own: the tray icon and its menu (chosen with the
pointer and the keyboard, as Wine shows the icon in its "Wine System Tray"
window), the control panel's door, the panel itself in Debian's Chromium,
one instance per session, start at login, the panel's state kept while no
page shows it, and the installer's round trip.

Wine hands every URL the program opens to the stand-in browser below, which
writes it down. Runs when VARNELO_DESKTOP_EXE names the .exe; VARNELO_INSTALLER
names the installer, VARNELO_WINDOWS_RECORDER the stand-in program of the
module tests (launch_recorder.exe)."""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import threading
import time
import urllib.parse
from pathlib import Path

import pytest

import wine
from desktop_session import DesktopSession
from service_process import fingerprinted, record_download
from service_runner import free_port, wait_for

EXE = os.environ.get("VARNELO_DESKTOP_EXE", "")
pytestmark = pytest.mark.skipif(not wine.is_windows_build(EXE),
                                reason="VARNELO_DESKTOP_EXE does not name the Windows build")

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VarneloDesktopServer"
DRIVER = Path(__file__).with_name("windows_panel_driver.cjs")


class WindowsDesktop:
    """An Xvfb display and a Wine prefix on it, with the stand-in browser."""

    def __init__(self, root: Path):
        self.root = root
        self.session = DesktopSession(root / "session")
        self.session.start()
        self.prefix = wine.WinePrefix(DISPLAY=self.session.display)
        self.urls_file = root / "urls.txt"
        browser = root / "browser.sh"
        browser.write_text('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.urls_file)
        browser.chmod(0o755)
        self.reg("add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d", str(browser), "/f")
        self.data = self.prefix.appdata / "VarneloDesktopServer"

    def env(self, **extra):
        return dict(os.environ, **self.prefix.env, **extra)

    def run(self, *args, timeout=60, **extra_env):
        return subprocess.run(["wine", *map(str, args)], env=self.env(**extra_env), stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=timeout)

    def reg(self, *args):
        return self.run("reg", *args)

    def reg_values(self, key):
        """The values of `key`, by name, as `reg query` shows them."""
        result = self.reg("query", key)
        values = {}
        for line in result.stdout.splitlines():
            parts = re.split(r"\s{4}", line.strip(), maxsplit=2)
            if len(parts) == 3:
                values[parts[0]] = parts[2]
        return values if result.returncode == 0 else None

    def urls(self):
        return self.urls_file.read_text().splitlines() if self.urls_file.exists() else []

    def tray_window(self):
        found = self.session.run("xdotool", "search", "--onlyvisible", "--name", "^Wine System Tray$").split()
        return found[0] if found else None

    def choose(self, *keys):
        """Opens the tray menu with a right click on the icon and presses `keys`."""
        window = wait_for(self.tray_window, "the tray")
        geometry = self.session.run("xdotool", "getwindowgeometry", "--shell", window)
        position = dict(line.split("=") for line in geometry.split())
        x, y = int(position["X"]) + 9, int(position["Y"]) + 9
        self.session.run("xdotool", "mousemove", str(x), str(y), "sleep", "0.3", "click", "3")
        time.sleep(0.8)
        self.session.run("xdotool", "key", "--delay", "150", *keys)

    def screenshot(self, path):
        self.session.run("import", "-window", "root", str(path))

    def close(self):
        self.prefix.close()
        self.session.stop()


PANEL_URL = r"http://127\.0\.0\.1:\d+/\?ticket=[0-9a-f]{64}"
HISTORY_URL = r"http://127\.0\.0\.1:\d+/history\.html\?ticket=[0-9a-f]{64}"


class Program:
    """One varnelo-desktop-server.exe, started in a working folder of its own."""

    def __init__(self, desktop: WindowsDesktop, work: Path, *args):
        self.desktop = desktop
        self.work = work
        work.mkdir(parents=True, exist_ok=True)
        self.opened_before = len(desktop.urls())
        self.process = subprocess.Popen(["wine", EXE, *args], cwd=work, env=desktop.env(), stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        # Up once it has opened its panel (or what it was asked for) at launch.
        self.url = wait_for(lambda: self.new_urls()[:1], "the page opened at launch")[0]

    def new_urls(self):
        return self.desktop.urls()[self.opened_before:]

    def log(self):
        path = self.work / "app.log"
        return path.read_text("utf-8", errors="replace") if path.exists() else ""

    def wait(self, timeout=30):
        return self.process.wait(timeout=timeout)

    def stop(self):
        if self.process.poll() is None:
            self.desktop.run(EXE, "--quit")
            self.process.wait(timeout=30)


@pytest.fixture(scope="module")
def desktop(tmp_path_factory):
    windows = WindowsDesktop(tmp_path_factory.mktemp("windows-desktop"))
    yield windows
    windows.close()


@pytest.fixture
def start(desktop, tmp_path):
    """Starts the program with settings of the test's own (none: first launch)."""
    programs = []

    def starting(settings=None, *args):
        shutil.rmtree(desktop.data, ignore_errors=True)
        if settings is not None:
            desktop.data.mkdir(parents=True)
            (desktop.data / "config.json").write_text(json.dumps(settings))
        program = Program(desktop, tmp_path / ("work%d" % len(programs)), *args)
        programs.append(program)
        return program

    yield starting
    for program in programs:
        program.stop()


# --- the panel's door -------------------------------------------------------

def panel_request(url, method="GET", target=None, headers=None, body=None):
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    try:
        connection.putrequest(method, target or (parts.path + ("?" + parts.query if parts.query else "")),
                              skip_host=True)
        fields = {"Host": parts.netloc, **(headers or {})}
        if body is not None:
            fields["Content-Type"] = "application/json"
            fields["Content-Length"] = str(len(body))
        for name, value in fields.items():
            if value is not None:
                connection.putheader(name, value)
        connection.endheaders(body.encode() if body is not None else None)
        reply = connection.getresponse()
        return reply.status, dict(reply.getheaders()), reply.read()
    finally:
        connection.close()


def open_panel(url):
    status, headers, _ = panel_request(url, headers={"Sec-Fetch-Site": "none"})
    assert status == 303, status
    assert headers["Location"] == "/"
    assert headers["Set-Cookie"].endswith("; Path=/; HttpOnly; SameSite=Strict")
    return headers["Set-Cookie"].split(";")[0]


def panel_call(url, cookie, name, *args):
    """Calls `name` as the panel's page does, and gives the answer."""
    origin = "http://" + urllib.parse.urlsplit(url).netloc
    status, _, answer = panel_request(url, "POST", "/call", {"Origin": origin, "Cookie": cookie},
                                      json.dumps({"id": 1, "name": name, "args": list(args)}))
    assert status == 200, status
    return json.loads(answer)


def panel_state(url, cookie):
    """The state that the events of a page opened now begin with."""
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
    try:
        connection.request("GET", "/events", headers={"Cookie": cookie})
        reply = connection.getresponse()
        assert reply.status == 200, reply.status
        while not (line := reply.readline()).startswith(b"data: "):
            assert line, "the stream ended"
        message = json.loads(line[len(b"data: "):])
        assert message["name"] == "state", message
        return message["items"][0]
    finally:
        connection.close()


def post_record(port, url):
    """Records a download with the service; gives the answer's status."""
    body = json.dumps({"url": url, "filename": "a.jpg", "filepath": "C:\\a.jpg"})
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
    try:
        connection.request("POST", "/record", body, {"Content-Type": "application/json"})
        return connection.getresponse().status
    finally:
        connection.close()


def test_the_panels_door_opens_only_for_its_own_page(start):
    program = start()
    origin = "http://" + urllib.parse.urlsplit(program.url).netloc
    host = urllib.parse.urlsplit(program.url).netloc
    start_call = json.dumps({"id": 1, "name": "main.App.ToggleServer", "args": [True, str(free_port())]})

    # A wrong ticket, and the right one from elsewhere, leave the right one unused.
    assert panel_request(re.sub("ticket=[0-9a-f]+", "ticket=" + "0" * 64, program.url))[0] == 403
    assert panel_request(program.url, headers={"Host": "attacker.example:%s" % host.split(":")[1]})[0] == 403
    cookie = open_panel(program.url)
    assert panel_request(program.url)[0] == 403, "a ticket is good once"

    own = {"Origin": origin, "Cookie": cookie}
    refused = {
        "no cookie": {"Origin": origin},
        "wrong cookie": {"Origin": origin, "Cookie": "varnelo_panel=" + "0" * 64},
        "no origin": {"Cookie": cookie},
        "another origin": {"Origin": "http://attacker.example", "Cookie": cookie},
        "another port of this host": {"Origin": "http://127.0.0.1:1", "Cookie": cookie},
        "rebound host name": {"Host": "attacker.example:%s" % host.split(":")[1], "Origin": origin,
                              "Cookie": cookie},
        "a page of the same site": {**own, "Sec-Fetch-Site": "same-site"},
    }
    for name, headers in refused.items():
        status, reply_headers, _ = panel_request(program.url, "POST", "/call", headers, start_call)
        assert status == 403, name
        assert not [field for field in reply_headers if field.lower().startswith("access-control")], name
    assert panel_request(program.url, target="/")[0] == 403
    assert panel_request(program.url, target="/events")[0] == 403
    # Nothing ran: no start was logged or saved.
    assert "HTTP Service starting" not in program.log()
    assert not (program.desktop.data / "config.json").exists()

    status, headers, page = panel_request(program.url, target="/", headers={"Cookie": cookie})
    assert status == 200 and b'<div id="app"></div>' in page
    assert headers["Cache-Control"] == "no-store"
    status, _, answer = panel_request(program.url, "POST", "/call", own,
                                      json.dumps({"id": 2, "name": "main.App.GetConfig", "args": []}))
    assert status == 200 and json.loads(answer)["result"]["is_running"] is False


# --- the tray ---------------------------------------------------------------

def test_the_tray_menu_opens_the_panel_and_the_history_and_quits(start, desktop, tmp_path):
    program = start()
    assert re.fullmatch(PANEL_URL, program.url)
    assert desktop.tray_window()
    desktop.screenshot(tmp_path / "tray.png")
    # Three entries and a separator before the last: the fourth Down is back on the first.
    desktop.choose("Down", "Down", "Down", "Down", "Return")
    wait_for(lambda: len(program.new_urls()) == 2, "the panel opened from the menu")
    assert re.fullmatch(PANEL_URL, program.new_urls()[1])
    assert program.new_urls()[1] != program.url, "each opening has a ticket of its own"
    # The second entry opens the download history, behind the same door.
    desktop.choose("Down", "Down", "Return")
    history = wait_for(lambda: program.new_urls()[2:], "the history opened from the menu")[0]
    assert re.fullmatch(HISTORY_URL, history), history
    status, headers, _ = panel_request(history, headers={"Sec-Fetch-Site": "none"})
    assert (status, headers["Location"]) == (303, "/history.html")
    assert program.process.poll() is None

    # The last entry is Quit: the process ends at once with status 0.
    desktop.choose("Up", "Return")
    assert program.wait() == 0
    second = desktop.run(EXE, "--quit")
    assert (second.returncode, second.stderr) == (0, "varnelo-desktop-server is not running\n")


def test_quit_while_records_are_posted_ends_at_once_with_status_0(start, desktop):
    port = free_port()
    program = start({"port": str(port), "is_running": True})
    wait_for(lambda: "HTTP Service starting on :%d" % port in program.log(), "the service")
    settings_before = (desktop.data / "config.json").read_text()
    answered = []
    stop = threading.Event()

    def post_records(worker):
        count = 0
        while not stop.is_set():
            try:
                answered.append(post_record(port, "https://example.com/%d/%d.jpg" % (worker, count)))
            except OSError:
                return
            count += 1

    clients = [threading.Thread(target=post_records, args=(i,)) for i in range(4)]
    for client in clients:
        client.start()
    wait_for(lambda: len(answered) >= 20, "records being posted")
    desktop.choose("Up", "Return")
    assert program.wait() == 0
    stop.set()
    for client in clients:
        client.join(timeout=30)
    assert set(answered) == {200}
    # No graceful stop, and the settings were not written again.
    assert "HTTP Service stopped" not in program.log()
    assert (desktop.data / "config.json").read_text() == settings_before


# --- one instance, start at login ---------------------------------------------

def test_a_second_launch_shows_the_running_ones_panel_and_quit_ends_it(start, desktop, tmp_path):
    program = start()
    second = desktop.run(EXE, timeout=30)
    assert second.returncode == 0
    wait_for(lambda: len(program.new_urls()) == 2, "the first one's panel opened again")
    assert program.process.poll() is None

    assert desktop.run(EXE, "--quit").returncode == 0
    assert program.wait() == 0


def test_history_opens_the_running_ones_history_or_starts_with_only_the_history(start, desktop):
    program = start()
    second = desktop.run(EXE, "--history", timeout=30)
    assert second.returncode == 0, second.stderr
    history = wait_for(lambda: program.new_urls()[1:], "the running one's history")[0]
    assert re.fullmatch(HISTORY_URL, history), history
    assert desktop.run(EXE, "--quit").returncode == 0
    assert program.wait() == 0

    # None runs: the program starts in the tray and opens the history alone.
    alone = start(None, "--history")
    assert re.fullmatch(HISTORY_URL, alone.url), alone.url
    assert wait_for(desktop.tray_window, "the tray")
    time.sleep(1)  # time enough for a panel opened by mistake
    assert alone.new_urls() == [alone.url]
    assert alone.process.poll() is None


def test_a_hidden_start_and_a_hidden_launch_open_no_panel(desktop, tmp_path):
    port = free_port()
    shutil.rmtree(desktop.data, ignore_errors=True)
    desktop.data.mkdir(parents=True)
    (desktop.data / "config.json").write_text(json.dumps({"port": str(port), "is_running": True}))
    before = len(desktop.urls())
    process = subprocess.Popen(["wine", EXE, "--hidden"], cwd=tmp_path, env=desktop.env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        log = tmp_path / "app.log"
        wait_for(lambda: log.exists() and "HTTP Service starting on :%d" % port in log.read_text(), "the service")
        assert desktop.run(EXE, "--hidden").returncode == 0  # one runs: nothing to ask of it
        time.sleep(1)  # time enough for a panel asked for by mistake
        assert len(desktop.urls()) == before
        assert desktop.run(EXE).returncode == 0
        wait_for(lambda: len(desktop.urls()) == before + 1, "the panel at the user's request")
    finally:
        desktop.run(EXE, "--quit")
    assert process.wait(timeout=30) == 0


def test_autostart_writes_and_removes_the_run_value(desktop):
    on = desktop.run(EXE, "--autostart", "on")
    assert on.returncode == 0, on.stderr
    assert desktop.reg_values(RUN_KEY)["Varnelo Desktop Server"] == '"%s" --hidden' % wine.windows_path(EXE)
    for _ in range(2):  # off twice: the second finds nothing and is content
        off = desktop.run(EXE, "--autostart", "off")
        assert off.returncode == 0, off.stderr
        assert "Varnelo Desktop Server" not in (desktop.reg_values(RUN_KEY) or {})
    wrong = desktop.run(EXE, "--autostart", "maybe")
    assert wrong.returncode == 2 and "--autostart on|off" in wrong.stderr


@pytest.fixture
def app_window_browser(desktop, tmp_path, monkeypatch):
    """A stand-in for Chrome, installed as App Paths names it: it writes down
    its arguments to the file this gives, and stays until it is ended, as the
    browser of an app window does."""
    recorder = os.environ.get("VARNELO_WINDOWS_RECORDER")
    if not recorder:
        pytest.skip("VARNELO_WINDOWS_RECORDER does not name the stand-in program")
    # A path of the test's own, to tell its process from any other.
    browser = tmp_path / "chrome.exe"
    shutil.copy(recorder, browser)
    key = r"HKCU\Software\Microsoft\Windows\CurrentVersion\App Paths\chrome.exe"
    desktop.reg("add", key, "/ve", "/d", wine.windows_path(browser), "/f")
    record = tmp_path / "browser.txt"
    monkeypatch.setenv("VARNELO_RECORDER_OUTPUT", wine.windows_path(record))
    monkeypatch.setenv("VARNELO_RECORDER_STAYS", "1")
    yield browser, record
    desktop.reg("delete", key, "/f")


def processes_of(program):
    """The processes that run `program` under Wine, which puts the Windows
    command line, the program's path first, in their own."""
    found = []
    for entry in Path("/proc").iterdir():
        try:
            started_as = (entry / "cmdline").read_bytes().split(b"\0")[0]
        except OSError:
            continue
        if started_as.decode("utf-8", "replace") == wine.windows_path(program):
            found.append(int(entry.name))
    return found


# However the program ends, the system ends the browser it started.
ENDINGS = {
    "--quit": lambda desktop, process: desktop.run(EXE, "--quit"),
    "a crash": lambda desktop, process: process.send_signal(signal.SIGKILL),
}


@pytest.mark.parametrize("ending", ENDINGS)
def test_an_installed_browser_shows_the_panel_as_an_app_window_that_ends_with_the_program(
        desktop, app_window_browser, tmp_path, ending):
    browser, record = app_window_browser
    shutil.rmtree(desktop.data, ignore_errors=True)
    before = len(desktop.urls())
    process = subprocess.Popen(["wine", EXE], cwd=tmp_path, env=desktop.env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        lines = wait_for(lambda: record.exists() and record.read_text("utf-8").splitlines(), "the browser",
                         limit=90)
        assert processes_of(browser), "the browser stays"
    finally:
        ENDINGS[ending](desktop, process)
        ended = process.wait(timeout=30)
    wait_for(lambda: not processes_of(browser), "the browser to end with the program", limit=90)
    assert ended == (0 if ending == "--quit" else -signal.SIGKILL)
    assert len(desktop.urls()) == before, "not the default browser"
    assert lines[0] == "start"
    assert re.fullmatch(r"--app=http://127\.0\.0\.1:\d+/\?ticket=[0-9a-f]{64}", lines[2])
    assert lines[3].startswith("--user-data-dir=C:\\users\\")
    assert lines[3].endswith("\\AppData\\Local\\VarneloDesktopServer\\Panel Browser")
    assert lines[4:] == ["--window-size=600,500", "--no-first-run", "--no-default-browser-check"]


def test_the_history_is_an_app_window_of_its_own_in_the_same_job(desktop, app_window_browser, tmp_path):
    browser, record = app_window_browser
    shutil.rmtree(desktop.data, ignore_errors=True)
    before = len(desktop.urls())
    process = subprocess.Popen(["wine", EXE], cwd=tmp_path, env=desktop.env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: record.exists() and record.read_text("utf-8").count("start\n") == 1, "the panel's browser",
                 limit=90)
        assert desktop.run(EXE, "--history").returncode == 0
        wait_for(lambda: record.read_text("utf-8").count("start\n") == 2, "the history's browser", limit=90)
        assert len(processes_of(browser)) == 2, "both stay"
    finally:
        desktop.run(EXE, "--quit")
        ended = process.wait(timeout=30)
    wait_for(lambda: not processes_of(browser), "both browsers to end with the program", limit=90)
    assert ended == 0
    assert len(desktop.urls()) == before, "not the default browser"
    lines = record.read_text("utf-8").split("start\n")[2].splitlines()
    assert re.fullmatch(r"--app=" + HISTORY_URL, lines[1]), lines
    assert lines[2].endswith("\\AppData\\Local\\VarneloDesktopServer\\History Browser"), lines
    assert lines[3:] == ["--window-size=960,680", "--no-first-run", "--no-default-browser-check"]


def test_the_browser_keeps_the_size_the_history_was_closed_at(desktop, app_window_browser, tmp_path):
    browser, record = app_window_browser
    # What the browser makes at the first opening, and keeps the window's size in.
    profile = desktop.prefix.appdata.parent / "Local" / "VarneloDesktopServer" / "History Browser"
    profile.mkdir(parents=True, exist_ok=True)
    process = subprocess.Popen(["wine", EXE, "--history"], cwd=tmp_path, env=desktop.env(),
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(lambda: record.exists() and record.read_text("utf-8").count("start\n") == 1, "the history's browser",
                 limit=90)
    finally:
        desktop.run(EXE, "--quit")
        process.wait(timeout=30)
        shutil.rmtree(profile)
    lines = record.read_text("utf-8").split("start\n")[1].splitlines()
    assert re.fullmatch(r"--app=" + HISTORY_URL, lines[1]), lines
    assert lines[3:] == ["--no-first-run", "--no-default-browser-check"], "the user's size stays"


# --- the panel's state, kept by the program -----------------------------------

def test_a_panel_opened_again_shows_what_was_logged_while_none_was_open(start, desktop):
    port = free_port()
    program = start({"port": str(port), "is_running": True})
    wait_for(lambda: "HTTP Service starting on :%d" % port in program.log(), "the service")
    cookie = open_panel(program.url)
    first = panel_state(program.url, cookie)
    assert (first["port"], first["is_running"]) == (str(port), True)
    assert panel_call(program.url, cookie, "panel.SetPort", "12345") == {"id": 1, "result": None}
    assert panel_call(program.url, cookie, "main.App.HideToTray") == {"id": 1, "result": None}

    logged_from = int(time.time() * 1000)
    urls = ["https://example.com/%d.jpg" % index for index in range(3)]
    assert [post_record(port, url) for url in urls] == [200] * 3
    logged_until = int(time.time() * 1000) + 1
    assert desktop.run(EXE).returncode == 0  # a second launch shows the panel
    again = wait_for(lambda: program.new_urls()[1:], "the panel opened again")[0]

    shown = panel_state(again, open_panel(again))
    assert (shown["port"], shown["is_running"]) == ("12345", True)
    assert shown["lines"][:-3] == first["lines"]
    assert [line["text"] for line in shown["lines"][-3:]] == ["New record: %s -> C:\\a.jpg" % url for url in urls]
    assert all(logged_from <= line["at"] <= logged_until for line in shown["lines"][-3:])


# --- the panel in a real browser -------------------------------------------

def test_the_panel_in_chromium(start, desktop, tmp_path):
    program = start()
    free = free_port()
    with socket.create_server(("127.0.0.1", 0)) as taken:
        taken_port = str(taken.getsockname()[1])
        result = subprocess.run(["node", str(DRIVER), program.url, str(free), taken_port],
                                capture_output=True, text=True, timeout=180,
                                env=dict(os.environ, PANEL_SCREENSHOT=str(tmp_path / "panel.png")))
    assert result.returncode == 0, result.stderr
    panel = json.loads(result.stdout)

    assert re.fullmatch(r"http://127\.0\.0\.1:\d+/", panel["address"]), "the ticket left the address"
    assert panel["first"] == {"badge": "\U0001F534 Stopped", "port": "8899", "portDisabled": False,
                              "action": "\u25B6 Start Server", "empty": True, "lines": []}
    started = panel["started"]
    assert (started["badge"], started["portDisabled"], started["action"]) == (
        "\U0001F7E2 Running", True, "\u23F9 Stop Server")
    time_stamp = r"\[\d{1,2}:\d{2}:\d{2}\s?[AP]M\] "

    def matched(patterns, lines):
        return len(patterns) == len(lines) and all(re.fullmatch(p, line) for p, line in zip(patterns, lines))

    def started_on(port, lines):
        # The service starts after the call has answered: its line and the
        # outcome come in either order (sorted, the outcome is first).
        return matched(["Command: Started", time_stamp + "HTTP Service starting on :" + port], sorted(lines))

    assert started_on(str(free), started["lines"]), started
    stopped = panel["stopped"]
    assert stopped["badge"] == "\U0001F534 Stopped"
    assert stopped["lines"][:2] == started["lines"]
    assert matched([time_stamp + "HTTP Service stopped", "Command: Stopped"], stopped["lines"][2:]), stopped
    # The program kept the panel's state: a reload shows it as it was.
    assert panel["reloaded"] == stopped
    failed = panel["failed"]
    assert failed["badge"] == "\U0001F534 Stopped" and failed["port"] == taken_port
    assert failed["lines"][:4] == stopped["lines"]
    assert started_on(taken_port, failed["lines"][4:6]), failed
    assert re.fullmatch(time_stamp + "ERROR: HTTP Server crashed: listen tcp 127.0.0.1:%s: bind: .*" % taken_port,
                        failed["lines"][6]), failed["lines"]
    assert json.loads((desktop.data / "config.json").read_text())["is_running"] is False


# --- the download history in a real browser ----------------------------------

HISTORY_DRIVER = Path(__file__).with_name("windows_history_driver.cjs")

# Oldest first: the file's name and what ImageMagick draws in it.
HISTORY_PICTURES = [
    ("sunset.jpg", ("-size", "640x480", "gradient:#ff9a3c-#6a2c91")),
    ("tabby cat.png", ("-size", "480x640", "radial-gradient:#f6d365-#8a4f1d")),
    ("beagle.jpg", ("-size", "800x600", "gradient:#3ca55c-#b5ac49")),
    ("gone.jpg", ("-size", "320x240", "gradient:gray-black")),
    ("harbour.png", ("-size", "640x400", "gradient:#2193b0-#6dd5ed")),
]


def record_at_windows_path(port, url, path):
    """Records a download with the service as the extension does, under the
    file's Windows path."""
    record_download(port, url, path.name, wine.windows_path(path))


def test_the_history_in_chromium_with_its_records_thumbnails_search_and_undo(start, desktop, tmp_path):
    port = free_port()
    program = start({"port": str(port), "is_running": True}, "--history")
    assert re.fullmatch(HISTORY_URL, program.url), program.url
    wait_for(lambda: post_answers(port), "the program's service")
    pictures = tmp_path / "Pictures"
    pictures.mkdir()
    for name, spec in HISTORY_PICTURES:
        subprocess.run(["convert", *spec, str(pictures / name)], check=True, timeout=60)
        record_at_windows_path(port, "https://pictures.example/" + urllib.parse.quote(name), pictures / name)
    (pictures / "gone.jpg").unlink()

    shots = tmp_path / "shots"
    shots.mkdir()
    result = subprocess.run(["node", str(HISTORY_DRIVER), program.url, str(len(HISTORY_PICTURES)), "TABBY", "1",
                             "beagle.jpg"], capture_output=True, text=True, timeout=300,
                            env=dict(os.environ, HISTORY_SHOTS=str(shots)))
    assert result.returncode == 0, result.stderr
    shown = json.loads(result.stdout)

    assert re.fullmatch(r"http://127\.0\.0\.1:\d+/history\.html", shown["address"]), "the ticket left the address"
    assert shown["title"] == "Download History"
    newest_first = [name for name, _ in reversed(HISTORY_PICTURES)]
    first = shown["first"]
    assert [record["name"] for record in first["records"]] == newest_first
    assert first["days"] == ["Today"]
    for record in first["records"]:
        # Thumbnails from WIC, at most 256 px; the missing file has none.
        if record["name"] == "gone.jpg":
            assert (record["missing"], record["thumb"]) == (True, None)
        else:
            assert not record["missing"] and 0 < record["thumb"] <= 256, record
    assert first["counts"].startswith("5 records \u00b7 ")
    assert [record["name"] for record in shown["searched"]["records"]] == ["tabby cat.png"]
    assert shown["searched"]["counts"].startswith("1 record \u00b7 1 site")
    assert [record["name"] for record in shown["removed"]["records"]] == [
        name for name in newest_first if name != "beagle.jpg"]
    assert shown["removedMessage"].startswith("Removed 1 record")
    assert shown["restored"]["records"] == first["records"]
    assert (pictures / "beagle.jpg").exists()
    for name in ("grid", "list", "search"):
        assert (shots / ("history-%s.png" % name)).stat().st_size > 0
    shutil.copy(shots / "history-grid.png", tmp_path.parent / "history-windows.png")
    assert "ERROR" not in program.log()


def test_find_moved_files_asks_the_systems_folder_dialog_and_links_the_records_again(start, desktop, tmp_path):
    port = free_port()
    store = tmp_path / "records.db"
    program = start({"port": str(port), "is_running": True, "db_path": wine.windows_path(store)}, "--history")
    wait_for(lambda: post_answers(port), "the program's service")
    pictures = tmp_path / "Pictures"
    pictures.mkdir()
    for name, spec in HISTORY_PICTURES[:3]:
        subprocess.run(["convert", *spec, str(pictures / name)], check=True, timeout=60)
        record_at_windows_path(port, "https://pictures.example/" + urllib.parse.quote(name), pictures / name)
    wait_for(lambda: fingerprinted(store) == 3, "the files fingerprinted")
    # One moved to another folder, one renamed where it was.
    (tmp_path / "Moved").mkdir()
    (pictures / "beagle.jpg").rename(tmp_path / "Moved" / "beagle.jpg")
    (pictures / "sunset.jpg").rename(pictures / "sunset (1).jpg")

    shots = tmp_path / "shots"
    shots.mkdir()
    driver = subprocess.Popen(["node", str(HISTORY_DRIVER), program.url, "3", "--find-moved"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                              env=dict(os.environ, HISTORY_SHOTS=str(shots)))
    try:
        assert driver.stderr.readline() == "asked\n"
        # The shell's own dialog, answered as a person does: the folder's path
        # typed where its name goes.
        [dialog] = wait_for(lambda: desktop.session.run(
            "xdotool", "search", "--onlyvisible", "--name", "^Find Moved Files$").split(), "the folder dialog")
        desktop.screenshot(shots / "dialog.png")
        desktop.session.run("xdotool", "windowactivate", "--sync", dialog)
        desktop.session.run("xdotool", "type", "--delay", "20", wine.windows_path(tmp_path))
        desktop.session.run("xdotool", "key", "Return")
        out, err = driver.communicate(timeout=240)
    finally:
        driver.kill()
    assert driver.returncode == 0, err
    shown = json.loads(out)
    assert shown["outcome"].startswith("Found 2 moved files in "), shown["outcome"]
    assert sorted(record["name"] for record in shown["found"]["records"]) == ["beagle.jpg", "sunset (1).jpg",
                                                                              "tabby cat.png"]
    with sqlite3.connect(store, timeout=30) as db:
        paths = sorted(path for (path,) in db.execute("SELECT filepath FROM download_records"))
    db.close()
    assert paths == sorted(wine.windows_path(path) for path in (
        tmp_path / "Moved" / "beagle.jpg", pictures / "sunset (1).jpg", pictures / "tabby cat.png"))
    assert "ERROR" not in program.log()


def post_answers(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5):
            return True
    except OSError:
        return False


# --- the installer ------------------------------------------------------------

def test_the_installer_round_trip(desktop):
    installer = os.environ.get("VARNELO_INSTALLER")
    if not installer:
        pytest.skip("VARNELO_INSTALLER does not name the installer")
    users = desktop.prefix.appdata.parent.parent
    folder = users / "AppData" / "Local" / "Programs" / "Varnelo Desktop Server"
    programs = users / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs"
    shortcut = programs / "Varnelo Desktop Server.lnk"
    history_shortcut = programs / "Download History.lnk"
    shutil.rmtree(desktop.data, ignore_errors=True)

    # The installer is through when it ends (`wineserver -w` would also wait
    # for the display's own background programs, which stay).
    assert desktop.run(installer, "/S", "/AUTOSTART=1", timeout=120).returncode == 0
    assert sorted(p.name for p in folder.iterdir()) == ["uninstall.exe", "varnelo-desktop-server.exe",
                                                        "varnelo-service.exe", "varnelo-thumbnailer.exe"]
    assert shortcut.is_file()
    assert history_shortcut.is_file()
    # The shortcut's arguments, as the link file holds them (UTF-16).
    assert "--history".encode("utf-16-le") in history_shortcut.read_bytes()
    entry = desktop.reg_values(UNINSTALL_KEY)
    assert entry["DisplayName"] == "Varnelo Desktop Server" and entry["DisplayVersion"] == "3.2.0"
    assert entry["UninstallString"] == '"C:\\users\\%s\\AppData\\Local\\Programs\\Varnelo Desktop Server' \
        '\\uninstall.exe"' % users.name
    installed = "C:\\users\\%s\\AppData\\Local\\Programs\\Varnelo Desktop Server\\varnelo-desktop-server.exe" % \
        users.name
    assert desktop.reg_values(RUN_KEY)["Varnelo Desktop Server"] == '"%s" --hidden' % installed

    # The installed program starts and its service answers.
    port = free_port()
    desktop.data.mkdir(parents=True, exist_ok=True)
    (desktop.data / "config.json").write_text(json.dumps({"port": str(port), "is_running": True}))
    before = len(desktop.urls())
    process = subprocess.Popen(["wine", folder / "varnelo-desktop-server.exe"], cwd=desktop.data,
                               env=desktop.env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)

    def check():
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
            connection.request("GET", "/check?url=x")
            return connection.getresponse().read() == b'{"exists":false,"status":"new"}'
        except OSError:
            return False
    wait_for(check, "the installed program's service")
    wait_for(lambda: len(desktop.urls()) > before, "the installed program's panel")

    # Uninstalling ends it and leaves only the user's data.
    # The uninstaller runs on as a copy of itself, and removes its folder last.
    assert desktop.run(folder / "uninstall.exe", "/S", timeout=120).returncode == 0
    assert process.wait(timeout=30) == 0
    wait_for(lambda: not folder.exists(), "the uninstaller")
    assert not shortcut.exists()
    assert not history_shortcut.exists()
    assert desktop.reg_values(UNINSTALL_KEY) is None
    assert "Varnelo Desktop Server" not in (desktop.reg_values(RUN_KEY) or {})
    assert {"config.json", "varnelodesktopserver.db"} <= {p.name for p in desktop.data.iterdir()}
