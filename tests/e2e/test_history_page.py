"""The download history's page with its data, for real: the program's own
service takes the records (real image files made here), the history's window
shows them, and the page is driven with the pointer, the keyboard and script
over the probe's socket. Open and Show reach a recorder (every image's default
application) and a fake file manager on the session bus; records come from
the service, from `varnelo-service records import` and from SQLite directly;
thumbnails come from the real worker."""

import datetime
import http.client
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import threading
import time
import types
import urllib.parse
from pathlib import Path

import pytest

from desktop_fixtures import (FAKE_FILE_MANAGER, FAKE_FOLDER_PORTAL, RECORDER, SYSTEM_MIME_DATABASE, JsonLines,
                              desktop_exec)
from desktop_session import DesktopProgram
from service_process import fingerprinted, record_download, url_key
from service_runner import free_port, wait_for
from status_notifier_watcher import StubWatcher
from test_history_window import History
from test_tray import TrayHost

SERVICE = os.environ.get("VARNELO_SERVICE", "")
HISTORY_TITLE = "Download History"
# The page's "changed" event comes within a second of a change; a couple of
# seconds more is the page's own refresh on a busy machine.
LIVE_LIMIT = 5.0
SINCE, UNTIL = ".hx-dates input:first-of-type", ".hx-dates input:last-of-type"

# What the page shows, read off its DOM: the rows in the order they stand on
# the screen (headings and records), and for each record shown its name,
# site, whether it is marked missing, and its thumbnail (null: none asked for
# or it failed; 0: not loaded yet; else its natural width).
SHOWN = """
  const rows = [...document.querySelectorAll('.hx-row')]
    .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top);
  const order = [];
  for (const row of rows) {
    if (row.classList.contains('heading')) order.push('# ' + row.textContent);
    for (const cell of row.querySelectorAll('.hx-record[data-id]')) order.push(Number(cell.dataset.id));
  }
  const records = {};
  for (const cell of document.querySelectorAll('.hx-record[data-id]')) {
    const image = cell.querySelector('.hx-thumb img');
    const badge = cell.querySelector('.hx-badge');
    const copies = cell.querySelector('.hx-copies');
    records[cell.dataset.id] = {
      name: cell.querySelector('.hx-name').textContent,
      site: cell.querySelector('.hx-site-name').textContent,
      missing: cell.classList.contains('missing'),
      badge: getComputedStyle(badge).display === 'none' ? null : badge.textContent,
      copies: copies && getComputedStyle(copies).display !== 'none' ? [copies.textContent, copies.title] : null,
      thumb: image ? (image.complete ? image.naturalWidth : 0) : null,
      selected: cell.classList.contains('selected'),
    };
  }
  const empty = document.querySelector('.hx-empty');
  const message = document.querySelector('.hx-message');
  return {
    order, records,
    counts: document.querySelector('.hx-counts').textContent,
    empty: empty.hidden ? null : empty.textContent,
    message: message.hidden ? null : {kind: message.className.replace('hx-message', '').trim(),
                                      text: message.querySelector('.hx-message-text').textContent},
  };
"""

# Whether the images the style sheet gives the placeholder and the search
# field load in this page, under its own content policy.
ICONS_LOADED = """
  const loads = (url) => new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image.naturalWidth > 0);
    image.onerror = () => resolve(false);
    image.src = url;
  });
  const loaded = {};
  for (const selector of ['.hx-thumb', '.hx-search']) {
    const url = /url\\("?([^")]*)"?\\)/.exec(getComputedStyle(document.querySelector(selector)).backgroundImage);
    loaded[selector] = url !== null && await loads(url[1]);
  }
  return loaded;
"""

# Declares thumbnail(id, token): the status of the page's own request for a
# record's thumbnail, and how long it took.
THUMBNAIL_FROM_PAGE = """
  const pageToken = document.querySelector('meta[name="page-token"]').content;
  const thumbnail = async (id, token = pageToken) => {
    const started = performance.now();
    const response = await fetch('/history/thumbnail?id=' + id + '&token=' + encodeURIComponent(token),
                                 {cache: 'no-store'});
    const bytes = new Uint8Array(await response.arrayBuffer());
    return {status: response.status, type: response.headers.get('Content-Type'),
            png: bytes.length > 8 && bytes[1] === 0x50 && bytes[2] === 0x4e && bytes[3] === 0x47,
            ms: performance.now() - started};
  };
"""


# --- the desktop around the program -----------------------------------------

def machine_data_without_applications(folder: Path):
    """A data folder for XDG_DATA_DIRS with everything the machine shares
    (MIME database, schemas, icons, fonts) but none of its applications, so
    that the recorder is the only program that can open a file."""
    folder.mkdir(parents=True)
    for entry in Path("/usr/share").iterdir():
        if entry.name != "applications":
            (folder / entry.name).symlink_to(entry)


