"""The desktop program's panel window, page and channel, driven for real:
Xvfb, a private session bus, openbox where a window manager takes part, the
real executables (or their test build, whose panel host can run script in the
page)."""

import http.client
import http.server
import json
import os
import re
import signal
import subprocess
import threading
import time

import pytest

from desktop_session import CALL_FROM_PAGE, DesktopProgram
from service_runner import free_port, wait_for

BACKGROUND = (248, 249, 250)


@pytest.fixture
def program(session, probe_binary, tmp_path):
    running = DesktopProgram(probe_binary, session, tmp_path / "program").start()
    yield running
    running.stop()


def texts_of_log_events(program):
    return program.js("return window.seen;")


def listen_to_log_events(program, name="seen"):
    """Opens an event stream of the page's own in the page, as the panel does;
    the texts of its "log" events gather in window.<name>."""
    program.js("""window.%s = [];
        const stream = new EventSource('/events');
        await new Promise(ready => stream.onmessage = message => {
          const event = JSON.parse(message.data);
          if (event.name === 'log') window.%s.push(event.items[0]);
          if (event.name === 'state') ready();
        });""" % (name, name))


# --- The channel ------------------------------------------------------------

REJECTED_CALLS = [
    ("ToggleServer", [True],
     "error parsing arguments: received 1 arguments to method 'main.App.ToggleServer', expected 2"),
    ("GetConfig", [1],
     "error parsing arguments: received 1 arguments to method 'main.App.GetConfig', expected 0"),
    ("LogInfo", ["format alone"],
     "error parsing arguments: received 1 arguments to method 'main.App.LogInfo', expected 2"),
    ("ToggleServer", ["yes", "9000"],
     "error parsing arguments: json: cannot unmarshal string into value of type bool"),
    ("ToggleServer", [True, 9000],
     "error parsing arguments: json: cannot unmarshal number into value of type string"),
]


@pytest.mark.parametrize("operation,args,text", REJECTED_CALLS, ids=[c[2][-40:] for c in REJECTED_CALLS])
def test_calls_with_wrong_arguments_are_rejected_with_a_plain_text(program, operation, args, text):
    assert program.call(operation, *args) == {"rejected": text, "type": "string"}
    # The operation did not run: no settings were written, no service started.
    assert not program.settings_path.exists()
    assert "format alone" not in program.log_path.read_text()


def test_results_are_json_and_null_is_the_empty_value(program):
    # Read in the page: the probe's way out does not keep an object's order.
    assert program.js(CALL_FROM_PAGE + "return Object.keys((await call('main.App.GetConfig', [])).value);") == \
        ["port", "is_running", "db_path"]
    assert program.call("ToggleServer", None, "8899") == {"value": "Stopped"}
    assert json.loads(program.settings_path.read_text())["is_running"] is False
    for operation in ("HideToTray", "ShowMe"):
        assert program.call(operation) == {"value": None}
    assert program.call("LogInfo", "from the page %v and %s", ["a", 1]) == {"value": None}
    assert "[INFO] from the page [a 1] and %!s(MISSING)" in program.log_path.read_text()
    # Nothing but the operations and the panel's messages is there.
    for name in ("startup", "panel.GetState"):
        qualified = name if "." in name else "main.App." + name
        assert program.call(name) == {"rejected": "unknown method '%s'" % qualified, "type": "string"}


def test_concurrent_calls_each_get_their_own_answer(program):
    answers = program.js(CALL_FROM_PAGE + """
        const calls = [];
        for (let i = 0; i < 40; i++) {
          calls.push(i % 2 ? call('main.App.GetConfig', []).then(a => a.value.port)
                           : call('main.App.LogInfo', ['call %v', [i]]).then(a => a.value));
          calls.push(call('main.App.ToggleServer', [i]).then(a => a.rejected));
        }
        return await Promise.all(calls);""")
    for i in range(40):
        assert answers[2 * i] == ("8899" if i % 2 else None)
        assert answers[2 * i + 1].startswith("error parsing arguments: received 1 arguments")


def test_events_reach_every_stream_in_order_and_none_before_the_first_page(program, tmp_path):
    # "App starting up..." was emitted before the first page subscribed.
    listen_to_log_events(program, "seen")
    listen_to_log_events(program, "second")
    port = free_port()
    assert program.call("ToggleServer", True, str(port)) == {"value": "Started"}
    wait_for(lambda: any("HTTP Service starting" in t for t in texts_of_log_events(program)), "the start line")
    # 150 records over one connection: each logs from that connection's task.
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    for i in range(150):
        body = json.dumps({"url": "https://x/%d" % i, "filename": "f", "filepath": "/tmp/f%d" % i})
        connection.request("POST", "/record", body, {"Host": "127.0.0.1", "Content-Type": "application/json"})
        assert connection.getresponse().read() == b'{"status":"ok"}'
    connection.close()
    expected = ["New record: https://x/%d -> /tmp/f%d" % (i, i) for i in range(150)]
    wait_for(lambda: len([t for t in texts_of_log_events(program) if t.startswith("New record")]) == 150,
             "150 record lines in the page")
    seen = texts_of_log_events(program)
    assert [t for t in seen if t.startswith("New record")] == expected
    assert not any("App starting up" in t for t in seen)
    assert program.js("return window.second;") == seen
    program.call("ToggleServer", False, str(port))


