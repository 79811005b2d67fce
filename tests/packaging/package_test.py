#!/usr/bin/python3
"""Checks Trelvo's installed files and its Debian package as a packager and a user would.

Usage: package_test.py validate --build DIR
       package_test.py deb --build DIR
"""

import argparse
import fcntl
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "e2e"))
from harness import Scenario, check, wait_for  # noqa: E402

APP_ID = "org.trelvo.Trelvo"
SKIPPED = 77
# Present while the package installed here is this test's own, so that a run killed before it
# removed the package is told apart from a Trelvo the machine really has.
OURS = pathlib.Path("/var/tmp/trelvo-package-test.installed")


def run(*args, **kwargs):
    result = subprocess.run(args, capture_output=True, text=True, **kwargs)
    check(result.returncode == 0,
          f"{' '.join(map(str, args))} failed:\n{result.stdout}{result.stderr}")
    return result.stdout + result.stderr


def dpkg(*args):
    """dpkg, waiting while another program (apt, an installer) holds its lock."""
    deadline = time.monotonic() + 600
    while True:
        result = subprocess.run(["dpkg", *map(str, args)], capture_output=True, text=True)
        output = result.stdout + result.stderr
        if result.returncode == 0 or "lock" not in output or time.monotonic() > deadline:
            check(result.returncode == 0, f"dpkg {' '.join(map(str, args))} failed:\n{output}")
            return output
        time.sleep(2)


def validate(build):
    """The installed files pass desktop-file-validate, appstreamcli and man's own checks."""
    with tempfile.TemporaryDirectory(prefix="trelvo-install-") as folder:
        prefix = pathlib.Path(folder) / "usr"
        run("cmake", "--install", build, "--prefix", prefix)
        for path in ["bin/trelvo", "libexec/trelvo/trelvo-window",
                     f"share/applications/{APP_ID}.desktop",
                     f"share/metainfo/{APP_ID}.metainfo.xml",
                     f"share/icons/hicolor/32x32/apps/{APP_ID}.png",
                     f"share/icons/hicolor/scalable/apps/{APP_ID}.svg",
                     "share/man/man1/trelvo.1.gz"]:
            check((prefix / path).is_file(), f"{path} is not installed")
        output = run("desktop-file-validate", prefix / f"share/applications/{APP_ID}.desktop")
        check(output.strip() == "", f"desktop-file-validate says:\n{output}")
        output = run("appstreamcli", "validate", "--no-net", "--no-color",
                     prefix / f"share/metainfo/{APP_ID}.metainfo.xml")
        problems = [line for line in output.splitlines() if line[:2] in ("E:", "W:", "I:")]
        check(not problems, "appstreamcli validate says:\n" + "\n".join(problems))
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        output = run("man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                     prefix / "share/man/man1/trelvo.1.gz", env=env)
        check("warning" not in output.lower(), f"the man page has warnings:\n{output}")
    return 0


def deb(build):
    """The .deb installs, its menu entry starts the program in the user's folder, and it
    removes cleanly."""
    if os.geteuid() != 0:
        print("installing a package needs root")
        return SKIPPED
    # Test runs from other checkouts on this machine install the same package: one at a time.
    with open("/tmp/trelvo-package-test.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return install_and_remove(build)


def install_and_remove(build):
    """Builds, installs, starts and removes the package, unless one is installed already."""
    status = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", "trelvo"],
                            capture_output=True, text=True).stdout
    if status not in ("", "not-installed", "config-files") and OURS.exists():
        # A run of this test that was killed between install and removal left it.
        print(f"removing the trelvo that an interrupted run of this test installed ({status})")
        dpkg("-r", "trelvo")
        OURS.unlink()
        status = "not-installed"
    if status not in ("", "not-installed", "config-files"):
        # Installing and removing ours would take away the Trelvo this machine already had.
        print(f"trelvo is already installed on this machine ({status}): not touching it")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="trelvo-deb-") as folder:
        run("cpack", "-G", "DEB", "--config", pathlib.Path(build) / "CPackConfig.cmake",
            "-B", folder)
        package = next(pathlib.Path(folder).glob("trelvo_*.deb"))
        fields = run("dpkg-deb", "-f", package, "Depends", "Section", "Maintainer", "Version")
        for expected in ("libqt6widgets6", "libasound2", "libjack", "Section: sound",
                         "Version: 1.0.0.0"):
            check(expected in fields, f"the package's control fields lack {expected}:\n{fields}")
        OURS.write_text(f"installed by {__file__} for {build}\n")
        dpkg("-i", package)
        try:
            installed = run("dpkg", "-L", "trelvo").split()
            for path in ["/usr/bin/trelvo", "/usr/libexec/trelvo/trelvo-window",
                         f"/usr/share/applications/{APP_ID}.desktop"]:
                check(path in installed, f"the package does not hold {path}")
            start_from_menu()
        finally:
            dpkg("-r", "trelvo")
            OURS.unlink()
        leftovers = [path for path in installed
                     if path.startswith("/usr/") and os.path.isfile(path)]
        check(not leftovers, f"dpkg -r left {leftovers}")
    return 0


def exec_arguments(value):
    """An Exec key's arguments: its string escapes undone, then its quoting, as a desktop
    environment does (inside double quotes a backslash escapes ", `, $ and itself)."""
    text = value.replace("\\\\", "\\")
    arguments, current, quoted, index = [], None, False, 0
    while index < len(text):
        char = text[index]
        if quoted:
            if char == "\\" and text[index + 1:index + 2] in ('"', "`", "$", "\\"):
                index += 1
                current += text[index]
            elif char == '"':
                quoted = False
            else:
                current += char
        elif char == '"':
            quoted, current = True, current or ""
        elif char == " ":
            if current is not None:
                arguments.append(current)
            current = None
        else:
            current = (current or "") + char
        index += 1
    if current is not None:
        arguments.append(current)
    return arguments


def start_from_menu():
    """Runs the desktop entry's command, as a menu does, in a real X server."""
    entry = pathlib.Path(f"/usr/share/applications/{APP_ID}.desktop").read_text()
    value = next(line.split("=", 1)[1] for line in entry.splitlines() if line.startswith("Exec="))
    command = exec_arguments(value)
    with Scenario("package", shutil.which(command[0])) as s:
        program = s.start_program(arguments=command[1:])
        s.dismiss_alert("No Midi Out port available")  # no MIDI service in this scenario
        s.main_window()
        settings = s.folder / ".config" / "trelvo" / "Trelvo.ini"
        wait_for(settings.exists, "Trelvo.ini in the user's settings folder")
        check(settings.read_bytes() == b"\xff\x00", "the first start's settings")
        check(not (s.work / "Trelvo.ini").exists(), "Trelvo.ini landed in the start folder")
        s.request_close("Klund Configurer")
        s.dismiss_alert("Exit OK")
        check(program.exit_code() == 0, "the program ended with an error")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["validate", "deb"])
    parser.add_argument("--build", required=True)
    args = parser.parse_args()
    return {"validate": validate, "deb": deb}[args.check](args.build)


if __name__ == "__main__":
    sys.exit(main())
