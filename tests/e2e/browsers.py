"""Debian's Chromium and Firefox ESR, headless, for the whole-program tests:
each in a fresh profile with the test extension (browser_agents.py) loaded,
and with no way off this machine: whatever is not for a loopback address goes
to a proxy of the test's own, which notes what was asked and hangs up."""

import json
import os
import signal
import socket
import subprocess
import threading
from pathlib import Path

from browser_agents import BOUND, write_extension
from service_runner import wait_for

CHROMIUM = "/usr/bin/chromium"
FIREFOX = "/usr/bin/firefox-esr"


class DeadProxy:
    """A loopback proxy that answers nothing: it keeps the first line of each
    request (the address a browser wanted to reach) and closes."""

    def __init__(self):
        self._socket = socket.create_server(("127.0.0.1", 0))
        self.port = self._socket.getsockname()[1]
        self.requests = []
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self._socket.accept()
            except OSError:
                return  # closed
            with connection:
                connection.settimeout(2)
                try:
                    head = connection.recv(4096)
                except OSError:
                    head = b""
                self.requests.append(head.split(b"\r\n", 1)[0].decode("latin-1") or "(nothing sent)")

    def close(self):
        self._socket.shutdown(socket.SHUT_RDWR)  # wakes the accepting thread
        self._socket.close()
        self._thread.join(timeout=BOUND)


def browser_env(root: Path):
    """A home and XDG folders of the browser's own; no display, no session bus."""
    env = {"PATH": os.environ["PATH"], "LANG": "C.UTF-8", "HOME": str(root / "home")}
    for variable, name in (("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                           ("XDG_DATA_HOME", "data")):
        env[variable] = str(root / "home" / name)
    (root / "home").mkdir(parents=True)
    return env


class BrowserProcess:
    """A browser started in a session of its own, so that its helper
    processes end with it."""

    def __init__(self, args, env, log: Path):
        self.log = log
        with open(log, "wb") as output:
            self.process = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=subprocess.STDOUT, start_new_session=True)

    def check_running(self):
        if self.process.poll() is not None:
            raise AssertionError("the browser ended with status %d:\n%s" % (
                self.process.returncode, self.log.read_text("utf-8", "replace")[-4000:]))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=BOUND)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=BOUND)
        try:
            os.killpg(self.process.pid, signal.SIGKILL)  # helpers left behind
        except ProcessLookupError:
            pass


def start_chromium(root: Path, extensions, proxy: DeadProxy):
    """Chromium with the MV3 extension loaded unpacked. Loopback addresses
    bypass the proxy by Chromium's own rule; "<-loopback>" would send them to
    it too."""
    (extension,) = extensions
    args = [
        CHROMIUM, "--headless=new",  # the old headless mode loads no extensions
        "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--no-default-browser-check",
        "--disable-background-networking", "--disable-component-update", "--disable-sync",
        "--disable-popup-blocking",  # a page's window.open needs no click here
        # A page whose window.open put it in the background keeps its timers' pace.
        "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
        "--user-data-dir=%s" % (root / "profile"),
        "--proxy-server=127.0.0.1:%d" % proxy.port,
        "--load-extension=%s" % extension, "--disable-extensions-except=%s" % extension,
        "about:blank",
    ]
    return BrowserProcess(args, browser_env(root), root / "chromium.log")