def test_the_page_has_no_way_to_another_origin(program):
    requests = []

    class Recorder(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            requests.append(self.path)
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b"<script>window.webkit.messageHandlers.varneloCall.postMessage('{}')</script>")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    elsewhere = "http://127.0.0.1:%d/" % server.server_address[1]
    try:
        program.js("""
            const frame = document.createElement('iframe');
            frame.src = %s + 'frame';
            document.body.appendChild(frame);
            window.opened = window.open(%s + 'window');
            location.href = %s + 'page';""" % ((json.dumps(elsewhere),) * 3))
        time.sleep(1.5)
        assert re.fullmatch(r"http://127\.0\.0\.1:\d+/", program.js("return location.href;"))
        assert program.call("GetConfig")["value"]["port"] == "8899"
        assert requests == []
        # Asking for a path outside the page finds nothing.
        assert program.js("return await fetch('/../../etc/passwd').then(r => r.status, e => 'failed');") == 404
    finally:
        server.shutdown()


# --- The window ---------------------------------------------------------------

def icon_sizes(session, window):
    """The square sizes in the window's _NET_WM_ICON, smallest first."""
    numbers = session.xprop("-id", window, "-f", "_NET_WM_ICON", "32c", " = $0+", "_NET_WM_ICON")
    values = [int(n) for n in numbers.split("=", 1)[1].split(",")]
    sizes = []
    while values:
        width, height = values[0], values[1]
        assert width == height
        sizes.append(width)
        values = values[2 + width * height:]
    return sorted(sizes)


