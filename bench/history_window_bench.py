#!/usr/bin/env python3
"""Measures the download history's window on the real program and its
WebKitGTK host under Xvfb (desktop_bench.py's session and helpers), on a store
of a million records over 300 sites (fill_store.py) whose index is built
beforehand (history_bench build): the request to open (`--history` to the
running program) to the page's first rows laid out, with no history host
running; a search from its keystroke to its rows painted, and history.Page's
round trip as the page makes it; memory and long frames while the grid is
scrolled to its 10,000th row; and GET /check at 64 connections with the window
idle and while it scrolls through fresh rows whose thumbnails are being made.
The newest records point at real 4 MB JPEGs (noise_jpeg.c), a few hundred of
them hard-linked under each record's own path, so that every fresh row costs
the worker a decode. Prints Markdown for bench/RESULTS.md.

Usage: bench/history_window_bench.py [--memory] [bench build folder] [records] [sites]
       (default: build-bench, 1000000, 300)

--memory measures only where the memory of a scroll to the 10,000th row goes:
each case in a fresh opening, its PSS settled 5 s and again 30 s later (the
engine's collector and allocator given time to hand memory back).
"""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(REPO / "bench"))
from desktop_bench import memory, percentile  # noqa: E402  (also puts tests/e2e on the path)
from desktop_session import DesktopProgram, DesktopSession, PageError  # noqa: E402
from service_runner import free_port, wait_for  # noqa: E402

OPENINGS = 10
PICTURES = 240
LINKED = 30_000  # the newest records that get a real picture
SEARCHES = 8  # per query
# The page waits this long after a keystroke, as frontend/src/history/view.ts says.
SEARCH_DELAY_MS = int(re.search(r"SEARCH_DELAY_MS = (\d+);",
                                (REPO / "frontend" / "src" / "history" / "view.ts").read_text()).group(1))
QUERIES = (("common, 1 in 10", "sunset"), ("common, 1 in 10", "harbour"), ("rare, 10 records", "quokka"),
           ("3 characters", "riv"), ("a site", "site123.example"), ("no match", "zebra"))
TARGET_ROW = 10_000
SCROLL_STEP = 4000  # px a frame: about 19 rows, a fling
WRK_SECONDS = 10
SETTLE = 5
LATER = 30

ROWS_SHOWN = ("const [m] = performance.getEntriesByName('varnelo-history-rows-shown');"
              " return m ? performance.timeOrigin + m.startTime : null;")

# In the page: types `text` into the search as one last keystroke, then waits
# until the view shows only cells that match it (or the empty message) and one
# more frame has been painted. Ms from the keystroke.
SEARCH = """
    const text = %s;
    const search = document.querySelector('.hx-search');
    const content = document.querySelector('.hx-content');
    const empty = document.querySelector('.hx-empty');
    /* The rows of the query before are marked; a new query's rows are new cells. */
    for (const cell of content.querySelectorAll('.hx-record')) cell.dataset.before = '1';
    const shown = () => {
      const cells = [...content.querySelectorAll('.hx-record[data-id]')];
      if (cells.some(c => c.dataset.before)) return false;
      if (text === '') return cells.length > 0 && empty.hidden;
      if (cells.length === 0) return !empty.hidden;
      return cells.every(c => c.title.toLowerCase().includes(text));
    };
    const began = performance.now();
    search.value = text;
    search.dispatchEvent(new Event('input'));
    await new Promise(done => setTimeout(done, 10));
    while (!shown()) {
      if (performance.now() - began > 20000) throw 'no rows after 20 s';
      await new Promise(requestAnimationFrame);
    }
    await new Promise(requestAnimationFrame);
    return performance.now() - began;"""

# history.Page as the page asks for a query's first page.
PAGE_CALL = """
    const token = document.querySelector('meta[name="page-token"]').content;
    const times = [];
    for (let i = 0; i < %d; i++) {
      const began = performance.now();
      const answer = await fetch('/history/call', {method: 'POST',
        headers: {'Content-Type': 'application/json', 'X-Page-Token': token},
        body: JSON.stringify({id: i + 1, name: 'history.Page',
          args: [{text: %s, site: null, since: null, until: null}, null, 200]})});
      const reply = await answer.json();
      if (!('result' in reply)) throw JSON.stringify(reply);
      times.push(performance.now() - began);
    }
    return times;"""

