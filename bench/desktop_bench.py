#!/usr/bin/env python3
"""Measures the desktop program under Xvfb with a private session bus and
openbox: its memory with the panel shown and released (and started hidden as
the display's first GTK program), next to the headless service and a bare GTK
tray process; the time from a request to show the panel to the page's first
frame with its state, with the panel's host ended and within its grace period;
and GetConfig's round trip from the page. Prints Markdown for
bench/RESULTS.md.

Usage: bench/desktop_bench.py [build folder]   (default: build-bench)
The build folder must hold tests/desktop/varnelo-desktop-probe and
varnelo-panel-host-probe (the program's test build, whose panel host can run
script in its page) and src/varnelo-service.
"""

import math
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from desktop_session import CALL_FROM_PAGE, DesktopProgram, DesktopSession  # noqa: E402
from service_runner import VarneloService, child_pids, free_port, wait_for  # noqa: E402

SETTLE = 5  # seconds a process is left alone before its memory is read
ROUNDS = 10
CALLS = 1000

# In the page: a promise of the epoch ms of the first frame after the document
# next becomes visible.
VISIBLE_AGAIN = """
    window.visibleAgain = new Promise(stamp => {
      const seen = () => {
        if (document.visibilityState !== 'visible') return;
        document.removeEventListener('visibilitychange', seen);
        requestAnimationFrame(() => stamp(performance.timeOrigin + performance.now()));
      };
      document.addEventListener('visibilitychange', seen);
    });"""

STATE_SHOWN = ("return performance.timeOrigin"
               " + performance.getEntriesByName('varnelo-state-shown')[0].startTime;")


def descendants(pid):
    return [pid] + [below for child in child_pids(pid) for below in descendants(child)]


def memory(pid):
    """(name, PSS MiB, anonymous PSS MiB) of `pid` and of every process under it."""
    rows = []
    for process in descendants(pid):
        name = Path(Path("/proc/%d/cmdline" % process).read_bytes().split(b"\0")[0].decode()).name
        fields = {}
        for line in Path("/proc/%d/smaps_rollup" % process).read_text().splitlines()[1:]:
            key, value = line.split(":")
            fields[key] = int(value.split()[0]) / 1024
        rows.append((name, fields["Pss"], fields["Pss_Anon"]))
    return rows


def settled_memory(pid):
    time.sleep(SETTLE)
    return memory(pid), os.getloadavg()[0]


def show(program):
    """Asks for the panel as a second launch of the program does; the epoch
    ms at which it asked."""
    requested = time.time() * 1000
    assert program.launch().wait(timeout=30) == 0
    return requested


def release(program):
    """Hides the panel and waits until its host and the host's children ended."""
    panel = program.panel_processes()
    program.call("HideToTray")
    wait_for(lambda: not any(Path("/proc/%d" % pid).exists() for pid in panel), "the panel's processes to end")


def warm_shows(program):
    """Ms from the request to the first frame of the page shown again, the
    host still running."""
    times = []
    for _ in range(ROUNDS):
        program.js(VISIBLE_AGAIN)
        program.call("HideToTray")
        wait_for(lambda: program.js("return document.visibilityState;") == "hidden", "the page to be hidden")
        requested = show(program)
        times.append(program.js("return await window.visibleAgain;") - requested)
    return times


def cold_shows(program):
    """Ms from the request to the first frame of a new host's page with the
    program's state; the panel released before each and after the last."""
    times = []
    for _ in range(ROUNDS):
        requested = show(program)
        program.wait_shown()
        times.append(program.js(STATE_SHOWN) - requested)
        release(program)
    return times


def call_round_trips(program):
    """Ms of each GetConfig call over POST /call, timed in the page (whose
    clock reads whole ms)."""
    return program.js(CALL_FROM_PAGE + """
        const times = [];
        for (let i = 0; i < %d; i++) {
          const began = performance.now();
          await call('main.App.GetConfig', []);
          times.push(Math.round(performance.now() - began));
        }
        return times;""" % CALLS)


def bare_tray(session, root):
    binary = root / "bare-tray"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gtk+-3.0", "ayatana-appindicator3-0.1"],
                           capture_output=True, text=True, check=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", str(binary), str(REPO / "bench" / "bare_tray.c"), *flags], check=True)
    return subprocess.Popen([str(binary)], env=session.env(), stdin=subprocess.DEVNULL)


def headless_service(build, root):
    root.mkdir()
    service = VarneloService(str(build / "src" / "varnelo-service"), root, {
        "PATH": os.environ["PATH"], "HOME": str(root), "XDG_CONFIG_HOME": str(root / "config")})
    service.start()
    try:
        return settled_memory(service.process.pid)
    finally:
        service.stop()


