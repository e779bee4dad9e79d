"""The test's side of the agents in browser_agents/: the control server that
hands commands to the agents in browser contexts and records every request
sent to its /echo/ addresses, the server of the web pages of "another site",
and the test extension written out for one browser.

Both servers listen on 127.0.0.1 and [::1] with one port, so that pages and
requests may name them as localhost, 127.0.0.1 or [::1]."""

import itertools
import json
import shutil
import socket
import sys
import threading
import urllib.parse
from dataclasses import dataclass
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

from service_runner import CORS_HEADERS

AGENT_FILES = Path(__file__).resolve().parent / "browser_agents"

# Every wait is bounded; only a hung browser or a lost agent reaches the bound.
BOUND = 30.0

# How long a request for the next command is held open when there is none.
HOLD = 1.0


class _Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A page that goes away, or a browser that ends, drops its requests.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class _V6Server(_Server):
    address_family = socket.AF_INET6


class LoopbackServer:
    """A threading HTTP server on 127.0.0.1 and [::1], one free port for both."""

    def __init__(self, handler, owner=None):
        for _ in range(20):
            v4 = _Server(("127.0.0.1", 0), handler)
            try:
                v6 = _V6Server(("::1", v4.server_address[1]), handler)
            except OSError:  # the port is taken on [::1]: another try
                v4.server_close()
                continue
            self.servers = [v4, v6]
            self.port = v4.server_address[1]
            for server in self.servers:
                server.owner = owner
                threading.Thread(target=server.serve_forever, daemon=True).start()
            return
        raise AssertionError("no port free on both 127.0.0.1 and [::1]")

    def url(self, host="127.0.0.1"):
        return "http://%s:%d" % (host, self.port)

    def close(self):
        for server in self.servers:
            server.shutdown()
            server.server_close()


class _Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass  # the tests read what they need from the servers' records

    def reply(self, status, body=b"", content_type="application/json", headers=None):
        self.send_response(status)
        for name, value in {**CORS_HEADERS, **(headers or {})}.items():
            self.send_header(name, value)
        self.send_header("Cache-Control", "no-store")
        if body or status != 204:
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""


@dataclass
class Echoed:
    """A request as it reached the control server's /echo/ addresses."""
    method: str
    tag: str
    headers: dict


class _ControlHandler(_Handler):
    def do_GET(self):
        self.dispatch()

    def do_POST(self):
        self.dispatch()

    def do_OPTIONS(self):
        self.dispatch()

    def dispatch(self):
        control = self.server.owner
        parts = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(parts.query))
        body = self.body()
        if parts.path.startswith("/echo/"):
            control.echo(Echoed(self.command, parts.path[len("/echo/"):], dict(self.headers.items())))
            # Answered as the service answers, so that browsers send the same.
            self.reply(204 if self.command == "OPTIONS" else 200, b"" if self.command == "OPTIONS" else b"{}")
        elif self.command == "OPTIONS":
            self.reply(204)
        elif parts.path == "/next":
            self.reply(200, json.dumps(control.next_for(query["agent"])).encode())
        elif parts.path == "/done":
            control.finish(int(query["id"]), json.loads(body))
            self.reply(200, b"{}")
        else:
            self.reply(404, b"{}")