# In the page: scrolls the grid to the top of its TARGET_ROW-th row in steps
# of `step` px a frame, recording every frame's gap and, where the engine has
# them, long animation frames; then waits for the rows there.
SCROLL = """
    window.scrolled = null;
    (async () => {
    const scroller = document.querySelector('.hx-scroller');
    const longFrames = [];
    let observer = null;
    if (PerformanceObserver.supportedEntryTypes.includes('long-animation-frame')) {
      observer = new PerformanceObserver(list => longFrames.push(...list.getEntries().map(e => e.duration)));
      observer.observe({type: 'long-animation-frame'});
    }
    const rowHeight = 214;
    const target = %d * rowHeight;
    const gaps = [];
    let last = await new Promise(requestAnimationFrame);
    while (scroller.scrollTop < target - 1) {
      const before = scroller.scrollTop;
      scroller.scrollTop = Math.min(target, scroller.scrollTop + %d);
      if (scroller.scrollTop === before) break;
      const now = await new Promise(requestAnimationFrame);
      gaps.push(now - last);
      last = now;
    }
    const began = performance.now();
    while (document.querySelectorAll('.hx-record[data-id]').length === 0) {
      if (performance.now() - began > 20000) throw 'no rows there after 20 s';
      await new Promise(requestAnimationFrame);
    }
    if (observer) observer.disconnect();
    window.scrolled = {gaps, longFrames: observer ? longFrames : null, top: scroller.scrollTop,
            row: Number(document.querySelector('.hx-record[data-id]').dataset.index)};
    })().catch(error => { window.scrolled = {error: String(error)}; });
    return true;"""

# In the page: scrolls down by a third of a screen every 250 ms until told to
# stop, so that fresh rows keep asking for thumbnails without a fling.
CREEP = """
    const scroller = document.querySelector('.hx-scroller');
    window.creeping = true;
    window.crept = 0;
    (async () => {
      while (window.creeping) {
        scroller.scrollTop += Math.round(scroller.clientHeight / 3);
        window.crept++;
        await new Promise(done => setTimeout(done, 250));
      }
    })();
    return true;"""


# In the page: the history.Page answers a scroll to the TARGET_ROW-th row
# fetches on its way, asked for and dropped, with nothing on screen changing.
ANSWERS_ONLY = """
    window.fetched = null;
    (async () => {
    const token = document.querySelector('meta[name="page-token"]').content;
    let after = null;
    let bytes = 0;
    for (let i = 0; i < %d; i++) {
      const answer = await fetch('/history/call', {method: 'POST',
        headers: {'Content-Type': 'application/json', 'X-Page-Token': token},
        body: JSON.stringify({id: i + 1, name: 'history.Page',
          args: [{text: '', site: null, since: null, until: null}, after, 200]})});
      const text = await answer.text();
      bytes += text.length;
      after = JSON.parse(text).result.next;
    }
    window.fetched = bytes;
    })().catch(error => { window.fetched = {error: String(error)}; });
    return true;"""


class HistoryWindow:
    """The history's page of a running program, driven through its host's probe."""

    def __init__(self, program):
        self.program = program
        self.page = DesktopProgram(program.binary, program.session, program.root)
        self.page.probe_socket = program.root / "probe.sock-history"

    def js(self, body):
        return self.page.js(body)

    def answers(self, body):
        try:
            return self.js(body)
        except (OSError, PageError, ValueError):
            return None

    def host_pids(self):
        return [int(pid) for pid in subprocess.run(
            ["pgrep", "-P", str(self.program.process.pid), "-f", "varnelo-panel-host.* --history "],
            capture_output=True, text=True).stdout.split()]

    def open(self):
        """Asks the running program for the window; (epoch ms asked, epoch ms of the first rows)."""
        assert not self.host_pids(), "a history host still runs"
        if self.page.probe_socket.exists():
            self.page.probe_socket.unlink()
        requested = time.time() * 1000
        assert self.program.launch("--history").wait(timeout=30) == 0
        shown = wait_for(lambda: self.answers(ROWS_SHOWN), "the history's first rows", limit=60)
        return requested, shown

    def close(self):
        windows = self.program.session.run("xdotool", "search", "--onlyvisible", "--name",
                                           "^Download History$").split()
        for window in windows:
            self.program.session.run("wmctrl", "-i", "-c", window)
        wait_for(lambda: not self.host_pids(), "the history's host to end")