def percentile(values, fraction):
    """Nearest rank."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(fraction * len(ordered)) - 1)]


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else REPO / "build-bench").resolve()
    binary = str(build / "tests" / "desktop" / "varnelo-desktop-probe")
    settings = {"port": str(free_port()), "is_running": True}
    root = Path(tempfile.mkdtemp(prefix="varnelo-desktop-bench."))
    session = DesktopSession(root / "session", window_manager=True)
    figures = {}
    try:
        session.start()
        began_load = os.getloadavg()
        # The first GTK 3 program on a display probes its GL visuals (loading
        # Mesa) and leaves them on the root window for the programs after it.
        first = DesktopProgram(binary, session, root / "first", settings=settings)
        first.process = first.launch("--hidden")
        figures["first"] = settled_memory(first.process.pid)
        first.stop()

        tray = bare_tray(session, root)
        program = DesktopProgram(binary, session, root / "program", settings=settings).start()
        try:
            figures["shown"] = settled_memory(program.process.pid)
            figures["calls"] = call_round_trips(program), os.getloadavg()[0]
            figures["warm"] = warm_shows(program), os.getloadavg()[0]
            release(program)
            figures["hidden"] = settled_memory(program.process.pid)
            figures["tray"] = memory(tray.pid), os.getloadavg()[0]
            figures["cold"] = cold_shows(program), os.getloadavg()[0]
            figures["cycled"] = settled_memory(program.process.pid)
        finally:
            program.stop()
            tray.terminate()
            tray.wait(timeout=30)
    finally:
        session.stop()
    figures["service"] = headless_service(build, root / "service")
    report(began_load, figures)


def report(began_load, figures):
    total = lambda rows: (sum(r[1] for r in rows), sum(r[2] for r in rows))

    def verdict(*parts):
        """PASS or FALL SHORT; for a target of two parts, the word for each."""
        words = ["PASS" if ok else "FALL SHORT" for _, ok in parts]
        if len(set(words)) == 1:
            return words[0]
        return ", ".join("%s %s" % (name, word) for (name, _), word in zip(parts, words))

    print("Load average before the run: %.2f / %.2f / %.2f (2 cores)\n" % began_load)
    print("| Figure | Measured | Target | Verdict | Load (1 min) |")
    print("|---|---|---|---|---|")

    def memory_row(what, key, target="", pss_limit=None, anon_limit=None):
        rows, load = figures[key]
        pss, anon = total(rows)
        limits = (("PSS", pss, pss_limit), ("anonymous", anon, anon_limit))
        parts = [(name, value < limit) for name, value, limit in limits if limit is not None]
        ok = verdict(*parts) if parts else ""
        processes = "1 process" if len(rows) == 1 else "%d processes" % len(rows)
        print("| %s (%s): PSS / anonymous PSS | %.1f / %.1f MiB | %s | %s | %.2f |" % (
            what, processes, pss, anon, target, ok, load))

    memory_row("Panel shown, page loaded", "shown", "< 150 MB PSS", 150)
    memory_row("Panel hidden, host ended (%d s after the grace period)" % SETTLE, "hidden",
               "< 50 MB PSS, < 25 MB anonymous", 50, 25)
    memory_row("Panel hidden again after %d more show / release rounds" % ROUNDS, "cycled",
               "< 50 MB PSS, < 25 MB anonymous", 50, 25)
    memory_row("Started with --hidden as the display's first GTK 3 program", "first",
               "< 50 MB PSS, < 25 MB anonymous", 50, 25)
    memory_row("Bare GTK 3 + Ayatana tray (bench/bare_tray.c)", "tray")
    memory_row("varnelo-service headless, serving", "service")

    cold, load = figures["cold"]
    print("| Request to the first frame with the state, host ended: median / p95 of %d | %.0f / %.0f ms "
          "| median < 500 ms, p95 < 1 s | %s | %.2f |" % (
              ROUNDS, statistics.median(cold), percentile(cold, 0.95),
              verdict(("median", statistics.median(cold) < 500), ("p95", percentile(cold, 0.95) < 1000)), load))
    warm, load = figures["warm"]
    print("| Request to the first frame shown again, within the grace period: median / p95 of %d "
          "| %.0f / %.0f ms | < 50 ms | %s | %.2f |" % (
              ROUNDS, statistics.median(warm), percentile(warm, 0.95),
              verdict(("median", statistics.median(warm) < 50), ("p95", percentile(warm, 0.95) < 50)), load))
    calls, load = figures["calls"]
    # The page's clock reads whole ms, so the median is judged by the mean:
    # round trips spread to the slow side, which keeps the median below it.
    print("| GetConfig over POST /call from the page: p50 / p99 (whole ms) / mean of %d | %d / %d / %.2f ms "
          "| p50 < 2 ms (judged on the mean) | %s | %.2f |" % (
              CALLS, percentile(calls, 0.5), percentile(calls, 0.99), statistics.fmean(calls),
              verdict(("mean", statistics.fmean(calls) < 2)), load))

    print("\n| Process | Shown: PSS / anonymous MiB | Hidden: PSS / anonymous MiB |")
    print("|---|---|---|")
    hidden = {name: (pss, anon) for name, pss, anon in figures["hidden"][0]}
    for name, pss, anon in figures["shown"][0]:
        after = "%.1f / %.1f" % hidden[name] if name in hidden else "ended"
        print("| %s | %.1f / %.1f | %s |" % (name, pss, anon, after))
    print("\nAll rounds in order: host ended %s ms; within the grace period %s ms" % (
        ", ".join("%.0f" % t for t in cold), ", ".join("%.0f" % t for t in warm)))


if __name__ == "__main__":
    main()