class HistoryProgram(DesktopProgram):
    """The program with its service on a port of the test's own, its store in
    the test's folder, and a recorder as every image's and folder's default
    application."""

    def __init__(self, binary, session, root: Path):
        self.port = free_port()
        self.db_path = root / "records.db"
        super().__init__(binary, session, root, settings={
            "port": str(self.port), "is_running": True, "db_path": str(self.db_path)})
        self.launches = JsonLines(root / "launches.jsonl")
        applications = root / "data" / "applications"
        applications.mkdir(parents=True)
        (applications / "varnelo-recorder.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=%s\n"
            "MimeType=image/jpeg;image/png;inode/directory;\n"
            % desktop_exec(sys.executable, RECORDER, self.launches.path))
        (self.config_home / "mimeapps.list").write_text(
            "[Default Applications]\nimage/jpeg=varnelo-recorder.desktop\n"
            "image/png=varnelo-recorder.desktop\ninode/directory=varnelo-recorder.desktop\n")
        self.shared = root / "shared"
        machine_data_without_applications(self.shared)
        self.extra_env = {}

    def env(self):
        return dict(super().env(), XDG_DATA_DIRS=str(self.shared), **self.extra_env)

    def record(self, url, path):
        """Posts a download to the program's service, as the extension does."""
        record_download(self.port, url, os.path.basename(path), str(path))

    def check(self, url="https://nothing.example/"):
        """The service's /check answer's status, or None when it gave none."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        try:
            connection.request("GET", "/check?url=" + urllib.parse.quote(url, safe=""))
            reply = connection.getresponse()
            reply.read()
            return reply.status
        except OSError:
            return None
        finally:
            connection.close()

    def answers_check(self):
        return self.check() == 200

    def records_command(self, *args):
        """`varnelo-service records ARGS` with the program's settings, so on its store."""
        return subprocess.run([SERVICE, "records", *args], env=self.env(), cwd=self.workdir,
                              capture_output=True, text=True, timeout=60)

    def stored(self):
        """The records in the store, by id: their file paths."""
        with sqlite3.connect(self.db_path, timeout=30) as db:
            rows = dict(db.execute("SELECT id, filepath FROM download_records"))
        db.close()
        return rows

    def ids_by_name(self):
        with sqlite3.connect(self.db_path, timeout=30) as db:
            rows = {filename: id for id, filename in db.execute("SELECT id, filename FROM download_records")}
        db.close()
        return rows


class HistoryPage(History):
    """The history's window and the page in it, read and driven."""

    def shown(self):
        return self.probe.js(SHOWN)

    def wait_shown(self, condition, what, limit=60.0):
        """Waits until what the page shows meets `condition`; gives it."""
        last = []

        def met():
            last[:] = [self.shown()]
            return last[0] if condition(last[0]) else None
        try:
            return wait_for(met, what, limit)
        except AssertionError as failure:
            raise AssertionError("%s; the page shows %s" % (failure, json.dumps(last[0]))) from None

    def records(self, shown):
        """The ids of the records in the order the page shows them."""
        return [item for item in shown["order"] if isinstance(item, int)]

    def point_at(self, selector):
        """Moves the pointer onto an element. xdotool's --sync waits for the
        pointer to move, some 15 s when it is already there."""
        x, y = self.probe.element_centre(selector)
        where = self.session.run("xdotool", "getmouselocation", "--shell")
        if "X=%d\nY=%d\n" % (x, y) not in where:
            self.session.run("xdotool", "mousemove", "--sync", str(x), str(y))

    def click(self, selector, times=1):
        """Clicks of the pointer, each held as long as a person holds it (the
        web view takes no notice of a press and release within one instant)."""
        self.point_at(selector)
        for _ in range(times):
            self.session.run("xdotool", "mousedown", "1")
            time.sleep(0.1 if times == 1 else 0.05)
            self.session.run("xdotool", "mouseup", "1")
            time.sleep(0.05)

    def button(self, label):
        """A selector for the footer's or header's button labelled `label`."""
        index = {"Open": 1, "Show in folder": 2, "Copy URL": 3, "Remove": 4}[label]
        return ".hx-actions button:nth-child(%d)" % index

    def select(self, record_id):
        self.click("#record-%d" % record_id)
        wait_for(lambda: self.shown()["records"][str(record_id)]["selected"], "the record selected")

    def token(self):
        """The token of the page's load, or None while it loads."""
        try:
            return self.probe.js("return document.readyState === 'complete' &&"
                                 " document.querySelector('meta[name=\"page-token\"]').content;")
        except Exception:
            return None

    def type_search(self, text):
        self.click(".hx-search")
        self.session.run("xdotool", "key", "ctrl+a", "BackSpace")
        if text:
            self.session.run("xdotool", "type", "--delay", "30", text)

    def set_field(self, selector, value):
        """Sets a filter's field as the user's choice does: its value, then "change"."""
        self.probe.js("const field = document.querySelector(%s); field.value = %s;"
                      " field.dispatchEvent(new Event('change')); return field.value;"
                      % (json.dumps(selector), json.dumps(value)))

    def screenshot(self, path):
        time.sleep(0.3)  # the last frame on the screen, not only in the page
        self.probe.screenshot(path)


# --- fixtures -----------------------------------------------------------------