def make_store(build, root, count, sites):
    """The store, its index built, and real pictures for the newest LINKED records."""
    store = root / "records.db"
    files = root / "files"
    subprocess.run([sys.executable, str(REPO / "bench" / "fill_store.py"), str(store), str(count),
                    str(files / "picture.jpg"), str(sites)], check=True)
    started = time.monotonic()
    subprocess.run([str(build / "bench" / "history_bench"), "build", str(store)], check=True,
                   stdout=subprocess.DEVNULL)
    built = time.monotonic() - started

    pictures = root / "pictures"
    pictures.mkdir()
    maker = root / "noise_jpeg"
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "gdk-pixbuf-2.0"], capture_output=True,
                           text=True, check=True).stdout.split()
    subprocess.run(["cc", "-O2", "-o", str(maker), str(REPO / "bench" / "noise_jpeg.c"), *flags], check=True)
    share = PICTURES // 4
    makers = [subprocess.Popen([str(maker), str(pictures), str(n * share), str(share)]) for n in range(4)]
    assert all(m.wait() == 0 for m in makers)
    picture_bytes = sum(p.stat().st_size for p in pictures.iterdir())
    # Record i's path, as fill_store.py writes it; one of the pictures under it.
    import sqlite3
    db = sqlite3.connect(store)
    rows = db.execute("SELECT id, filepath FROM download_records ORDER BY id DESC LIMIT ?", (LINKED,)).fetchall()
    db.close()
    for n, (_, path) in enumerate(rows):
        target = Path(path)
        target.parent.mkdir(parents=True, exist_ok=True)
        os.link(pictures / ("picture_%d.jpg" % (n % PICTURES)), target)
    return store, built, picture_bytes


def total_pss(program):
    # A process may end between being listed and being read (a worker going idle): read again.
    for _ in range(5):
        try:
            rows = memory(program.process.pid)
            break
        except (FileNotFoundError, ProcessLookupError):
            time.sleep(0.2)
    return sum(r[1] for r in rows), rows


def run_wrk(port, seconds):
    out = subprocess.run(["wrk", "-t2", "-c64", "-d%ds" % seconds, "--timeout", "10s", "--latency",
                          "-s", str(REPO / "bench" / "requests.lua"), "http://127.0.0.1:%d" % port,
                          "--", "check-new"], capture_output=True, text=True, check=True).stdout
    line = next(l for l in out.splitlines() if l.startswith("RESULT "))
    rps, p50, p99, non2xx, errors = (float(v) for v in line.split()[1:6])
    return {"rps": rps, "p50": p50 / 1000, "p99": p99 / 1000, "non2xx": int(non2xx), "errors": int(errors)}


def worker_cpu_ms(program):
    """CPU ms the program's thumbnail workers have used so far (those alive)."""
    ticks = os.sysconf("SC_CLK_TCK")
    total = 0
    for pid in subprocess.run(["pgrep", "-P", str(program.process.pid), "-f", "varnelo-thumbnailer"],
                              capture_output=True, text=True).stdout.split():
        fields = Path("/proc/%s/stat" % pid).read_text().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])
    return total * 1000 / ticks


def settled_pss(program, history):
    """PSS after SETTLE s, and again LATER s after that."""
    time.sleep(SETTLE)
    settled = total_pss(program)
    time.sleep(LATER)
    return settled, total_pss(program)


