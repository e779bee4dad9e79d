"""Shared fixtures of the whole-program tests.

The service binary comes from the environment variable VARNELO_SERVICE;
without it the tests that need it are skipped.
"""

import os

import pytest


@pytest.fixture(scope="session")
def service_binary():
    binary = os.environ.get("VARNELO_SERVICE")
    if not binary:
        pytest.skip("VARNELO_SERVICE does not name the varnelo-service binary")
    if not os.access(binary, os.X_OK):
        pytest.fail("VARNELO_SERVICE=%s is not an executable" % binary)
    return binary


def _binary(variable):
    binary = os.environ.get(variable)
    if not binary:
        pytest.skip("%s does not name the binary" % variable)
    if not os.access(binary, os.X_OK):
        pytest.fail("%s=%s is not an executable" % (variable, binary))
    return binary


@pytest.fixture(scope="session")
def desktop_binary():
    """varnelo-desktop-server as it ships."""
    return _binary("VARNELO_DESKTOP")


@pytest.fixture(scope="session")
def probe_binary():
    """varnelo-desktop-server with the page probe of the tests."""
    return _binary("VARNELO_DESKTOP_PROBE")
