"""The control panel in the real window: the real page, the real bridge and
the real service behind it, driven with the pointer and the keyboard."""

import json
import shutil
import socket
import time

import pytest

from desktop_session import DesktopProgram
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