def test_window_options(program, session):
    _, _, width, height = program.geometry()
    assert (width, height) == (600, 500)
    assert session.xprop("-id", program.window, "_NET_WM_NAME") == \
        '_NET_WM_NAME(UTF8_STRING) = "Varnelo Desktop Server"\n'
    # No decorations asked of the window manager, no frame given by it.
    hints = session.xprop("-id", program.window, "_MOTIF_WM_HINTS")
    assert int(hints.split("=")[1].split(",")[2], 0) == 0
    assert "_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0" in session.xprop("-id", program.window, "_NET_FRAME_EXTENTS")
    # Not resizable: the smallest and largest sizes are the size.
    normal_hints = session.xprop("-id", program.window, "WM_NORMAL_HINTS")
    assert "program specified minimum size: 600 by 500" in normal_hints
    assert "program specified maximum size: 600 by 500" in normal_hints
    # Centred on the 1280 x 800 screen.
    left, top, _, _ = program.geometry()
    assert (left, top) == ((1280 - 600) // 2, (800 - 500) // 2)
    # GTK hands the window manager the largest picture of the icon; it scales.
    assert icon_sizes(session, program.window) == [256]
    state = program.window_state()
    assert state[0] == "IsViewable" and not state[1] & {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"}


def test_hide_show_minimise_and_restore(program, session):
    def active():
        return session.run("xdotool", "getactivewindow").strip() == program.window

    listen_to_log_events(program)
    assert program.call("HideToTray") == {"value": None}
    wait_for(lambda: program.window_state()[0] == "IsUnMapped", "the window to leave the screen")
    # Hidden within the grace period, the page runs on and still gets events.
    program.call("LogInfo", "while hidden", [])
    wait_for(lambda: texts_of_log_events(program) == ["while hidden"], "the event in the hidden page")

    program.call("ShowMe")
    wait_for(lambda: program.window_state()[0] == "IsViewable" and active(), "the window in front with focus")

    session.run("xdotool", "windowminimize", program.window)
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" in program.window_state()[1], "the window to be minimised")
    program.call("ShowMe")
    wait_for(lambda: "_NET_WM_STATE_HIDDEN" not in program.window_state()[1] and active(), "the window restored")


@pytest.mark.parametrize("close", ["window manager", "SIGINT"])
def test_a_close_request_hides_and_the_program_lives_on(program, session, close):
    if close == "SIGINT":
        program.process.send_signal(signal.SIGINT)
    else:
        session.run("wmctrl", "-i", "-c", program.window)
    wait_for(lambda: program.window_state()[0] == "IsUnMapped", "the window to hide")
    time.sleep(0.5)
    assert program.process.poll() is None
    program.call("ShowMe")
    wait_for(lambda: program.window_state()[0] == "IsViewable", "the window back")


@pytest.mark.parametrize("signal_number", [signal.SIGTERM, signal.SIGHUP])
def test_the_end_of_the_session_ends_the_program(program, signal_number):
    program.process.send_signal(signal_number)
    assert program.process.wait(timeout=10) == 0


def test_dragging_the_title_bar_moves_the_window_and_its_button_still_clicks(program, session):
    left, top, _, _ = program.geometry()
    x, y = left + 200, top + 25
    # The page tells the shell that the press is in its drag region; the move
    # starts with the first motion after that.
    program.js("window.pressed = new Promise(done => window.addEventListener('mousedown', done, {once: true}));")
    session.run("xdotool", "mousemove", "--sync", str(x), str(y), "mousedown", "1")
    # The host answers messages in order: once it has answered one sent after
    # the press, it has armed the move, and the motions below cannot overtake it.
    program.js("await window.pressed; await window.webkit.messageHandlers.varneloWindow.postMessage('ping');"
               " return null;")
    for step in range(1, 6):
        session.run("xdotool", "mousemove", "--sync", str(x + 20 * step), str(y + 12 * step))
    target = (left + 100, top + 60)

    def followed():
        if program.geometry()[:2] == target:
            return True
        # The window manager takes the move over when it gets to it, and then
        # brings the window after the pointer's next motion: one, while the
        # button is still held.
        session.run("xdotool", "mousemove", "--sync", str(x + 101), str(y + 60))
        session.run("xdotool", "mousemove", "--sync", str(x + 100), str(y + 60))
        return program.geometry()[:2] == target
    wait_for(followed, "the window to follow the pointer")
    session.run("xdotool", "mouseup", "1")
    assert program.geometry()[:2] == target
    # A plain click on the minimise button in the title bar is a click.
    program.click(".minimize-btn")
    wait_for(lambda: program.window_state()[0] == "IsUnMapped", "the minimise button to hide the window")


def test_browser_keys_do_nothing(program, session):
    program.js("window.marker = 'still here';")
    session.run("xdotool", "windowfocus", "--sync", program.window)
    for keys in ("F5", "ctrl+r", "ctrl+shift+r", "ctrl+plus", "ctrl+f", "ctrl+p"):
        session.run("xdotool", "key", keys)
    session.run("xdotool", "click", "--repeat", "3", "5")
    time.sleep(0.5)
    assert program.js("return window.marker;") == "still here"
    assert program.window_state()[0] == "IsViewable"


def test_a_crashed_page_is_loaded_again(program):
    program.js("window.marker = 'old page';")
    [host] = program.host_pids()
    children = subprocess.run(["pgrep", "-P", str(host), "-f", "WebKitWebProcess"],
                              capture_output=True, text=True).stdout.split()
    assert children
    for pid in children:
        os.kill(int(pid), signal.SIGKILL)
    wait_for(lambda: "web process ended unexpectedly; loading it again" in program.log_path.read_text(),
             "the crash to be logged")
    wait_for(lambda: _marker_or_none(program) is None and program._page_ready(), "a working page again")
    assert program.call("GetConfig")["value"]["port"] == "8899"


def _marker_or_none(program):
    try:
        return program.js("return window.marker || null;")
    except Exception:
        return "unreachable"


# --- The program ---------------------------------------------------------------

def test_a_second_launch_shows_the_first_window(program):
    program.call("HideToTray")
    wait_for(lambda: program.window_state()[0] == "IsUnMapped", "the window to hide")
    second = program.launch()
    assert second.wait(timeout=30) == 0
    wait_for(lambda: program.window_state()[0] == "IsViewable", "the first window to come back")
    assert program.process.poll() is None


def test_quit_from_another_launch_ends_the_running_program(program):
    assert program.launch("--quit").wait(timeout=30) == 0
    assert program.process.wait(timeout=10) == 0


def test_without_a_display_the_program_fails_with_one_line(session, desktop_binary, tmp_path):
    runner = DesktopProgram(desktop_binary, session, tmp_path / "nodisplay")
    env = runner.env()
    env["DISPLAY"] = ":987"
    done = subprocess.run([desktop_binary], cwd=runner.workdir, env=env, capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == 1
    lines = done.stderr.strip().splitlines()
    assert lines[-1].endswith(" desktop shell:cannot open display: :987")
    assert not (runner.workdir / "app.log").exists()


def test_where_the_page_has_not_drawn_the_background_colour_shows(program, tmp_path):
    # A page that draws nothing, as before its first paint.
    program.js("document.documentElement.style.background = 'transparent';"
               " document.body.style.visibility = 'hidden';")
    shot = tmp_path / "undrawn.rgb"

    def only_background():
        program.screenshot(shot, "-depth", "8")
        raw = shot.read_bytes()
        return {tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)} == {BACKGROUND}
    wait_for(only_background, "nothing but the background colour")
