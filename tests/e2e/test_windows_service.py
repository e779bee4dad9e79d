"""The Windows build of varnelo-service under Wine, where it differs from the
Linux build or must meet it: one store file shared by both builds, the shell's
"open" and explorer's "/select," observed through stand-ins, Ctrl+C and a
taken port. Runs when VARNELO_SERVICE names the .exe; VARNELO_LINUX_SERVICE
names the Linux build for the shared-store test, VARNELO_WINDOWS_RECORDER the
stand-in program (launch_recorder.exe of the Windows build's tests)."""

import json
import os
import shutil
import socket
import subprocess
import urllib.parse
from pathlib import Path

import pytest

import wine
from service_process import ServiceProcess, check_target, record_body, services, store_rows  # noqa: F401
from service_runner import wait_for

pytestmark = pytest.mark.skipif(not wine.is_windows_build(os.environ.get("VARNELO_SERVICE", "")),
                                reason="VARNELO_SERVICE does not name the Windows build")

PICTURE = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00"
EXTENSION = ".varnelotest"

# Names a Windows user's downloads hold; no "%", which Wine's shell expands.
NAMES = [
    "two  blanks .varnelotest",
    "it's a 'quote'.varnelotest",
    "Котики и собаки.varnelotest",
    "猫の写真 ✓.varnelotest",
    "party 🎉🐱.varnelotest",
]


def recorder():
    path = os.environ.get("VARNELO_WINDOWS_RECORDER")
    if not path:
        pytest.skip("VARNELO_WINDOWS_RECORDER does not name the stand-in program")
    return Path(path)