@pytest.fixture
def watcher(session, tmp_path):
    stub = StubWatcher(session, tmp_path).start()
    yield stub
    stub.stop()


@pytest.fixture
def file_manager(session, tmp_path):
    """A fake org.freedesktop.FileManager1 on the session's bus; its calls."""
    ready, calls = tmp_path / "file-manager.json", JsonLines(tmp_path / "shown.jsonl")
    process = subprocess.Popen([sys.executable, str(FAKE_FILE_MANAGER), str(ready), "--calls", str(calls.path)],
                               env=session.env(), stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(lambda: ready.exists() or process.poll() is not None, "the fake file manager")
    assert process.poll() is None, "the fake file manager ended"
    yield calls
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=30)


@pytest.fixture
def program(session, watcher, probe_binary, tmp_path):
    if not os.access(SERVICE, os.X_OK):
        pytest.skip("VARNELO_SERVICE does not name the varnelo-service binary")
    if not (SYSTEM_MIME_DATABASE / "mime.cache").exists():
        pytest.fail("the shared MIME database (shared-mime-info) is not installed")
    started = HistoryProgram(probe_binary, session, tmp_path / "program")
    yield started
    started.stop()


def make_image(path: Path, *spec):
    """An image made by ImageMagick: `spec` is what it draws, e.g.
    ("-size", "640x480", "gradient:red-blue")."""
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["convert", *spec, str(path)], check=True, timeout=60)
    return path


# The pictures of the tests, oldest first: name, folder, URL, what is drawn.
PICTURES = [
    ("sunset.jpg", "cats", "https://cdn.cats.example/2024/sunset.jpg",
     ("-size", "640x480", "gradient:#ff9a3c-#6a2c91")),
    ("tabby cat (1).png", "cats & dogs", "https://cdn.cats.example/2024/tabby.png",
     ("-size", "480x640", "radial-gradient:#f6d365-#8a4f1d")),
    ("beagle.jpg", "dogs", "https://dogs.example/breeds/beagle.jpg",
     ("-size", "800x600", "gradient:#3ca55c-#b5ac49")),
    ("gone.jpg", "dogs", "https://dogs.example/breeds/gone.jpg",
     ("-size", "320x240", "gradient:gray-black")),
    ("harbour.png", "boats", "https://boats.example/harbour.png",
     ("-size", "640x400", "gradient:#2193b0-#6dd5ed")),
    ("checks.png", "boats", "https://boats.example/sails/checks.png",
     ("-size", "400x400", "pattern:checkerboard", "-fill", "#1e3c72", "-tint", "80")),
]


class Downloads:
    """The test's downloads: real files, recorded with the program's service."""

    def __init__(self, program: HistoryProgram, folder: Path):
        self.program = program
        self.folder = folder
        self.paths = {}

    def add(self, name, subfolder, url, spec):
        path = make_image(self.folder / subfolder / name, *spec)
        self.program.record(url, path)
        self.paths[name] = path
        return path

    def files(self):
        """Every file under the downloads' folder, with its size."""
        return {path: path.stat().st_size for path in self.folder.rglob("*") if path.is_file()}


@pytest.fixture
def downloads(program, tmp_path):
    return Downloads(program, tmp_path / "Pictures")


def open_with_pictures(program, downloads, how="--history"):
    """Starts the program, records the pictures (gone.jpg deleted after), and
    opens the history; gives the page, once it shows them all, and the
    records' ids by name."""
    program.process = program.launch(how)
    wait_for(program.answers_check, "the program's service")
    for picture in PICTURES:
        downloads.add(*picture)
    downloads.paths.pop("gone.jpg").unlink()
    page = HistoryPage(program)
    page.wait_open()
    ids = program.ids_by_name()
    # All of them, before anything is clicked: a refresh would move them.
    page.wait_shown(all_shown([ids[name] for name, *_ in reversed(PICTURES)]), "every record")
    return page, ids


def all_shown(ids):
    """The condition that the page shows these records, in this order, each
    with a loaded thumbnail unless it is missing, and the missing ones marked."""
    def met(shown):
        if [item for item in shown["order"] if isinstance(item, int)] != ids:
            return False
        records = [shown["records"][str(id)] for id in ids]
        return all(record["thumb"] or record["missing"] for record in records)
    return met


# --- the records, their order, thumbnails and missing files ------------------

