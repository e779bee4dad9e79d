"""The control panel in the real window: the real page, the real bridge and
the real service behind it, driven with the pointer and the keyboard."""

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

import pytest

from desktop_session import CALL_FROM_PAGE, DesktopProgram
from service_runner import free_port, wait_for


def panel(program):
    return program.js("""return {
        badge: document.querySelector('.status-badge').textContent,
        port: document.querySelector('#port').value,
        portDisabled: document.querySelector('#port').disabled,
        action: document.querySelector('.action-btn').textContent,
        lines: [...document.querySelectorAll('.log-entry')].map(e => e.textContent),
        red: [...document.querySelectorAll('.log-entry.error')].map(e => e.textContent)};""")


def type_port(program, port):
    program.click("#port")
    program.session.run("xdotool", "key", "ctrl+a", "BackSpace")
    program.session.run("xdotool", "type", "--delay", "20", str(port))


def answers_check(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
            connection.sendall(b"GET /check?url=x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            reply = b""
            while chunk := connection.recv(4096):
                reply += chunk
            return reply.endswith(b'{"exists":false,"status":"new"}')
    except OSError:
        return False


def painted(program, path):
    """Takes a screenshot of the window; whether the page shows in it (its
    title bar's colour), not only the window's background."""
    program.screenshot(path)
    raw_path = path.with_suffix(".rgb")
    program.screenshot(raw_path, "-depth", "8")
    raw = raw_path.read_bytes()
    return any(raw[i:i + 3] == bytes((44, 62, 80)) for i in range(0, len(raw), 3))


def lines_with(program, text):
    return [line for line in panel(program)["lines"] if text in line]


def test_start_on_a_typed_port_stop_and_the_next_launch(session, probe_binary, tmp_path):
    stored, typed = free_port(), free_port()
    program = DesktopProgram(probe_binary, session, tmp_path / "program",
                             settings={"port": str(stored), "is_running": False}).start()
    wait_for(lambda: panel(program)["port"] == str(stored), "the stored port in the field")
    assert panel(program)["badge"] == "🔴 Stopped"

    type_port(program, typed)
    program.click(".action-btn")
    wait_for(lambda: "Command: Started" in panel(program)["lines"], "the start's answer")
    wait_for(lambda: answers_check(typed), "the service on the typed port")
    shown = panel(program)
    assert (shown["badge"], shown["portDisabled"], shown["action"]) == ("🟢 Running", True, "⏹ Stop Server")
    wait_for(lambda: lines_with(program, "HTTP Service starting on :%d" % typed), "the service's own line")

    # The one screenshot of the real window that the README shows.
    shot = tmp_path / "control-panel.png"
    wait_for(lambda: painted(program, shot), "the page on the screen")
    shutil.copy(shot, tmp_path.parent / "control-panel.png")

    program.click(".action-btn")
    wait_for(lambda: "Command: Stopped" in panel(program)["lines"], "the stop's answer")
    wait_for(lambda: not answers_check(typed), "the service to stop")
    assert panel(program)["badge"] == "🔴 Stopped"
    program.click(".action-btn")
    wait_for(lambda: answers_check(typed), "the service again")
    program.stop()

    # The next launch shows the typed port, and the service runs at once.
    program = DesktopProgram(probe_binary, session, tmp_path / "program").start()
    wait_for(lambda: panel(program)["port"] == str(typed) and panel(program)["badge"] == "🟢 Running",
             "the saved settings in the page")
    wait_for(lambda: answers_check(typed), "the service at launch")
    program.stop()


def test_a_port_another_program_holds_ends_stopped_with_the_application_lines(session, probe_binary, tmp_path):
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen()
    taken = holder.getsockname()[1]
    program = DesktopProgram(probe_binary, session, tmp_path / "program").start()
    try:
        type_port(program, taken)
        program.click(".action-btn")
        wait_for(lambda: lines_with(program, "HTTP Server crashed"), "the failure line")
        wait_for(lambda: panel(program)["badge"] == "🔴 Stopped", "the page to show the stop")
        shown = panel(program)
        assert "Command: Started" in shown["lines"]
        assert lines_with(program, "HTTP Service starting on :%d" % taken)
        failure = lines_with(program, "HTTP Server crashed")[0]
        assert "] ERROR: HTTP Server crashed: listen tcp" in failure
        # Marked by "ERROR: ", not by the page's "[ERROR]": not a red line.
        assert failure not in shown["red"]
        assert not shown["portDisabled"] and shown["action"] == "▶ Start Server"
    finally:
        program.stop()
        holder.close()


def test_a_url_with_line_breaks_stays_one_line_in_the_log_and_the_panel(session, probe_binary, tmp_path):
    port = free_port()
    picture = tmp_path / "cat.jpg"
    picture.write_bytes(b"\xff\xd8\xff")
    program = DesktopProgram(probe_binary, session, tmp_path / "program",
                             settings={"port": str(port), "is_running": True}).start()
    wait_for(lambda: answers_check(port), "the service")
    program.program_lines()
    forged = "https://img.example/a.jpg\r\n2026/12/16 22:00:00 app.cpp:1: [ERROR] fake line\x1b[31m"
    body = json.dumps({"url": forged, "filename": "cat.jpg", "filepath": str(picture)}).encode()
    with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
        connection.sendall(b"POST /record HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        assert connection.recv(4096).endswith(b'{"status":"ok"}')

    escaped = "https://img.example/a.jpg\\r\\n2026/12/16 22:00:00 app.cpp:1: [ERROR] fake line\\x1b[31m"
    wait_for(lambda: lines_with(program, "New record:"), "the record's line in the panel")
    shown = lines_with(program, "fake line")
    assert len(shown) == 1 and shown[0].endswith("] New record: %s -> %s" % (escaped, picture))
    assert [(line.tag, line.message) for line in program.program_lines() if "fake line" in line.message] == [
        ("INFO", "New record: %s -> %s" % (escaped, picture))]
    assert "\n2026/12/16 22:00:00 app.cpp:1: [ERROR] fake line" not in program.log_path.read_text("utf-8")
    program.stop()


# --- The panel's window as a process of its own -----------------------------

GRACE_SECONDS = 10  # PanelHostProcess::kGraceSeconds
TIME_STAMP = r"\[\d{1,2}:\d{2}:\d{2}(\s?[AP]M)?\] "


def running(pid):
    """Whether the process runs: not gone, and not ended but not yet reaped."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def post_record(port, index, path="/tmp/f"):
    body = json.dumps({"url": "https://img.example/%d" % index, "filename": "f", "filepath": path}).encode()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(b"POST /record HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                           b"Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        reply = b""
        while chunk := connection.recv(4096):
            reply += chunk
        return reply.endswith(b'{"status":"ok"}')


def test_a_hidden_panel_is_released_and_comes_back_as_the_user_left_it(session, probe_binary, tmp_path):
    typed = free_port()
    program = DesktopProgram(probe_binary, session, tmp_path / "program").start()
    type_port(program, typed)
    program.click(".action-btn")
    wait_for(lambda: answers_check(typed), "the service on the typed port")
    program.js(CALL_FROM_PAGE + "for (let i = 0; i < 205; i++) await call('main.App.LogInfo', ['page line %v', [i]]);")
    program.call("ToggleServer", "yes", str(typed))  # refused: a red line
    wait_for(lambda: len(panel(program)["red"]) == 1, "the red line")
    before = panel(program)
    assert len(before["lines"]) == 201 and before["lines"][0].endswith("] page line [5]")

    hosts = program.panel_processes()
    assert len(hosts) >= 3  # the host and its web engine's processes
    program.click(".minimize-btn")
    wait_for(lambda: program.window_state()[0] == "IsUnMapped", "the window to hide")
    time.sleep(GRACE_SECONDS)
    wait_for(lambda: not any(running(pid) for pid in hosts), "the panel's processes to end")
    assert program.host_pids() == []
    for index in range(3):
        assert post_record(typed, index)  # logged while no page is open

    program.launch().wait(timeout=30)  # a second launch shows the panel
    program.wait_shown()
    shown = panel(program)
    assert (shown["port"], shown["badge"]) == (str(typed), "🟢 Running")
    # Three log lines in, the three oldest out, as on a page that never went.
    assert shown["lines"][:-3] == before["lines"][3:]
    for index, line in enumerate(shown["lines"][-3:]):
        assert re.fullmatch(TIME_STAMP + "New record: https://img.example/%d -> /tmp/f" % index, line), line
    assert shown["red"] == before["red"]

    program.click(".clear-btn")
    assert post_record(typed, 3)
    wait_for(lambda: len(panel(program)["lines"]) == 1, "the one line after Clear")
    program.stop()


def test_a_killed_host_loses_no_record_and_the_next_open_shows_the_panel(session, probe_binary, tmp_path):
    port = free_port()
    program = DesktopProgram(probe_binary, session, tmp_path / "program",
                             settings={"port": str(port), "is_running": True}).start()
    wait_for(lambda: answers_check(port), "the service")
    answered = []
    posting = True

    def keep_recording():
        while posting:
            answered.append(post_record(port, len(answered)))

    poster = threading.Thread(target=keep_recording)
    poster.start()
    try:
        wait_for(lambda: len(answered) >= 50, "records being posted")
        [host] = program.host_pids()
        os.kill(host, signal.SIGKILL)
        wait_for(lambda: "The control panel's window ended unexpectedly (killed by signal 9)"
                 in program.log_path.read_text(), "the host's end in the log")
        count = len(answered)
        wait_for(lambda: len(answered) >= count + 50, "records after the host's end")
    finally:
        posting = False
        poster.join(timeout=30)
    assert all(answered) and program.process.poll() is None
    database = program.config_home / "VarneloDesktopServer" / "varnelodesktopserver.db"
    with sqlite3.connect(database) as store:
        assert store.execute("SELECT COUNT(*) FROM download_records").fetchone()[0] == len(answered)

    program.launch().wait(timeout=30)
    program.wait_shown()
    assert panel(program)["badge"] == "🟢 Running"
    program.stop()


def test_nothing_but_the_host_the_program_started_reaches_the_panel(session, probe_binary, tmp_path):
    program = DesktopProgram(probe_binary, session, tmp_path / "program").start()
    origin = program.js("return location.origin;")
    panel_port = int(origin.rsplit(":", 1)[1])

    # Another local process, even one that names the panel's own origin.
    for request in (b"GET / HTTP/1.1\r\n", b"GET /events HTTP/1.1\r\n",
                    b"POST /call HTTP/1.1\r\nContent-Length: 2\r\nOrigin: %s\r\n" % origin.encode()):
        with socket.create_connection(("127.0.0.1", panel_port), timeout=10) as connection:
            connection.sendall(request + b"Host: 127.0.0.1:%d\r\nConnection: close\r\n\r\n{}" % panel_port)
            assert connection.recv(4096).startswith(b"HTTP/1.1 403 "), request

    # A second host started by hand: with no channel it does not start; with
    # one of its own but no ticket, the panel refuses its page.
    host = os.path.join(os.path.dirname(probe_binary), "varnelo-panel-host-probe")
    alone = subprocess.run([host], env=program.env(), capture_output=True, text=True, timeout=30)
    assert alone.returncode == 1 and "no channel to the program" in alone.stderr
    ours, theirs = socket.socketpair()
    intruder_probe = tmp_path / "intruder.sock"
    env = dict(program.env(), VARNELO_PROBE_SOCKET=str(intruder_probe))
    # Descriptor 3 is kept open through the start, as the program hands it.
    intruder = subprocess.Popen([host], env=env, pass_fds=(theirs.fileno(), 3),
                                preexec_fn=lambda: os.dup2(theirs.fileno(), 3))
    theirs.close()
    try:
        ours.sendall(("open %s/\n" % origin).encode())
        intruder_page = DesktopProgram(probe_binary, session, tmp_path / "intruder")
        intruder_page.probe_socket = intruder_probe
        def shown_text():
            try:
                return intruder_page.js("return document.body.innerText;")
            except OSError:
                return None
        wait_for(lambda: shown_text() == "403 Forbidden", "the refusal in the hand-started host")
        assert "Forbidden" in intruder_page.js(
            "return await fetch('/call', {method: 'POST', body: '{}'}).then(r => r.statusText);")
    finally:
        ours.close()
        intruder.wait(timeout=30)  # the channel's end ends it
    program.stop()


@pytest.mark.parametrize("ending", [signal.SIGKILL, signal.SIGTERM])
def test_the_panels_processes_end_with_the_program_however_it_ends(session, probe_binary, tmp_path, ending):
    program = DesktopProgram(probe_binary, session, tmp_path / "program").start()
    panel_processes = program.panel_processes()
    assert len(panel_processes) >= 3
    program.process.send_signal(ending)
    program.process.wait(timeout=30)
    wait_for(lambda: not any(running(pid) for pid in panel_processes), "the panel's processes to end", limit=5)
