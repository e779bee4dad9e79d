#!/usr/bin/env python3
"""Measures the desktop program under Xvfb with a private session bus: the
start from exec to the page on the screen, page call round trips, a burst of
"log" events from one thread, and the memory of the program with its web
processes. Prints Markdown for bench/RESULTS.md.

Usage: bench/desktop_bench.py [build folder]   (default: build-bench)
The build folder must hold tests/desktop/varnelo-desktop-probe, the program's
test build that can run script in its page (cmake --build <dir> --target
varnelo-desktop-probe).
"""

import os
import statistics
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from desktop_session import DesktopProgram, DesktopSession  # noqa: E402
from service_runner import child_pids, wait_for  # noqa: E402

TITLE_BAR = bytes((44, 62, 80))
LAUNCHES = 10
ROUND_TRIPS = 1000
BURST = 1000


def page_on_screen(program, shot):
    program.screenshot(shot, "-depth", "8")
    raw = shot.read_bytes()
    return any(raw[i:i + 3] == TITLE_BAR for i in range(0, len(raw), 3))


def start_times(session, binary, root):
    """Seconds from exec to the window shown, to the page ready for calls,
    and to the page on the screen; a fresh profile each time."""
    shown, ready, painted = [], [], []
    for launch in range(LAUNCHES):
        program = DesktopProgram(binary, session, root / ("launch%d" % launch))
        began = time.monotonic()
        program.process = program.launch()
        program.window = wait_for(program._shown_window, "the window")
        shown.append(time.monotonic() - began)
        wait_for(lambda: program.probe_socket.exists() and program._page_ready(), "the page")
        ready.append(time.monotonic() - began)
        wait_for(lambda: page_on_screen(program, root / "shot.rgb"), "the page on the screen")
        painted.append(time.monotonic() - began)
        program.stop()
    return shown, ready, painted


def call_round_trips(program):
    """Milliseconds from GetConfig's call in the page until its promise
    resolved, one figure per ten calls in a row (the page's clock has a
    coarse resolution)."""
    return program.js("""
        const times = [];
        for (let i = 0; i < %d; i++) {
          const began = performance.now();
          for (let j = 0; j < 10; j++) await window.varnelo.main.App.GetConfig();
          times.push((performance.now() - began) / 10);
        }
        return times;""" % (ROUND_TRIPS // 10))


def burst(program):
    """Milliseconds from the first of BURST "log" events emitted by one thread
    until the page's listener had the last, and whether all came in order."""
    program.js("""window.burst = [];
        window.varneloRuntime.on('log', t => { if (/^burst \\d+$/.test(t)) window.burst.push([t, Date.now()]); });""")
    began = time.time() * 1000
    program.js("return await window.varnelo.main.App.LogInfo('burst start', []);")
    program.emit_burst(BURST)
    wait_for(lambda: program.js("return window.burst.length;") >= BURST, "the burst in the page")
    seen = program.js("return window.burst;")
    in_order = [text for text, _ in seen] == ["burst %d" % i for i in range(BURST)]
    return seen[-1][1] - seen[0][1], seen[-1][1] - began, in_order


def memory(program):
    """Resident and proportional set sizes (MiB) of the program and its children."""
    pids = [program.process.pid] + child_pids(program.process.pid)
    rows = []
    for pid in pids:
        status = Path("/proc/%d/status" % pid).read_text()
        name = status.split("\n", 1)[0].split(":", 1)[1].strip()
        rss = int(next(l for l in status.splitlines() if l.startswith("VmRSS")).split()[1]) / 1024
        rollup = Path("/proc/%d/smaps_rollup" % pid).read_text()
        pss = int(next(l for l in rollup.splitlines() if l.startswith("Pss:")).split()[1]) / 1024
        rows.append((name, rss, pss))
    return rows


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build-bench")
    binary = str(build / "tests" / "desktop" / "varnelo-desktop-probe")
    root = Path(tempfile.mkdtemp(prefix="varnelo-desktop-bench."))
    session = DesktopSession(root / "session", window_manager=True)
    try:
        session.start()
        load = os.getloadavg()[0]
        shown, ready, painted = start_times(session, binary, root)
        program = DesktopProgram(binary, session, root / "steady").start()
        wait_for(lambda: page_on_screen(program, root / "shot.rgb"), "the page on the screen")
        trips = call_round_trips(program)
        spread, total, in_order = burst(program)
        time.sleep(1)
        rows = memory(program)
        program.stop()
    finally:
        session.stop()

    ms = lambda seconds: "%.0f ms" % (seconds * 1000)
    print("Load average before the run: %.2f (2 cores)\n" % load)
    print("| Figure | Measured | Target |")
    print("|---|---|---|")
    print("| Exec to window shown, median / max of %d | %s / %s | |" % (LAUNCHES, ms(statistics.median(shown)), ms(max(shown))))
    print("| Exec to page ready for calls, median / max | %s / %s | |" % (ms(statistics.median(ready)), ms(max(ready))))
    print("| Exec to page on the screen, median / max | %s / %s | < 1 s |" % (ms(statistics.median(painted)), ms(max(painted))))
    print("| GetConfig round trip from the page, p50 / p99 of %d (per ten in a row) | %.2f ms / %.2f ms | p50 < 2 ms |" % (ROUND_TRIPS, percentile(trips, 0.5), percentile(trips, 0.99)))
    print("| %d \"log\" events from one thread: first to last delivered / request to last | %d ms / %d ms, %s | < 1 s, complete, in order |" % (
        BURST, spread, total, "complete and in order" if in_order else "NOT IN ORDER"))
    print()
    print("| Process | VmRSS MiB | PSS MiB |")
    print("|---|---|---|")
    for name, rss, pss in rows:
        print("| %s | %.1f | %.1f |" % (name, rss, pss))
    print("| all | %.1f | %.1f |" % (sum(r[1] for r in rows), sum(r[2] for r in rows)))


if __name__ == "__main__":
    main()