# Preferences of the test profile: offline but for loopback, quiet, and
# popups allowed, as a page's window.open would be after a click.
FIREFOX_PREFERENCES = {
    "marionette.port": 0,  # any free port, announced in the profile's MarionetteActivePort
    "network.proxy.type": 1,
    "network.proxy.share_proxy_settings": True,
    "network.proxy.no_proxies_on": "",
    "network.proxy.allow_hijacking_localhost": False,  # loopback never goes to the proxy
    "network.proxy.socks_remote_dns": True,
    "network.trr.mode": 5,
    "network.dns.disablePrefetch": True,
    "network.prefetch-next": False,
    "network.predictor.enabled": False,
    "network.http.speculative-parallel-limit": 0,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "dom.security.https_first": False,
    "app.update.disabledForTesting": True,
    "app.update.auto": False,
    "toolkit.telemetry.enabled": False,
    "toolkit.telemetry.unified": False,
    "toolkit.telemetry.server": "",
    "datareporting.healthreport.uploadEnabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "browser.safebrowsing.blockedURIs.enabled": False,
    "browser.safebrowsing.update.enabled": False,
    "extensions.update.enabled": False,
    "extensions.getAddons.cache.enabled": False,
    "extensions.systemAddon.update.enabled": False,
    "extensions.blocklist.enabled": False,
    "services.settings.server": "data:,#remote-settings-dummy/v1",  # see MOZ_REMOTE_SETTINGS_DEVTOOLS
    "browser.region.network.url": "",
    "browser.region.update.enabled": False,
    "geo.provider.network.url": "",
    "media.gmp-manager.url": "",
    "media.gmp-manager.chromium-update-url": "",
    "media.gmp-widevinecdm.enabled": False,
    "media.gmp-widevinecdm.allow-chromium-update": False,
    "media.gmp-gmpopenh264.enabled": False,
    "media.gmp-provider.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.newtabpage.enabled": False,
    "browser.aboutwelcome.enabled": False,
    "browser.discovery.enabled": False,
    "messaging-system.rsexperimentloader.enabled": False,
    "app.normandy.enabled": False,
    "app.shield.optoutstudies.enabled": False,
    "dom.disable_open_during_load": False,
    # A page whose window.open put it in the background keeps its timers' pace.
    "dom.min_background_timeout_value": 4,
    "dom.min_background_timeout_value_without_budget_throttling": 4,
    "dom.timeout.enable_budget_timer_throttling": False,
    # An MV3 background page is otherwise put to sleep after 30 idle seconds.
    "extensions.background.idle.timeout": 600000,
}


class Marionette:
    """Firefox's remote protocol: length-prefixed JSON over a socket."""

    def __init__(self, port):
        self._socket = socket.create_connection(("127.0.0.1", port), timeout=BOUND)
        self._buffer = b""
        self._ids = 0
        self._read()  # the greeting

    def _read(self):
        while b":" not in self._buffer:
            self._receive()
        length, self._buffer = self._buffer.split(b":", 1)
        while len(self._buffer) < int(length):
            self._receive()
        message, self._buffer = self._buffer[:int(length)], self._buffer[int(length):]
        return json.loads(message)

    def _receive(self):
        data = self._socket.recv(65536)
        if not data:
            raise AssertionError("Firefox closed its remote protocol connection")
        self._buffer += data

    def command(self, name, parameters):
        self._ids += 1
        data = json.dumps([0, self._ids, name, parameters]).encode()
        self._socket.sendall(b"%d:%s" % (len(data), data))
        _, _, error, result = self._read()
        if error:
            raise AssertionError("Firefox refused %s: %s" % (name, error))
        return result

    def close(self):
        self._socket.close()