def test_the_tray_opens_the_records_newest_first_under_today_with_thumbnails_and_the_missing_one_marked(
        session, program, downloads, tmp_path):
    program.start()
    wait_for(program.answers_check, "the program's service")
    for picture in PICTURES:
        downloads.add(*picture)
    downloads.paths.pop("gone.jpg").unlink()
    ids = program.ids_by_name()
    newest_first = [ids[name] for name, *_ in reversed(PICTURES)]

    tray = TrayHost(session)
    tray.click(tray.item(), HISTORY_TITLE)
    page = HistoryPage(program)
    page.wait_open()
    shown = page.wait_shown(all_shown(newest_first), "the records with their thumbnails")

    assert shown["order"] == ["# Today"] + newest_first
    gone = shown["records"][str(ids["gone.jpg"])]
    assert (gone["missing"], gone["badge"], gone["thumb"]) == (True, "File missing", None)
    for name, _, url, _ in PICTURES:
        record = shown["records"][str(ids[name])]
        assert (record["name"], record["site"]) == (name, urllib.parse.urlsplit(url).hostname)
        if name != "gone.jpg":
            assert not record["missing"] and record["badge"] is None
            assert 0 < record["thumb"] <= 256
    assert shown["counts"] == "6 records \u00b7 3 sites \u00b7 1 file missing"
    assert shown["message"] is None
    # The placeholder picture and the search field's icon are the page's own
    # images (data: URLs in its style sheet): the page's policy lets them load.
    assert page.probe.js(ICONS_LOADED) == {".hx-thumb": True, ".hx-search": True}
    page.screenshot(tmp_path / "history-grid.png")
    shutil.copy(tmp_path / "history-grid.png", tmp_path.parent / "history-linux.png")

    # The same as a list, kept for the next opening.
    page.click(".hx-modes button:nth-child(2)")
    shown = page.wait_shown(lambda s: page.probe.js("return document.querySelector('.hx-content.list') !== null;")
                            and all_shown(newest_first)(s), "the list")
    assert shown["order"] == ["# Today"] + newest_first
    page.screenshot(tmp_path / "history-list.png")
    page.close()
    tray.click(tray.item(), HISTORY_TITLE)
    page.wait_open()
    assert page.probe.js("return document.querySelector('.hx-scroller').dataset.mode;") == "list"
    assert not (tmp_path / "Pictures" / "dogs" / "gone.jpg").exists()


def test_search_as_you_type_the_site_filter_and_dates(program, downloads, tmp_path):
    page, ids = open_with_pictures(program, downloads)
    newest_first = [ids[name] for name, *_ in reversed(PICTURES)]

    def shows(expected, what):
        return page.wait_shown(lambda s: page.records(s) == expected and s["empty"] is None, what)

    # A part of a file name, in other letters' case, typed as a person does.
    page.type_search("TABBY")
    shown = shows([ids["tabby cat (1).png"]], "the search by file name")
    assert shown["counts"].startswith("1 record \u00b7 1 site")
    page.screenshot(tmp_path / "history-search.png")
    # A part of a site: every record of it.
    page.type_search("cats.ex")
    shows([ids["tabby cat (1).png"], ids["sunset.jpg"]], "the search by site")
    # A part of a folder.
    page.type_search("cats & d")
    shows([ids["tabby cat (1).png"]], "the search by folder")
    page.type_search("no such thing")
    shown = page.wait_shown(lambda s: s["empty"] is not None, "nothing found")
    assert (page.records(shown), shown["empty"]) == ([], "Nothing in the history matches.")
    page.type_search("")
    shows(newest_first, "everything again")

    # The site filter: the sites by count, then only the records of the one chosen.
    options = wait_for(lambda: page.probe.js(
        "const o = [...document.querySelectorAll('.hx-site option')].map(o => [o.value, o.textContent]);"
        " return o.length > 1 ? o : null;"), "the sites")
    assert options[0] == ["", "All sites"]
    assert sorted(options[1:]) == [["boats.example", "boats.example (2)"],
                                   ["cdn.cats.example", "cdn.cats.example (2)"],
                                   ["dogs.example", "dogs.example (2)"]]
    page.set_field(".hx-site", "dogs.example")
    shows([ids["gone.jpg"], ids["beagle.jpg"]], "the site filter")
    # With a search on top: both must hold.
    page.type_search("beag")
    shows([ids["beagle.jpg"]], "the site filter and the search")
    page.type_search("sunset")
    page.wait_shown(lambda s: s["empty"] == "Nothing in the history matches.", "the search outside the site")
    page.type_search("")
    page.set_field(".hx-site", "")
    shows(newest_first, "all sites again")

    # A date range that holds today, and one that holds none of them.
    today = datetime.date.today().isoformat()
    page.set_field(SINCE, today)
    page.set_field(UNTIL, today)
    shows(newest_first, "today's range")
    page.set_field(SINCE, "2001-01-01")
    page.set_field(UNTIL, "2001-12-31")
    shown = page.wait_shown(lambda s: s["empty"] is not None, "the empty range")
    assert (page.records(shown), shown["empty"]) == ([], "Nothing in the history matches.")
    assert shown["counts"].startswith("0 records \u00b7 0 sites")
    assert shown["message"] is None


# --- Open, Show in folder ------------------------------------------------------