class Control:
    """Commands for the agents, their results, and the echoed requests."""

    def __init__(self):
        self._changed = threading.Condition()
        self._queued = {}    # agent -> commands not yet taken
        self._results = {}   # command id -> result
        self._seen = set()   # agents that asked at least once
        self._echoed = []
        self._ids = itertools.count(1)
        self.server = LoopbackServer(_ControlHandler, self)

    def url(self, host="127.0.0.1"):
        return self.server.url(host)

    def close(self):
        self.server.close()

    # -- the agents' side -----------------------------------------------------------------------

    def next_for(self, agent):
        with self._changed:
            self._seen.add(agent)
            self._changed.notify_all()
            self._changed.wait_for(lambda: self._queued.get(agent), timeout=HOLD)
            queued = self._queued.get(agent)
            return queued.pop(0) if queued else {}

    def finish(self, command_id, result):
        with self._changed:
            self._results[command_id] = result
            self._changed.notify_all()

    def echo(self, request):
        with self._changed:
            self._echoed.append(request)
            self._changed.notify_all()

    # -- the test's side ------------------------------------------------------------------------

    def wait_for_agent(self, agent):
        with self._changed:
            if not self._changed.wait_for(lambda: agent in self._seen, timeout=BOUND):
                raise AssertionError("no agent %s turned up; there are %s" % (agent, sorted(self._seen)))

    def run(self, agent, op, **args):
        """Has `agent` run `op` with `args` and returns its result."""
        with self._changed:
            command_id = next(self._ids)
            self._queued.setdefault(agent, []).append({"id": command_id, "op": op, "args": args})
            self._changed.notify_all()
            if not self._changed.wait_for(lambda: command_id in self._results, timeout=BOUND):
                raise AssertionError("%s did not finish %s %s" % (agent, op, args))
            return self._results.pop(command_id)

    def echo_url(self, tag, host="127.0.0.1"):
        return "%s/echo/%s" % (self.url(host), tag)

    def echoed(self, tag):
        with self._changed:
            return [request for request in self._echoed if request.tag == tag]


class _SiteHandler(_Handler):
    TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8"}

    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path.lstrip("/")
        file = AGENT_FILES / path
        if "/" in path or file.suffix not in self.TYPES or not file.is_file():
            self.reply(404, b"", "text/plain")
            return
        self.reply(200, file.read_bytes(), self.TYPES[file.suffix])


class Site:
    """Web pages of another site: the page that tries the service, and a page
    for the extension's content scripts, on any loopback name."""

    def __init__(self):
        self.server = LoopbackServer(_SiteHandler)

    def url(self, host, page, **query):
        return "%s/%s%s" % (self.server.url(host), page,
                            "?" + urllib.parse.urlencode(query) if query else "")

    def host(self, host):
        return "%s:%d" % (host, self.server.port)

    def close(self):
        self.server.close()


# The pages that the extension's content script runs in.
CONTENT_PAGE = "content_host.html"
HOST_PERMISSIONS = ["http://127.0.0.1/*", "http://localhost/*"]
EXTENSION_FILES = ["agent.js", "background.js", "service_worker.js", "extension_page.html",
                   "extension_page.js", "content.js"]


def write_extension(folder: Path, *, browser, manifest_version, label, control):
    """The test extension, unpacked in `folder`, as `browser` loads it; its
    scripts find the control server and their name in config.js."""
    folder.mkdir(parents=True)
    for name in EXTENSION_FILES:
        shutil.copy(AGENT_FILES / name, folder / name)
    (folder / "config.js").write_text("var CONTROL = %s;\nvar EXTENSION = %s;\n"
                                      % (json.dumps(control), json.dumps(label)))
    scripts = ["config.js", "agent.js", "background.js"]
    manifest = {
        "manifest_version": manifest_version,
        "name": "Varnelo test caller " + label,
        "version": "1.0",
        "content_scripts": [{
            "matches": [pattern.replace("/*", "/" + CONTENT_PAGE + "*") for pattern in HOST_PERMISSIONS],
            "js": ["config.js", "agent.js", "content.js"],
        }],
    }
    if manifest_version == 2:
        manifest.update(permissions=HOST_PERMISSIONS, background={"scripts": scripts})
    else:
        manifest["host_permissions"] = HOST_PERMISSIONS
        manifest["background"] = ({"service_worker": "service_worker.js"} if browser == "chromium"
                                  else {"scripts": scripts})
    if browser == "firefox":
        manifest["browser_specific_settings"] = {"gecko": {"id": label + "@varnelo.test"}}
    (folder / "manifest.json").write_text(json.dumps(manifest, indent=2))
    return folder