class FirefoxProcess(BrowserProcess):
    def __init__(self, root: Path, extensions, proxy: DeadProxy):
        profile = root / "profile"
        profile.mkdir()
        preferences = {**FIREFOX_PREFERENCES, "network.proxy.http": "127.0.0.1",
                       "network.proxy.http_port": proxy.port, "network.proxy.ssl": "127.0.0.1",
                       "network.proxy.ssl_port": proxy.port, "network.proxy.socks": "127.0.0.1",
                       "network.proxy.socks_port": proxy.port}
        (profile / "user.js").write_text("".join(
            "user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)) for name, value in preferences.items()))
        # MOZ_REMOTE_SETTINGS_DEVTOOLS lets services.settings.server take effect:
        # without it Firefox keeps asking its settings server through the proxy.
        env = {**browser_env(root), "MOZ_HEADLESS": "1", "MOZ_CRASHREPORTER_DISABLE": "1",
               "MOZ_REMOTE_SETTINGS_DEVTOOLS": "1"}
        self.marionette = None
        super().__init__([FIREFOX, "--headless", "--marionette", "--no-remote", "--profile", str(profile)],
                         env, root / "firefox.log")
        try:
            self._install(profile / "MarionetteActivePort", extensions)
        except BaseException:
            self.stop()  # nobody else has the process yet
            raise

    def _install(self, active_port, extensions):
        def announced():
            self.check_running()
            return active_port.exists() and active_port.read_text().strip()
        self.marionette = Marionette(int(wait_for(announced, "Firefox's remote protocol", BOUND)))
        self.marionette.command("WebDriver:NewSession", {"capabilities": {}})
        # Unsigned, so installed as temporary add-ons, as during development.
        for extension in extensions:
            self.marionette.command("Addon:Install", {"path": str(extension), "temporary": True})

    def stop(self):
        if self.marionette is not None:
            if self.process.poll() is None:
                try:
                    self.marionette.command("Marionette:Quit", {"flags": ["eForceQuit"]})
                except (AssertionError, OSError):
                    pass  # ended on its own meanwhile; stop() below has the rest
            self.marionette.close()
        super().stop()


BROWSERS = {
    # name: (executable, extensions as (label, manifest version), start)
    "chromium": (CHROMIUM, [("chromium-mv3", 3)], start_chromium),
    "firefox": (FIREFOX, [("firefox-mv2", 2), ("firefox-mv3", 3)], FirefoxProcess),
}


class Browser:
    """One running browser with its extensions, and the tabs opened so far.
    Tabs are opened by an extension's background, so that nothing but the
    extension and its pages drives the browser."""

    def __init__(self, name, root: Path, control, site):
        executable, extensions, start = BROWSERS[name]
        self.name = name
        self.labels = [label for label, _ in extensions]
        self.control = control
        self.site = site
        self.proxy = DeadProxy()
        folders = [write_extension(root / label, browser=name, manifest_version=version, label=label,
                                   control=control.url())
                   for label, version in extensions]
        self._opened = set()
        try:
            self.process = start(root, folders, self.proxy)
            for label in self.labels:
                self.control.wait_for_agent(self.background(label))
        except BaseException:
            self.stop()
            raise

    def stop(self):
        if getattr(self, "process", None) is not None:
            self.process.stop()
        self.proxy.close()

    @staticmethod
    def background(label):
        return label + "/background"

    def _open(self, url, agents, label=None):
        """Opens `url` in a new tab, once, and waits for its agents. A
        relative `url` is a page of the extension `label`."""
        opener = self.background(label or self.labels[0])
        if (opener, url) not in self._opened:
            self.control.run(opener, "openTab", url=url)
            self._opened.add((opener, url))
        for agent in agents:
            self.control.wait_for_agent(agent)

    def extension_page(self, label):
        agent = label + "/page"
        self._open("extension_page.html", [agent], label)
        return agent

    def web_page(self, host):
        """The agent of the web page at `host` (127.0.0.1, localhost, [::1])."""
        agent = "%s/web@%s" % (self.name, self.site.host(host))
        self._open(self.site.url(host, "web_page.html", agent=agent, control=self.control.url()), [agent])
        return agent

    def content_scripts(self, host):
        """The agents of each extension's content script in a page at `host`."""
        agents = ["%s/content@%s" % (label, self.site.host(host)) for label in self.labels]
        self._open(self.site.url(host, "content_host.html"), agents)
        return agents


class BrowserPool:
    """At most one running browser of each kind, started when first asked for."""

    def __init__(self, root: Path, control, site):
        self.root = root
        self.control = control
        self.site = site
        self._running = {}

    def installed(self, name):
        return os.access(BROWSERS[name][0], os.X_OK)

    def get(self, name):
        if name not in self._running:
            self._running[name] = Browser(name, self.root / name, self.control, self.site)
        return self._running[name]

    def stop(self):
        for browser in self._running.values():
            browser.stop()