def test_open_and_show_hand_the_records_path_to_the_desktop_and_failures_show_in_the_window(
        program, downloads, file_manager, tmp_path):
    page, ids = open_with_pictures(program, downloads)
    tabby = downloads.paths["tabby cat (1).png"]

    page.select(ids["tabby cat (1).png"])
    page.click(page.button("Open"))
    assert program.launches.next("the default application")["argv"] == [str(tabby)]
    page.click(page.button("Show in folder"))
    uris, startup_id = file_manager.next("the file manager")
    assert [urllib.parse.unquote(urllib.parse.urlsplit(uri).path) for uri in uris] == [str(tabby)]
    assert page.shown()["message"] is None

    # A double click opens too.
    sunset = "#record-%d" % ids["sunset.jpg"]
    page.click(sunset, times=2)
    assert program.launches.next("the double click's launch")["argv"] == [str(downloads.paths["sunset.jpg"])]

    # The file is gone: told in the window, nothing started.
    page.select(ids["gone.jpg"])
    page.click(page.button("Open"))
    shown = page.wait_shown(lambda s: s["message"] is not None, "the failure")
    assert shown["message"] == {"kind": "error", "text": "Could not open the file: the file is no longer there"}
    page.click(".hx-message .hx-dismiss")

    # A file no application takes: the desktop's own reason.
    unknown = tmp_path / "Pictures" / "data.bin"
    unknown.write_bytes(bytes(range(256)) * 4)
    program.record("https://files.example/data.bin", unknown)
    unknown_id = program.ids_by_name()["data.bin"]
    page.wait_shown(lambda s: str(unknown_id) in s["records"], "the new record")
    page.select(unknown_id)
    page.click(page.button("Open"))
    shown = page.wait_shown(lambda s: s["message"] is not None, "the launch's failure")
    assert shown["message"]["kind"] == "error"
    assert shown["message"]["text"].startswith("Could not open the file: ")
    assert len(shown["message"]["text"]) > len("Could not open the file: ")

    # Nothing else was started meanwhile: the next launch is the next one recorded.
    page.select(ids["beagle.jpg"])
    page.click(page.button("Open"))
    assert program.launches.next("the beagle's launch")["argv"] == [str(downloads.paths["beagle.jpg"])]


def test_show_without_a_file_manager_opens_the_folder(program, downloads):
    page, ids = open_with_pictures(program, downloads)
    page.select(ids["harbour.png"])
    page.click(page.button("Show in folder"))
    assert program.launches.next("the folder opened")["argv"] == [str(downloads.paths["harbour.png"].parent)]


# --- Remove, Undo, Remove missing -------------------------------------------

def found_by_command(program):
    """The URLs `varnelo-service records find` lists."""
    result = program.records_command("find", "--json")
    assert result.returncode == 0, result.stderr
    return {json.loads(line)["url"] for line in result.stdout.splitlines()}


def test_remove_and_undo_and_remove_missing_touch_the_records_only(program, downloads, tmp_path):
    page, ids = open_with_pictures(program, downloads)
    newest_first = [ids[name] for name, *_ in reversed(PICTURES)]
    files = downloads.files()
    urls = {url for _, _, url, _ in PICTURES}
    assert found_by_command(program) == urls

    beagle = ids["beagle.jpg"]
    page.select(beagle)
    page.click(page.button("Remove"))
    without = [id for id in newest_first if id != beagle]
    shown = page.wait_shown(lambda s: page.records(s) == without, "the record gone from the list")
    assert shown["message"]["kind"] == "undo"
    assert beagle not in program.stored()
    assert found_by_command(program) == urls - {"https://dogs.example/breeds/beagle.jpg"}
    assert downloads.files() == files

    page.click(".hx-undo")
    page.wait_shown(lambda s: page.records(s) == newest_first, "the record back")
    assert program.stored()[beagle] == str(downloads.paths["beagle.jpg"])
    assert found_by_command(program) == urls

    # Remove missing: asked first; Cancel keeps everything.
    page.click(".hx-remove-missing")
    question = wait_for(lambda: page.probe.js(
        "const d = document.querySelector('.hx-dialog'); return d.open ? d.querySelector('.hx-question').textContent : null;"),
        "the question")
    assert question == "Remove 1 record whose file is gone?"
    page.screenshot(tmp_path / "history-remove-missing.png")
    page.click(".hx-dialog-buttons button:first-child")
    wait_for(lambda: page.probe.js("return !document.querySelector('.hx-dialog').open;"), "the dialog closed")
    assert len(program.stored()) == len(PICTURES)

    page.click(".hx-remove-missing")
    wait_for(lambda: page.probe.js("return document.querySelector('.hx-dialog').open;"), "the question again")
    page.click(".hx-dialog .danger")
    kept = [id for id in newest_first if id != ids["gone.jpg"]]
    shown = page.wait_shown(lambda s: page.records(s) == kept and s["message"] is not None, "the missing one gone")
    assert shown["message"]["kind"] == "info"
    assert set(program.stored()) == set(kept)
    assert found_by_command(program) == urls - {"https://dogs.example/breeds/gone.jpg"}
    assert downloads.files() == files

    # Nothing left to remove: said so, nothing asked.
    page.click(".hx-remove-missing")
    shown = page.wait_shown(lambda s: s["message"] is not None and "No records" in s["message"]["text"],
                            "the answer that nothing is missing")
    assert not page.probe.js("return document.querySelector('.hx-dialog').open;")
    assert downloads.files() == files


# --- moved files ----------------------------------------------------------------

