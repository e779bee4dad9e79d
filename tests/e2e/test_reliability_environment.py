"""A hostile machine around the service: its port taken by another program,
a settings file that is garbage, of the wrong types or a gigabyte large, and
no way to write the log file. The service fails cleanly where it must and
otherwise starts with what it can and serves."""

import json
import os
import socket

import pytest

from service_process import note
from service_process import services, unprivileged  # noqa: F401  (fixtures)
from wine import linux_only

pytestmark = linux_only("settings and log files arranged through Linux folders, FIFOs and accounts; a taken port is tested for Windows in test_windows_service.py")

DEFAULT_PORT = 8899


def exact_settings(port, is_running, db_path):
    return '{\n  "port": "%s",\n  "is_running": %s,\n  "db_path": "%s",\n  "allowed_origins": []\n}' % (
        port, "true" if is_running else "false", db_path)


@pytest.mark.parametrize("family, address, shown", [
    pytest.param(socket.AF_INET, "127.0.0.1", "127.0.0.1", id="IPv4 loopback"),
    pytest.param(socket.AF_INET6, "::1", "[::1]", id="IPv6 loopback"),
])
def test_port_taken_at_start_then_freed(request, services, family, address, shown):
    service = services()
    holder = socket.socket(family)
    try:
        holder.bind((address, service.port))
    except OSError as error:
        holder.close()
        pytest.skip("cannot take %s port %d here: %s" % (address, service.port, error))
    with holder:
        holder.listen()
        service.start(wait=False)
        status = service.wait_exit()
    failed = service.log().program()
    settings = service.settings_path.read_text()

    service.start()
    answered = service.check("https://img.example/after.jpg")
    service.stop()

    note(request, "Environment", "port taken by another program at start, then freed",
         "exit status 1, the failure logged, \"is_running\" false saved; serves once the port is free")
    assert status == 1
    assert failed[-2:] == ["HTTP Service starting on :%d" % service.port,
                           "HTTP Server crashed: listen tcp %s:%d: bind: address already in use"
                           % (shown, service.port)]
    assert settings == exact_settings(service.port, False, service.db_path)
    assert answered.status == 200
    # Serving is this program's only job: it never writes the settings itself.
    assert service.settings_path.read_text() == settings


class Settings:
    """One kind of settings file: `write(path, port, db_path)` puts it in
    place; the service is expected on `port` ("taken" or the default) with
    the store at `db_path` ("taken" or the default)."""

    def __init__(self, write, port, db_path, readable=True):
        self.write, self.port, self.db_path, self.readable = write, port, db_path, readable


def write_text(text):
    def write(path, port, db_path):
        path.write_bytes(text.replace("PORT", str(port)).replace("DB", str(db_path)).encode("utf-8", "surrogateescape"))
    return write


def write_gigabyte(path, port, db_path):
    with open(path, "wb") as settings:
        settings.write(json.dumps({"port": str(port), "is_running": True, "db_path": str(db_path)}).encode())
        settings.truncate(1 << 30)  # sparse: takes no room on disk


def write_folder(path, port, db_path):
    path.mkdir()


def write_fifo(path, port, db_path):
    os.mkfifo(path)  # nobody ever writes into it


SETTINGS = {
    "garbage": Settings(write_text("\udcff\udcfe\x00 not {{ json"), "default", "default"),
    "cut short": Settings(write_text('{"port": "PORT", "is_running": true, "db_path": "'), "default", "default"),
    "not an object": Settings(write_text('["PORT", true, "DB"]'), "default", "default"),
    "port a number": Settings(write_text('{"port": PORT, "is_running": "yes", "db_path": "DB"}'), "default", "taken"),
    "others of the wrong type": Settings(write_text('{"port": "PORT", "is_running": 1, "db_path": ["DB"]}'),
                                         "taken", "default"),
    "a gigabyte": Settings(write_gigabyte, "default", "default", readable=False),
    "a folder": Settings(write_folder, "default", "default", readable=False),
    "a FIFO": Settings(write_fifo, "default", "default", readable=False),
}


@pytest.mark.parametrize("case", SETTINGS, ids=list(SETTINGS))
def test_bad_settings_files_fall_back_to_defaults(request, services, case):
    settings = SETTINGS[case]
    service = services()
    db_path = service.root / "chosen.db"
    service.settings_path.unlink()
    settings.write(service.settings_path, service.port, db_path)
    before = service.settings_path.stat()
    default_db = service.settings_path.parent / "varnelodesktopserver.db"
    if settings.port == "default":
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", DEFAULT_PORT)) == 0:
                pytest.skip("the default port %d is in use on this machine" % DEFAULT_PORT)
        service.port = DEFAULT_PORT

    service.start()
    answered = service.check("https://img.example/picture.jpg")
    peak_kib = service.status("VmHWM")
    service.stop()
    after = service.settings_path.stat()
    log = service.log().program()

    note(request, "Environment", "bad settings files",
         "started on the defaults for what it could not take; the file left as it was; never read in whole",
         measured="peak memory %d MiB" % (peak_kib // 1024) if settings.write is write_gigabyte else None)
    assert answered.status == 200
    assert "Initializing database at: %s" % (db_path if settings.db_path == "taken" else default_db) in log
    assert ("No config found, creating default at: %s" % service.settings_path in log) == (not settings.readable)
    assert (after.st_size, after.st_mtime_ns) == (before.st_size, before.st_mtime_ns)
    assert peak_kib < 256 * 1024  # a gigabyte file is never read in


def log_name_taken_by_a_folder(services, unprivileged):
    service = services()
    (service.work / "app.log").mkdir()
    return service, "is a directory"


def read_only_working_folder(services, unprivileged):
    root, user = unprivileged
    service = services(root=root, user=user)
    os.chmod(service.work, 0o555)
    return service, "permission denied"


@pytest.mark.parametrize("make_trouble", [log_name_taken_by_a_folder, read_only_working_folder],
                         ids=["app.log a folder", "working folder read-only"])
def test_log_file_that_cannot_be_created(request, services, unprivileged, make_trouble):
    service, reason = make_trouble(services, unprivileged)
    service.start()
    answered = service.check("https://img.example/picture.jpg")
    service.stop()
    stdout = (service.root / "stdout.txt").read_text()
    stderr = (service.root / "stderr.txt").read_text()

    note(request, "Environment", "log file cannot be created",
         "\"Failed to create log file: \" on standard output; served, access lines on standard output, "
         "program lines on standard error; clean stop")
    assert stdout.startswith("Failed to create log file: open %s: %s\n" % (service.log_path, reason))
    assert answered.status == 200
    assert '"/check?url=https%3A%2F%2Fimg.example%2Fpicture.jpg"' in stdout
    assert "[INFO] App starting up..." in stderr
    assert "[INFO] HTTP Service stopped" in stderr
