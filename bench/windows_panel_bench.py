#!/usr/bin/env python3
"""The Windows desktop program under Wine: from the program's start to the
control panel answering its first call, and GetConfig round trips over the
panel's HTTP bridge.

    bench/windows_panel_bench.py build-win/src/varnelo-desktop-server.exe [launches] [calls]

Runs in an Xvfb display and a Wine prefix of its own (both made and removed
here). The page's side is played by this script, over one keep-alive
connection with the panel's cookie and origin, as the browser's page would
send them; the browser's own start is not counted, since which browser and
how it is installed is the user's."""

import http.client
import json
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
import wine  # noqa: E402
from desktop_session import DesktopSession  # noqa: E402
from service_runner import wait_for  # noqa: E402


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def main():
    exe = Path(sys.argv[1]).resolve()
    launches = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    calls = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    root = Path(tempfile.mkdtemp(prefix="varnelo-bench-"))
    session = DesktopSession(root / "session")
    session.start()
    prefix = wine.WinePrefix(DISPLAY=session.display)
    env = dict(__import__("os").environ, **prefix.env)
    urls = root / "urls.txt"
    browser = root / "browser.sh"
    browser.write_text('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % urls)
    browser.chmod(0o755)
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\WineBrowser", "/v", "Browsers", "/d", str(browser),
                    "/f"], env=env, capture_output=True, check=True)
    first_calls, round_trips = [], []
    try:
        for launch in range(launches):
            seen = len(urls.read_text().splitlines()) if urls.exists() else 0
            started = time.perf_counter()
            process = subprocess.Popen(["wine", str(exe)], cwd=root, env=env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            url = wait_for(lambda: urls.exists() and urls.read_text().splitlines()[seen:], "the panel")[0]
            parts = urllib.parse.urlsplit(url)
            connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
            connection.request("GET", parts.path + "?" + parts.query, headers={"Sec-Fetch-Site": "none"})
            reply = connection.getresponse()
            reply.read()
            cookie = reply.getheader("Set-Cookie").split(";")[0]
            headers = {"Origin": "http://" + parts.netloc, "Cookie": cookie, "Content-Type": "application/json"}
            body = json.dumps({"id": 1, "name": "main.App.GetConfig", "args": []})
            connection.request("POST", "/call", body, headers)
            answer = connection.getresponse().read()
            first_calls.append((time.perf_counter() - started) * 1000)
            assert b'"result"' in answer, answer
            if launch == 0:
                for i in range(calls):
                    began = time.perf_counter()
                    connection.request("POST", "/call", body, headers)
                    connection.getresponse().read()
                    round_trips.append((time.perf_counter() - began) * 1000)
            connection.close()
            subprocess.run(["wine", str(exe), "--quit"], env=env, capture_output=True)
            process.wait(timeout=30)
    finally:
        prefix.close()
        session.stop()
    print("Start to first call answered, ms: median %.0f, min %.0f, max %.0f (%d launches)" % (
        statistics.median(first_calls), min(first_calls), max(first_calls), launches))
    print("GetConfig round trip, ms: p50 %.2f, p99 %.2f, max %.2f (%d calls)" % (
        percentile(round_trips, 0.5), percentile(round_trips, 0.99), max(round_trips), calls))


if __name__ == "__main__":
    main()