# In the page: counts the rows, cells and images added to the grid from now on.
COUNT_NODES = """
    window.added = {rows: 0, cells: 0, images: 0};
    new MutationObserver(changes => { for (const change of changes) for (const node of change.addedNodes) {
      if (!(node instanceof HTMLElement)) continue;
      window.added.rows++;
      window.added.cells += node.querySelectorAll('.hx-record[data-id]').length;
      window.added.images += node.querySelectorAll('img').length;
    } }).observe(document.querySelector('.hx-content'), {childList: true});
"""


def memory_study(program, history):
    """Each case in a fresh opening: (label, PSS opened, settled, collected)."""
    fling = ("the benchmark's fling to row %d" % TARGET_ROW, COUNT_NODES + SCROLL % (TARGET_ROW, SCROLL_STEP),
             "return window.scrolled;")
    jump = ("a jump there in one step", COUNT_NODES + SCROLL % (TARGET_ROW, TARGET_ROW * 214),
            "return window.scrolled;")
    cases = (fling, jump,
             ("the %d history.Page answers of that fling alone, nothing scrolled" % (TARGET_ROW * 5 // 200),
              ANSWERS_ONLY % (TARGET_ROW * 5 // 200), "return window.fetched;"))
    rows = []
    for label, start, done in cases:
        history.open()
        time.sleep(SETTLE)
        opened = total_pss(program)
        history.js(start)
        outcome = wait_for(lambda: history.js(done), label, limit=300)
        assert not (isinstance(outcome, dict) and "error" in outcome), outcome
        settled, collected = settled_pss(program, history)
        label += " (added: %s)" % history.js("return window.added;")
        rows.append((label, opened, settled, collected))
        history.close()
    return rows


def report_memory(rows):
    """PSS, and anonymous PSS: what shares of the engine's libraries other processes on the machine
    hold moves PSS, never the anonymous memory a process itself made."""
    web = lambda r, column: sum(v[column] for v in r[1] if v[0] == "WebKitWebProcess")
    anon = lambda r: sum(v[2] for v in r[1])
    print("| Case | Opened: PSS / anonymous MiB (web process's anonymous) | Settled 5 s | 30 s later |"
          " Growth kept: PSS / anonymous |")
    print("|---|---|---|---|---|")
    for label, opened, settled, later in rows:
        cells = ["%.1f / %.1f (%.1f)" % (r[0], anon(r), web(r, 2)) for r in (opened, settled, later)]
        print("| %s | %s | %+.1f / %+.1f |" % (label, " | ".join(cells), later[0] - opened[0],
                                             anon(later) - anon(opened)))
    print("\n| Case | Process | Opened: PSS / anonymous | Settled 5 s | 30 s later |")
    print("|---|---|---|---|---|")
    for label, opened, settled, later in rows:
        def by_name(r):
            named = {}
            for name, pss, private in r[1]:
                was = named.get(name, (0, 0))
                named[name] = (was[0] + pss, was[1] + private)
            return named
        states = [by_name(r) for r in (opened, settled, later)]
        for name in sorted(set().union(*states)):
            print("| %s | %s | %s |" % (label, name, " | ".join(
                "%.1f / %.1f" % state.get(name, (0, 0)) for state in states)))


def main():
    args = [a for a in sys.argv[1:] if a != "--memory"]
    only_memory = len(args) != len(sys.argv) - 1
    build = Path(args[0] if args else REPO / "build-bench").resolve()
    count = int(args[1]) if len(args) > 1 else 1_000_000
    sites = int(args[2]) if len(args) > 2 else 300
    binary = str(build / "tests" / "desktop" / "varnelo-desktop-probe")
    root = Path(tempfile.mkdtemp(prefix="varnelo-history-window-bench."))
    figures = {"load_before": os.getloadavg()}
    try:
        store, figures["index_s"], figures["picture_bytes"] = make_store(build, root, count, sites)
        port = free_port()
        settings = {"port": str(port), "is_running": True, "db_path": str(store)}
        session = DesktopSession(root / "session", window_manager=True)
        session.start()
        program = DesktopProgram(binary, session, root / "program", settings=settings)
        try:
            program.process = program.launch("--hidden")
            wait_for(lambda: "200" in subprocess.run(
                ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "http://127.0.0.1:%d/check?url=x" % port],
                capture_output=True, text=True).stdout, "the service")
            history = HistoryWindow(program)
            # One opening first: the index is already built; this one reads the store into the page cache.
            history.open()
            history.close()
            if only_memory:
                report_memory(memory_study(program, history))
                return
            figures["hidden_pss"] = total_pss(program)[0]

            opens = []
            for _ in range(OPENINGS):
                requested, shown = history.open()
                opens.append(shown - requested)
                time.sleep(1)
                history.close()
            figures["opens"] = opens, os.getloadavg()[0]

            # Searches and /check in one opening.
            history.open()
            time.sleep(SETTLE)
            searches = {}
            for label, text in QUERIES:
                typed, trips = [], []
                for _ in range(SEARCHES):
                    typed.append(history.js(SEARCH % json.dumps(text)))
                    history.js(SEARCH % json.dumps(""))
                trips = history.js(PAGE_CALL % (SEARCHES * 4, json.dumps(text)))
                searches[(label, text)] = typed, trips
            figures["searches"] = searches, os.getloadavg()[0]

            time.sleep(SETTLE)
            figures["check_idle"] = run_wrk(port, WRK_SECONDS), os.getloadavg()[0]
            history.js(CREEP)
            time.sleep(1)
            cpu_before = worker_cpu_ms(program)
            figures["check_thumbs"] = run_wrk(port, WRK_SECONDS), os.getloadavg()[0]
            figures["worker_cpu_ms"] = worker_cpu_ms(program) - cpu_before
            figures["crept"] = history.js("window.creeping = false; return window.crept;")
            figures["check_idle_again"] = None
            time.sleep(SETTLE)
            figures["check_idle_again"] = run_wrk(port, WRK_SECONDS), os.getloadavg()[0]
            history.close()

            # Memory and frames: a fresh opening, scrolled to the 10,000th row.
            history.open()
            time.sleep(SETTLE)
            figures["pss_open"] = total_pss(program)
            history.js(SCROLL % (TARGET_ROW, SCROLL_STEP))
            figures["scroll"] = (wait_for(lambda: history.js("return window.scrolled;"), "the scroll", limit=300),
                                 os.getloadavg()[0])
            assert "error" not in figures["scroll"][0], figures["scroll"][0]
            time.sleep(SETTLE)
            figures["pss_scrolled"] = total_pss(program)
            history.close()
        finally:
            program.stop()
            session.stop()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    report(count, sites, figures)


def report(count, sites, figures):
    verdict = lambda ok: "PASS" if ok else "FALL SHORT"
    print("Load average before the run: %.2f / %.2f / %.2f (%d cores). %d records over %d sites, index built"
          " beforehand in %.0f s; %d pictures of %.1f MB on average behind the newest %d records.\n" % (
              *figures["load_before"], os.cpu_count(), count, sites, figures["index_s"], PICTURES,
              figures["picture_bytes"] / PICTURES / 1e6, LINKED))
    print("| Figure | Measured | Target | Verdict | Load (1 min) |")
    print("|---|---|---|---|---|")
    opens, load = figures["opens"]
    p50, p95 = statistics.median(opens), percentile(opens, 0.95)
    print("| `--history` to the first rows laid out, no history host running: p50 / p95 of %d | %.0f / %.0f ms"
          " | < 500 ms | %s | %.2f |" % (len(opens), p50, p95, verdict(p95 < 500), load))
    searches, load = figures["searches"]
    for (label, text), (typed, trips) in searches.items():
        t95 = percentile(typed, 0.95)
        r95 = percentile(trips, 0.95)
        print("| Search \"%s\" (%s): keystroke to rows painted p50 / p95 of %d (of which %d ms is the page's wait"
              " after a keystroke); history.Page round trip p50 / p95 of %d | %.0f / %.0f ms; Page %.1f / %.1f ms"
              " | p95 < 100 ms | painted less the wait %s, Page %s | %.2f |" % (
                  text, label, len(typed), SEARCH_DELAY_MS, len(trips), statistics.median(typed), t95,
                  statistics.median(trips), r95, verdict(t95 - SEARCH_DELAY_MS < 100), verdict(r95 < 100), load))
    open_pss, open_rows = figures["pss_open"]
    scrolled_pss, scrolled_rows = figures["pss_scrolled"]
    scroll, load = figures["scroll"]
    anon = lambda rows: sum(r[2] for r in rows)
    print("| PSS of all the program's processes, window just opened vs scrolled to row %d (%d s settled);"
          " of it anonymous | %.1f MiB vs %.1f MiB (%+.1f); anonymous %.1f vs %.1f (%+.1f) | within 50 MB | %s"
          " | %.2f |" % (
              TARGET_ROW, SETTLE, open_pss, scrolled_pss, scrolled_pss - open_pss, anon(open_rows),
              anon(scrolled_rows), anon(scrolled_rows) - anon(open_rows),
              verdict(abs(scrolled_pss - open_pss) < 50 * 1e6 / 2**20), load))
    gaps = scroll["gaps"]
    long_gaps = [g for g in gaps if g > 50]
    loaf = scroll["longFrames"]
    print("| Frames over 50 ms while scrolling there, %d px a frame (%d frames; rAF gaps%s) | %d (longest %.0f ms;"
          " p95 gap %.1f ms) | none | %s | %.2f |" % (
              SCROLL_STEP, len(gaps), "" if loaf is not None else ", the engine has no long-animation-frame entries",
              len(long_gaps), max(gaps), percentile(gaps, 0.95), verdict(not long_gaps), load))
    idle, load_idle = figures["check_idle"]
    busy, load_busy = figures["check_thumbs"]
    again, load_again = figures["check_idle_again"]
    print("| GET /check at 64 connections, window idle / while thumbnails are made / idle again: req/s"
          " | %.0f / %.0f / %.0f (%.0f%% of idle) | within 20%% | %s | %.2f / %.2f / %.2f |" % (
              idle["rps"], busy["rps"], again["rps"], 100 * busy["rps"] / idle["rps"],
              verdict(busy["rps"] >= 0.8 * idle["rps"]), load_idle, load_busy, load_again))
    print("| GET /check at 64 connections, p50 / p99: idle, thumbnails, idle again | %.2f / %.2f, %.2f / %.2f,"
          " %.2f / %.2f ms | | | |" % (idle["p50"], idle["p99"], busy["p50"], busy["p99"], again["p50"],
                                        again["p99"]))
    print("\nWhile thumbnails were made: the page scrolled %d times by a third of a screen; the worker used"
          " %.0f ms of CPU in the %d s run. Non-2xx / socket errors: %d/%d, %d/%d, %d/%d." % (
              figures["crept"], figures["worker_cpu_ms"], WRK_SECONDS, idle["non2xx"], idle["errors"],
              busy["non2xx"], busy["errors"], again["non2xx"], again["errors"]))
    print("\nOpenings in order: %s ms. Program hidden with no window: %.1f MiB PSS." % (
        ", ".join("%.0f" % t for t in opens), figures["hidden_pss"]))
    print("\n| Process | Just opened: PSS / anonymous MiB | Scrolled to row %d: PSS / anonymous MiB |" % TARGET_ROW)
    print("|---|---|---|")
    after = {}
    for name, pss, private in scrolled_rows:
        after.setdefault(name, []).append((pss, private))
    for name, pss, private in open_rows:
        later = after.get(name, [])
        print("| %s | %.1f / %.1f | %s |" % (name, pss, private, "%.1f / %.1f" % later.pop(0) if later else "ended"))
    print("\nScrolled to top %.0f px, first row there holds record %d." % (scroll["top"], scroll["row"]))


if __name__ == "__main__":
    main()