@pytest.fixture
def folder_portal(session, program, tmp_path):
    """The system's folder dialog, as the desktop portal a GTK program uses
    with GTK_USE_PORTAL=1, answered by the test: it answers with the folder
    written to `answer`, or cancels when that is empty. Its calls."""
    ready, calls, answer = tmp_path / "portal.json", JsonLines(tmp_path / "portal.jsonl"), tmp_path / "answer"
    process = subprocess.Popen([sys.executable, str(FAKE_FOLDER_PORTAL), str(ready), str(calls.path), str(answer)],
                               env=session.env(), stdin=subprocess.DEVNULL)
    wait_for(lambda: ready.exists() or process.poll() is not None, "the fake portal")
    assert process.poll() is None, "the fake portal ended"
    program.extra_env["GTK_USE_PORTAL"] = "1"
    yield types.SimpleNamespace(calls=calls, answer=answer)
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=30)


MOVED_STRIP = """
  const strip = document.querySelector('.hx-moved');
  return strip.hidden ? null : strip.querySelector('.hx-moved-text').textContent;
"""


def test_find_moved_files_links_moved_renamed_and_dropped_records_from_the_folder_chosen(
        program, downloads, folder_portal, tmp_path):
    page, ids = open_with_pictures(program, downloads)
    wait_for(lambda: fingerprinted(program.db_path) >= len(PICTURES) - 1, "every present file fingerprinted")
    # The dogs' folder moves away, and the extension's check drops its
    # record; a boat is renamed where it is.
    moved = tmp_path / "Moved"
    moved.mkdir()
    shutil.move(str(downloads.folder / "dogs"), str(moved / "dogs"))
    assert program.check("https://dogs.example/breeds/beagle.jpg") == 200
    assert ids["beagle.jpg"] not in program.stored()
    renamed = downloads.folder / "boats" / "harbour (old).png"
    downloads.paths["harbour.png"].rename(renamed)

    # Cancelled: nothing happens, the strip does not stay.
    page.click(".hx-find-moved")
    asked = folder_portal.calls.next("the folder dialog")
    assert (asked["title"], asked["directory"]) == ("Find Moved Files", True)
    assert asked["parent"].startswith("x11:"), "the dialog stands over the history's window"
    wait_for(lambda: page.probe.js(MOVED_STRIP) is None and
             not page.probe.js("return document.querySelector('.hx-find-moved').disabled;"), "the search not run")

    folder_portal.answer.write_text(str(tmp_path))
    page.click(".hx-find-moved")
    said = wait_for(lambda: (page.probe.js(MOVED_STRIP) or "").startswith("Found") and page.probe.js(MOVED_STRIP),
                    "the search's outcome")
    # gone.jpg may have been hashed before it was deleted, and is then still missing.
    assert said.startswith("Found 2 moved files in %s." % tmp_path)
    assert folder_portal.calls.next("the second dialog")["directory"]
    assert program.stored()[ids["beagle.jpg"]] == str(moved / "dogs" / "beagle.jpg")
    assert program.stored()[ids["harbour.png"]] == str(renamed)
    # Every file on screen asked about again: the ones found unmarked, the
    # one still gone marked again.
    def linked_again(shown):
        names = {record["name"]: record for record in shown["records"].values()}
        return ("harbour (old).png" in names and "beagle.jpg" in names and not names["beagle.jpg"]["missing"]
                and not names["harbour (old).png"]["missing"] and names["gone.jpg"]["missing"])
    page.wait_shown(linked_again, "the records linked again, and the gone one marked again")
    page.screenshot(tmp_path / "history-moved-files.png")

# --- the same file saved twice -------------------------------------------------

def test_one_file_saved_under_two_urls_is_marked_on_both_as_soon_as_the_service_has_hashed_them(
        program, downloads, tmp_path):
    page, ids = open_with_pictures(program, downloads)
    sunset = downloads.paths["sunset.jpg"]
    again = sunset.parent.parent / "elsewhere" / "sunset again.jpg"
    again.parent.mkdir()
    shutil.copyfile(sunset, again)
    program.record("https://mirror.example/sunset.jpg", again)
    ids = program.ids_by_name()
    twins = {ids["sunset.jpg"], ids["sunset again.jpg"]}
    newest_first = [ids["sunset again.jpg"]] + [ids[name] for name, *_ in reversed(PICTURES)]
    page.wait_shown(all_shown(newest_first), "the second save")
    # The marks come once the service has hashed the copy, while the window is open.
    mark = ["\u00d72", "The same image is saved 1 more time in the history"]
    shown = page.wait_shown(lambda s: all(s["records"].get(str(id), {}).get("copies") == mark for id in twins),
                            "the mark on both records of the one file")
    assert {id for id, record in shown["records"].items() if record["copies"]} == {str(id) for id in twins}
    page.screenshot(tmp_path / "history-copies-grid.png")

    page.click(".hx-modes button:nth-child(2)")
    shown = page.wait_shown(lambda s: page.probe.js("return document.querySelector('.hx-content.list') !== null;")
                            and all((s["records"].get(str(id), {}).get("copies") or [None])[0] == "Duplicate (1 more)"
                                    for id in twins), "the list's mark")
    page.screenshot(tmp_path / "history-copies-list.png")

    # What `records duplicates` finds is what the window marks.
    done = program.records_command("duplicates", "--json")
    assert done.returncode == 0, done.stderr
    groups = [json.loads(line) for line in done.stdout.splitlines()]
    assert [sorted(record["id"] for record in group["records"]) for group in groups] == [sorted(twins)]


