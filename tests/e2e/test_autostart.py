"""varnelo-desktop-server --autostart on|off, run as the user runs it: no
display, no session bus, a temporary XDG_CONFIG_HOME."""

import os
import pathlib
import subprocess

import pytest

ENTRY_NAME = "app.varnelo.DesktopServer.desktop"
INSTALLED_ENTRY = pathlib.Path(__file__).resolve().parents[2] / "packaging" / "linux" / ENTRY_NAME


def run(binary, config_home, *args):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    env["XDG_CONFIG_HOME"] = str(config_home)
    return subprocess.run([binary, *args], env=env, capture_output=True, text=True, timeout=30)


def test_on_writes_the_installed_entry_started_in_the_tray_and_off_removes_it(desktop_binary, tmp_path):
    entry = tmp_path / "autostart" / ENTRY_NAME

    on = run(desktop_binary, tmp_path, "--autostart", "on")
    assert (on.returncode, on.stdout, on.stderr) == (
        0, "Varnelo Desktop Server will start at login (wrote %s)\n" % entry, "")
    # The menu's entry, whose launch shows no panel; its actions stay as they are.
    installed = INSTALLED_ENTRY.read_text()
    assert entry.read_text() == installed.replace("\nExec=varnelo-desktop-server\n",
                                                  "\nExec=varnelo-desktop-server --hidden\n", 1)
    assert entry.read_text() != installed

    off = run(desktop_binary, tmp_path, "--autostart", "off")
    assert (off.returncode, off.stdout, off.stderr) == (
        0, "Varnelo Desktop Server will not start at login (removed %s)\n" % entry, "")
    assert not entry.exists()


def test_a_failure_is_reported_with_status_1(desktop_binary, tmp_path):
    config_home = tmp_path / "config"
    config_home.write_text("a file where the folder should be")
    result = run(desktop_binary, config_home, "--autostart", "on")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (
        "varnelo-desktop-server: cannot create the folder %s/autostart: Not a directory\n" % config_home)


@pytest.mark.parametrize("args", [
    ["--autostart"],
    ["--autostart", "yes"],
    ["--autostart", "on", "off"],
    ["--autostart=on"],
])
def test_usage_errors_change_nothing(desktop_binary, tmp_path, args):
    result = run(desktop_binary, tmp_path, *args)
    assert result.returncode == 2
    assert result.stdout == ""
    assert result.stderr.startswith("varnelo-desktop-server: ")
    assert "--autostart on|off" in result.stderr  # the usage text follows
    assert not (tmp_path / "autostart").exists()
