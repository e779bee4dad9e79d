"""The Windows build of varnelo-service under Wine, for the whole-program
tests: VARNELO_SERVICE naming a .exe runs the service suite against it.

One private Wine prefix serves the whole test session; it is made on first
use and removed at the end. Wine takes the AppData folder from the prefix, so
the settings file of every service lives in the prefix's own AppData."""

import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

import pytest

WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


def is_windows_build(binary):
    return str(binary).lower().endswith(".exe")


def windows_path(path):
    """The path as the Windows program sees it: Wine's drive Z: is the root."""
    return "Z:" + str(path).replace("/", "\\")


class WinePrefix:
    def __init__(self, **extra_env):
        """`extra_env` (a DISPLAY, for programs with windows) holds for every
        program of the prefix, its own background programs included."""
        self.path = Path(tempfile.mkdtemp(prefix="varnelo-wine-"))
        self.env = dict(WINE_ENV, WINEPREFIX=str(self.path), **extra_env)
        environment = dict(os.environ, **self.env)
        # The prefix's server stays up between programs, and must not hold
        # the test's output open.
        subprocess.run(["wineserver", "-p"], env=environment, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run(["wineboot", "-i"], env=environment, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True, timeout=300)
        users = [entry for entry in (self.path / "drive_c" / "users").iterdir() if entry.name != "Public"]
        self.appdata = users[0] / "AppData" / "Roaming"
        # The same folder as the Windows program names it (its APPDATA).
        self.windows_appdata = "C:\\users\\%s\\AppData\\Roaming" % users[0].name

    def command(self, exe, *args):
        return ["wine", str(exe), *args]

    def close(self):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, **self.env),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.path, ignore_errors=True)


_prefix = None


def prefix():
    global _prefix
    if _prefix is None:
        _prefix = WinePrefix()
    return _prefix


def close_prefix():
    global _prefix
    if _prefix is not None:
        _prefix.close()
        _prefix = None


# A console's Ctrl+C: Wine turns SIGINT into one. SIGTERM would end the
# process without its handler.
STOP_SIGNAL = signal.SIGINT


def linux_only(reason):
    """Marks a test or module that cannot apply to the Windows build, and why."""
    binary = os.environ.get("VARNELO_SERVICE", "")
    return pytest.mark.skipif(is_windows_build(binary), reason="Linux only: " + reason)