# --- records written while the window is open --------------------------------

def local_now():
    """Now as the service stores it: local time, its fraction and offset."""
    return datetime.datetime.now().astimezone().isoformat(sep=" ")


def test_records_written_while_the_window_is_open_appear_at_the_top(program, downloads, tmp_path):
    page, ids = open_with_pictures(program, downloads)
    newest_first = [ids[name] for name, *_ in reversed(PICTURES)]

    def arrives(name, before):
        def met(shown):
            records = page.records(shown)
            return records[1:] == before and shown["records"][str(records[0])]["name"] == name
        shown = page.wait_shown(met, "%s at the top" % name, limit=LIVE_LIMIT)
        return page.records(shown)

    # Through the program's own service.
    downloads.add("posted.png", "new", "https://new.example/posted.png", ("-size", "300x200", "gradient:red-yellow"))
    shown = arrives("posted.png", newest_first)

    # Another process, the records command, while the program holds the store.
    imported = make_image(tmp_path / "Pictures" / "new" / "imported.jpg", "-size", "300x200", "gradient:blue-white")
    lines = tmp_path / "import.jsonl"
    lines.write_text(json.dumps({"url": "https://other.example/imported.jpg", "filename": "imported.jpg",
                                 "filepath": str(imported), "created_at": local_now()}) + "\n")
    result = program.records_command("import", str(lines))
    assert (result.returncode, result.stdout) == (0, "added 1, updated 0, unchanged 0, rejected 0\n"), result.stderr
    shown = arrives("imported.jpg", shown)

    # An older program (or the extension's) writing SQLite directly.
    direct = make_image(tmp_path / "Pictures" / "new" / "direct.png", "-size", "300x200", "gradient:green-black")
    url = "https://other.example/direct.png"
    with sqlite3.connect(program.db_path, timeout=30) as db:
        db.execute("INSERT INTO download_records (url, url_md5, filename, filepath, created_at)"
                   " VALUES (?, ?, ?, ?, ?)", (url, url_key(url), "direct.png", str(direct), local_now()))
    db.close()
    shown = arrives("direct.png", shown)

    # Each with its thumbnail, and the sites' list knows the new ones.
    page.wait_shown(lambda s: all(s["records"][str(id)]["thumb"] for id in shown[:3]), "the new thumbnails")
    wait_for(lambda: page.probe.js(
        "return [...document.querySelectorAll('.hx-site option')].some(o => o.value === 'other.example');"),
        "the new site in the filter")



# --- thumbnails of what is no picture ----------------------------------------

def thumbnailer_pids(program):
    return [int(pid) for pid in subprocess.run(
        ["pgrep", "-P", str(program.process.pid), "-f", "varnelo-thumbnailer"],
        capture_output=True, text=True).stdout.split()]