def reg(*args):
    prefix = wine.prefix()
    subprocess.run(["wine", "reg", *args], env=dict(os.environ, **prefix.env), check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def starts(record):
    """The arguments of each start the recorder saw, in order."""
    found = []
    if record.exists():
        for line in record.read_text("utf-8").splitlines():
            if line == "start":
                found.append([])
            elif found:
                found[-1].append(line)
    return found


@pytest.fixture
def launches(tmp_path):
    """The recorder as the application of EXTENSION files and, first on the
    Windows PATH, as explorer.exe; yields the file it writes to."""
    program = recorder()
    stand_ins = tmp_path / "stand-ins"
    stand_ins.mkdir()
    shutil.copy(program, stand_ins / "explorer.exe")
    reg("add", r"HKLM\Software\Classes\%s" % EXTENSION, "/ve", "/d", "Varnelo.TestFile", "/f")
    reg("add", r"HKLM\Software\Classes\Varnelo.TestFile\shell\open\command", "/ve",
        "/d", '"%s" "%%1"' % wine.windows_path(program), "/f")
    record = tmp_path / "launches.txt"
    yield stand_ins, record
    reg("delete", r"HKLM\Software\Classes\%s" % EXTENSION, "/f")


def test_check_and_record_answer_as_on_linux(services, tmp_path):
    service = services().start()
    picture = tmp_path / "cat.jpg"
    picture.write_bytes(PICTURE)
    url = "https://img.example/a b.jpg?x=1&y=<2>"

    assert service.request("GET", check_target(url)).body == b'{"exists":false,"status":"new"}'
    reply = service.request("POST", "/record", record_body(url, "cat.jpg", service.native(picture)))
    assert (reply.status, reply.body) == (200, b'{"status":"ok"}')
    present = service.request("GET", check_target(url))
    assert present.body == ('{"exists":true,"id":1,"path":%s,"status":"present"}'
                            % json.dumps(service.native(picture))).encode()
    assert present.headers["Content-Type"] == "application/json; charset=utf-8"
    picture.unlink()
    assert service.request("GET", check_target(url)).body == (
        '{"exists":false,"old_path":%s,"status":"missing"}' % json.dumps(service.native(picture))).encode()
    refused = service.request("GET", check_target(url), headers={"Origin": "https://pictures.example"})
    assert (refused.status, refused.body) == (403, b'{"error":"cross_site_request"}')
    service.stop()


def test_one_store_for_both_builds(services, tmp_path):
    linux_binary = os.environ.get("VARNELO_LINUX_SERVICE")
    if not linux_binary:
        pytest.skip("VARNELO_LINUX_SERVICE does not name the Linux build")
    store = tmp_path / "shared.db"
    picture = tmp_path / "Котик.jpg"
    picture.write_bytes(PICTURE)

    windows = services("windows", db_path=store).start()
    windows.record("https://img.example/from-windows/猫.jpg", "猫.jpg", str(picture))
    windows.stop()
    linux = ServiceProcess(linux_binary, tmp_path / "linux", db_path=store).start()
    assert linux.check("https://img.example/from-windows/猫.jpg").json()["status"] == "present"
    linux.record("https://img.example/from-linux/ø.jpg", "ø.jpg", str(picture))
    linux.stop()
    windows = services("windows-again", db_path=store).start()
    assert windows.check("https://img.example/from-linux/ø.jpg").json()["status"] == "present"
    windows.stop()
    rows = store_rows(store)
    assert [row["url"] for row in rows] == ["https://img.example/from-windows/猫.jpg",
                                            "https://img.example/from-linux/ø.jpg"]


def test_open_and_show_reach_the_shell_and_explorer(services, launches, tmp_path):
    stand_ins, record = launches
    pictures = tmp_path / "pictures"
    pictures.mkdir()
    for name in NAMES:
        (pictures / name).write_bytes(PICTURE)
    service = services()
    service.extra_env = {"WINEPATH": wine.windows_path(stand_ins), "VARNELO_RECORDER_OUTPUT": wine.windows_path(record)}
    service.start()

    expected = []
    for name in NAMES:
        path = service.native(pictures / name)
        assert service.request("GET", "/open?path=" + urllib.parse.quote(path)).body == b'{"status":"opened"}'
        expected.append([path])
        assert service.request("GET", "/show?path=" + urllib.parse.quote(path)).body == b'{"status":"shown"}'
        expected.append(["/select,", path])
    # A folder given with a trailing backslash is cleaned before it is shown.
    folder = service.native(pictures) + "\\"
    assert service.request("GET", "/show?path=" + urllib.parse.quote(folder)).body == b'{"status":"shown"}'
    expected.append(["/select,", service.native(pictures)])

    def arguments():
        seen = [start[1:] for start in starts(record)]
        return seen if len(seen) == len(expected) else None
    seen = wait_for(arguments, "every launch to be recorded")
    assert sorted(seen) == sorted(expected)
    service.stop()


def test_ctrl_c_stops_gracefully_and_a_taken_port_ends_with_status_1(services):
    service = services().start()
    service.process.send_signal(wine.STOP_SIGNAL)
    service.assert_stopped_gracefully()

    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    with holder:
        taken = services("taken")
        taken.port = holder.getsockname()[1]
        taken.write_settings({"port": str(taken.port), "is_running": True, "db_path": taken.native(taken.db_path)})
        taken.start(wait=False)
        assert taken.wait_exit() == 1
    assert any(line.startswith("HTTP Server crashed: ") for line in taken.log().errors())


def fingerprint_rows(db_path):
    import sqlite3
    with sqlite3.connect(db_path, timeout=60) as db:
        rows = db.execute("SELECT record_id, filepath, size, lower(hex(hash)), state FROM file_fingerprints"
                          " ORDER BY record_id").fetchall()
    db.close()
    return rows


def test_fingerprints_match_linux_and_relocate_takes_either_case_and_separator(services, tmp_path):
    service = services().start()
    # Letters beyond ASCII, given in the other case below.
    old = tmp_path / "Old Folder Émile Ζώα Загрузки"
    old.mkdir()
    (old / "a.jpg").write_bytes(b"abc")
    (old / "Котик.jpg").write_bytes(PICTURE)
    assert service.record("https://img.example/a", "a.jpg", service.native(old / "a.jpg")).status == 200
    assert service.record("https://img.example/k", "Котик.jpg", service.native(old / "Котик.jpg")).status == 200
    # A network path is never opened: no share is asked, the fingerprint says unavailable.
    unc = "\\\\fileserver.invalid\\share\\x.jpg"
    assert service.record("https://img.example/unc", "x.jpg", unc).status == 200
    rows = wait_for(lambda: (lambda r: r if len(r) == 3 and all(row[4] != 0 for row in r) else None)(
        fingerprint_rows(service.db_path)), "three fingerprints")
    # The digest the Linux build gives for "abc".
    assert rows[0][2:] == (3, "06b05ab6733a618578af5f94892f3950", 1)
    assert rows[1][4] == 1
    assert rows[2][1:] == (unc, 0, "", 3)

    new = tmp_path / "New Folder"
    old.rename(new)
    assert service.check("https://img.example/a").json()["status"] == "missing"  # dropped
    from_words = service.native(old).lower().replace("\\", "/")
    moved = subprocess.run(service.program("records", "relocate", from_words, service.native(new)), env=service.env,
                           cwd=service.work, capture_output=True, timeout=120)
    assert moved.returncode == 0, moved.stderr
    assert moved.stdout.decode().startswith("2 under %s: moved 2 (restored 1 dropped, updated 1 in place)" % from_words)
    for url, name in (("https://img.example/a", "a.jpg"), ("https://img.example/k", "Котик.jpg")):
        assert service.check(url).json()["path"].lower() == service.native(new / name).lower()
    service.stop()
