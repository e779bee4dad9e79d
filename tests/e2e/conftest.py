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