def test_thumbnails_of_bad_files_are_placeholders_and_a_killed_worker_costs_one(program, downloads, tmp_path):
    page, ids = open_with_pictures(program, downloads)
    bad = tmp_path / "Pictures" / "bad"
    bad.mkdir()
    os.mkfifo(bad / "fifo.jpg")
    (bad / "folder.jpg").mkdir()
    # A JPEG's first marker, then what no decoder can read (a JPEG cut short
    # or with a damaged stretch still decodes, grey where the damage is).
    (bad / "corrupt.jpg").write_bytes(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00" + bytes(range(256)) * 8)
    (bad / "loop-a.jpg").symlink_to(bad / "loop-b.jpg")
    (bad / "loop-b.jpg").symlink_to(bad / "loop-a.jpg")
    names = ["fifo.jpg", "folder.jpg", "corrupt.jpg", "loop-a.jpg"]
    for name in names:
        program.record("https://bad.example/" + name, bad / name)
    stored = program.ids_by_name()

    # The service is asked all the while: it must answer every time.
    answers, stop = [], threading.Event()

    def ask():
        while not stop.is_set():
            answers.append(program.check())
            time.sleep(0.05)
    asker = threading.Thread(target=ask)
    asker.start()
    try:
        results = page.probe.js(THUMBNAIL_FROM_PAGE + "return await Promise.all(%s.map((id) => thumbnail(id)));"
                                % json.dumps([stored[name] for name in names]))
        again = page.probe.js(THUMBNAIL_FROM_PAGE + "return await thumbnail(%d);" % stored["corrupt.jpg"])
        sunset = page.probe.js(THUMBNAIL_FROM_PAGE + "return await thumbnail(%d);" % ids["sunset.jpg"])
    finally:
        stop.set()
        asker.join()
    for name, result in zip(names + ["corrupt.jpg again"], results + [again]):
        assert result["status"] == 404, (name, result)
        # Refused from what the file is, not after the worker's time ran out.
        assert result["ms"] < 2000, (name, result)
    assert (sunset["status"], sunset["type"], sunset["png"]) == (200, "image/png", True)
    assert answers and set(answers) == {200}, answers
    # None of them counts as missing: only a file that is not there does.
    checked = page.probe.js(
        "const token = document.querySelector('meta[name=\"page-token\"]').content;"
        " const r = await fetch('/history/call', {method: 'POST', headers: {'Content-Type': 'application/json',"
        " 'X-Page-Token': token}, body: JSON.stringify({id: 1, name: 'history.Check', args: [%s]})});"
        " return (await r.json()).result;" % json.dumps([stored[name] for name in names]))
    assert checked == {"missing": []}
    # The page shows them with the placeholder and goes on.
    shown = page.wait_shown(lambda s: all(str(stored[n]) in s["records"] for n in names), "the bad records")
    for name in names:
        assert shown["records"][str(stored[name])]["thumb"] in (None, 0), name
    assert program.answers_check() and program.process.poll() is None

    # The worker killed while it works: at most the one it was on is lost.
    big = [make_image(tmp_path / "Pictures" / "big" / "big0.png", "-size", "4000x3000", "gradient:red-blue")]
    for index in range(1, 8):
        big.append(big[0].with_name("big%d.png" % index))
        shutil.copy(big[0], big[-1])
    for index, path in enumerate(big):
        program.record("https://big.example/%d.png" % index, path)
    stored = program.ids_by_name()
    big_ids = [stored[path.name] for path in big]
    cache = program.root / "cache" / "thumbnails" / "large"
    before = len(list(cache.iterdir()))
    page.probe.js(THUMBNAIL_FROM_PAGE + "window.bigThumbnails = Promise.all(%s.map((id) => thumbnail(id)));"
                  " return true;" % json.dumps(big_ids))
    # Once the first of them is made, the worker is on the next.
    wait_for(lambda: len(list(cache.iterdir())) > before, "the first big thumbnail")
    [worker] = thumbnailer_pids(program)
    os.kill(worker, signal.SIGKILL)
    results = page.probe.js("return await window.bigThumbnails;")
    statuses = [result["status"] for result in results]
    assert statuses.count(404) <= 1 and statuses.count(200) >= len(big) - 1, statuses
    after = page.probe.js(THUMBNAIL_FROM_PAGE + "return await thumbnail(%d);" % ids["harbour.png"])
    assert (after["status"], after["png"]) == (200, True)
    assert thumbnailer_pids(program) and worker not in thumbnailer_pids(program)
    assert program.answers_check() and program.process.poll() is None


# --- the page's token ---------------------------------------------------------

def test_the_pages_requests_without_its_token_are_refused_even_with_the_cookie(program, downloads):
    page, ids = open_with_pictures(program, downloads)
    answers = page.probe.js(THUMBNAIL_FROM_PAGE + """
      const body = JSON.stringify({id: 1, name: 'history.Summary', args: [{text: '', site: null, since: null, until: null}]});
      const call = async (headers) => {
        const response = await fetch('/history/call', {method: 'POST', body,
                                     headers: {'Content-Type': 'application/json', ...headers}});
        return [response.status, response.status === 200 ? (await response.json()).result : await response.text()];
      };
      const status = async (target) => (await fetch(target, {cache: 'no-store'})).status;
      const other = pageToken.slice(0, -1) + (pageToken.endsWith('0') ? '1' : '0');
      return {
        token: pageToken,
        without: await call({}),
        empty: await call({'X-Page-Token': ''}),
        other: await call({'X-Page-Token': other}),
        own: await call({'X-Page-Token': pageToken}),
        thumbnailWithout: await status('/history/thumbnail?id=%(id)d'),
        thumbnailOther: (await thumbnail(%(id)d, other)).status,
        thumbnailOwn: (await thumbnail(%(id)d)).status,
        eventsWithout: await status('/history/events'),
        eventsOther: await status('/history/events?token=' + other),
        panelCall: (await fetch('/call', {method: 'POST', headers: {'Content-Type': 'application/json'},
          body: JSON.stringify({id: 2, name: 'main.App.GetConfig', args: []})})).status,
      };""" % {"id": ids["sunset.jpg"]})
    assert len(answers["token"]) >= 32 and answers["token"] != "__PAGE_TOKEN__"
    assert answers["without"] == answers["empty"] == answers["other"] == [403, "403 Forbidden"]
    assert answers["own"] == [200, {"records": len(PICTURES), "sites": 3}]
    assert (answers["thumbnailWithout"], answers["thumbnailOther"], answers["thumbnailOwn"]) == (403, 403, 200)
    assert (answers["eventsWithout"], answers["eventsOther"]) == (403, 403)
    assert answers["panelCall"] == 200, "the cookie is the panel's: the door lets the page in"

    # Another load of the page gets a token of its own.
    page.probe.js("location.reload(); return true;")
    token = wait_for(lambda: page.token() not in (None, False, answers["token"]) and page.token(),
                     "the page loaded again")
    assert len(token) == len(answers["token"])
