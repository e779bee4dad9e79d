"""Shared fixtures of the whole-program tests.

The service binary comes from the environment variable VARNELO_SERVICE;
without it the tests that need it are skipped. A .exe there is the Windows
build, run under Wine (wine.py).
"""

import os

import pytest

import wine
from desktop_session import DesktopSession


@pytest.fixture(scope="session")
def service_binary():
    binary = os.environ.get("VARNELO_SERVICE")
    if not binary:
        pytest.skip("VARNELO_SERVICE does not name the varnelo-service binary")
    if not (os.access(binary, os.X_OK) or (wine.is_windows_build(binary) and os.path.isfile(binary))):
        pytest.fail("VARNELO_SERVICE=%s is not an executable" % binary)
    yield os.path.abspath(binary)  # the service is started in a folder of its own
    wine.close_prefix()


def _binary(variable):
    binary = os.environ.get(variable)
    if not binary:
        pytest.skip("%s does not name the binary" % variable)
    if not os.access(binary, os.X_OK):
        pytest.fail("%s=%s is not an executable" % (variable, binary))
    return os.path.abspath(binary)


@pytest.fixture(scope="session")
def desktop_binary():
    """varnelo-desktop-server as it ships."""
    return _binary("VARNELO_DESKTOP")


@pytest.fixture(scope="session")
def probe_binary():
    """varnelo-desktop-server with the page probe of the tests."""
    return _binary("VARNELO_DESKTOP_PROBE")


@pytest.fixture
def session(tmp_path):
    """A desktop of the test's own: Xvfb, a private session bus, openbox."""
    desktop = DesktopSession(tmp_path / "session", window_manager=True)
    try:
        desktop.start()
    except BaseException:
        desktop.stop()  # what did start does not outlive the test
        raise
    yield desktop
    desktop.stop()
