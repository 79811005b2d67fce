#!/usr/bin/python3
"""The Windows program and its installer under Wine, used as a person uses them.

Usage: wine_test.py binary --program trelvo.exe
       wine_test.py program --program trelvo.exe [--screenshots FOLDER]
       wine_test.py installer --installer Trelvo-VERSION-win64.exe
       wine_test.py alsa --program trelvo.exe

Each check runs in a Wine prefix of its own on an X server of its own (Xvfb), inside a Wine
virtual desktop, and is driven with real key presses (xdotool). Wine here has no MIDI
devices, so the program always starts with "No Midi Out port available"; `alsa` runs it in
tools/alsa-guest instead, where Wine lists ALSA's sequencer ports as MIDI outputs. Message
boxes are read the way Windows offers it: Ctrl+C copies a message box's caption, text and
buttons to the clipboard, which Wine hands on to the X server.
"""

import argparse
import contextlib
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import types

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "e2e"))
from harness import (TIME_SCALE, Alsa, AseqDump, Child, ScenarioFailure,  # noqa: E402
                     _write_png, check, print_logs, start_x, wait_for)

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent

MAIN_WINDOW = "Klund Configurer"
CAPTION = "Trelvo"
NO_PORT = "No Midi Out port available"
DESKTOP = "trelvo"
DESKTOP_SIZE = (800, 600)
# Wine's own builds of the DLLs that come with Windows.
WINE_DLLS = pathlib.Path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows")
WINE_FONTS = pathlib.Path("/usr/share/wine/fonts")
# Wine's start-up is slow on a loaded machine; a window appears within this.
WINDOW_TIMEOUT = 60


class WineDesktop(contextlib.ExitStack):
    """An X server, a fresh Wine prefix and a Wine virtual desktop on it. With prefix, one
    made earlier by another WineDesktop is used as it is; with x_server=False there is no X
    server, only the prefix (Wine needs none to make it)."""

    def __init__(self, name, prefix=None, x_server=True):
        super().__init__()
        self.name = name
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix=f"trelvo-wine-{name}-"))
        self.logs = self.folder / "logs"
        self.logs.mkdir()
        self.prefix = pathlib.Path(prefix) if prefix else self.folder / "prefix"
        self.fresh_prefix = prefix is None
        self.x_server = x_server
        self.failed = False
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.folder),
            "USER": "trelvo",
            "LANG": "C.UTF-8",
            "WINEPREFIX": str(self.prefix),
            "WINEDEBUG": "-all",
            # No Mono or Gecko to install, and no menu entries written for the host.
            "WINEDLLOVERRIDES": "mscoree,mshtml=;winemenubuilder.exe=d",
        }

    def __enter__(self):
        super().__enter__()
        self.callback(self._remove_folder)
        if self.x_server:
            self.env["DISPLAY"] = start_x(self, self.logs, self.env)
        self.callback(self._stop_wine)
        if not self.fresh_prefix:
            return self
        self.wine("wineboot", "--init", timeout=120)
        # Debian's Wine looks for its own fonts (Tahoma, Windows' dialog font) in the wrong
        # folder; where Windows keeps them, every program finds them.
        for font in WINE_FONTS.glob("*.ttf"):
            shutil.copy(font, self.drive_c("windows", "Fonts"))
        # Every window in one virtual desktop, which Wine draws and manages itself.
        self.wine("reg", "add", r"HKCU\Software\Wine\Explorer", "/v", "Desktop", "/d", DESKTOP,
                  "/f")
        self.wine("reg", "add", r"HKCU\Software\Wine\Explorer\Desktops", "/v", DESKTOP, "/d",
                  "x".join(map(str, DESKTOP_SIZE)), "/f")
        return self

    def __exit__(self, kind, value, trace):
        self.failed = kind is not None
        if self.failed:
            print_logs(self.name, self.folder, self.logs)
        return super().__exit__(kind, value, trace)

    def _remove_folder(self):
        if not self.failed:
            shutil.rmtree(self.folder, ignore_errors=True)

    def _stop_wine(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def settle_prefix(self):
        """Waits for Wine's server to end of itself once its programs have: only then is the
        registry that they changed written to the prefix's files."""
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wine(self, *args, timeout=60, cwd=None):
        """Runs a Windows program to its end; returns its exit code."""
        child = self.start(*args, cwd=cwd)
        code = child.wait(timeout)
        check(code is not None, f"wine {' '.join(args)} did not end within {timeout} s")
        return code

    def start(self, *args, cwd=None):
        log = self.logs / f"{pathlib.PurePath(args[0]).name}-{time.monotonic_ns()}.log"
        return Child(["wine", *args], log, env=self.env, cwd=cwd)

    def windows_path(self, path):
        """The name under which Windows programs see a host path (Wine's drive Z:)."""
        return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")

    def drive_c(self, *parts):
        return self.prefix.joinpath("drive_c", *parts)

    def app_data(self):
        return self.drive_c("users", self.env["USER"], "AppData", "Roaming")

    # The screen, keys and clipboard

    def xdotool(self, *args):
        result = subprocess.run(["xdotool", *args], env=self.env, timeout=20,
                                capture_output=True, text=True)
        check(result.returncode == 0, f"xdotool {' '.join(args)} failed: {result.stderr}")
        return result.stdout

    def window(self, title, timeout=WINDOW_TIMEOUT):
        """The X window of a Windows window with that caption, once it is on screen."""
        return wait_for(lambda: self.shown(title), f'the window "{title}"', timeout)

    def shown(self, title):
        """The X window of a Windows window with that caption on screen now, or None."""
        result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                 f"^{re.escape(title)}$"], env=self.env, timeout=20,
                                capture_output=True, text=True)
        return result.stdout.split()[-1] if result.returncode == 0 and result.stdout else None

    def keys(self, *keys):
        self.xdotool("key", "--delay", "60", *keys)

    def clipboard(self):
        result = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env,
                                timeout=10, capture_output=True, text=True)
        return result.stdout if result.returncode == 0 else None

    def message_box_text(self):
        """Ctrl+C on the message box in front, as Windows offers it: its text and buttons. A
        Ctrl+C on a box that has only just come up can copy nothing, so the keys go again
        until its text is on the clipboard."""
        def copy():
            subprocess.run(["xclip", "-i", "-selection", "clipboard", "/dev/null"],
                           env=self.env, timeout=10, check=True)
            self.keys("ctrl+c")
            deadline = time.monotonic() + 2
            while time.monotonic() < deadline:
                copied = self.clipboard()
                if copied:
                    return copied
                time.sleep(0.1)
            return None
        copied = wait_for(copy, "the message box's text on the clipboard", 20)
        parts = [part.strip() for part in copied.replace("\r\n", "\n").split("-" * 27)]
        return [part for part in parts if part]

    def expect_message(self, text):
        """The message box in front says text with one OK button; Return closes it."""
        self.window(CAPTION)
        copied = wait_for(lambda: self._message_box_says(text), f'the message box "{text}"', 20)
        check(copied == [CAPTION, text, "OK"], f"the message box shows {copied}")
        self.keys("Return")

    def _message_box_says(self, text):
        copied = self.message_box_text()
        return copied if text in copied else None

    def main_window(self):
        """Waits for the main window to be on screen and drawn, ready for keys."""
        self.window(MAIN_WINDOW)
        return self.settled_screen()

    def screen(self):
        """The desktop as raw 32-bit pixels."""
        from Xlib import X, display as xdisplay
        screen = xdisplay.Display(self.env["DISPLAY"])
        try:
            root = screen.screen().root
            width, height = DESKTOP_SIZE
            return root.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF).data
        finally:
            screen.close()

    def settled_screen(self):
        """The desktop once it has stopped changing."""
        previous = self.screen()
        for _ in range(50):
            time.sleep(0.2)
            current = self.screen()
            if current == previous:
                return current
            previous = current
        raise ScenarioFailure("the screen kept changing")

    def screenshot(self, title, folder, name):
        """Writes the window with that caption to folder/name.png."""
        if not folder:
            return
        from Xlib import X, display as xdisplay
        screen = xdisplay.Display(self.env["DISPLAY"])
        try:
            root = screen.screen().root
            window = screen.create_resource_object("window", int(self.window(title)))
            geometry = window.get_geometry()
            origin = root.translate_coords(window, 0, 0)
            width, height = geometry.width, geometry.height
            image = root.get_image(origin.x, origin.y, width, height, X.ZPixmap, 0xFFFFFFFF)
        finally:
            screen.close()
        folder = pathlib.Path(folder)
        folder.mkdir(parents=True, exist_ok=True)
        _write_png(folder / f"{name}.png", width, height, image.data)


def read_shortcut(path):
    """A shell link's target, working folder, arguments and icon (MS-SHLLINK), as Explorer
    reads them when the entry is clicked."""
    data = pathlib.Path(path).read_bytes()
    check(data[:4] == b"\x4c\0\0\0", f"{path} is not a shell link")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    offset = 0x4C
    if flags & 0x01:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    target = None
    if flags & 0x02:  # HasLinkInfo
        size, _, info_flags, _, base_offset = struct.unpack_from("<IIIII", data, offset)
        if info_flags & 0x01:  # VolumeIDAndLocalBasePath
            end = data.index(b"\0", offset + base_offset)
            target = data[offset + base_offset:end].decode("latin-1")
        offset += size
    strings = {}
    for bit, name in [(0x04, "name"), (0x08, "relative path"), (0x10, "working folder"),
                      (0x20, "arguments"), (0x40, "icon")]:
        if flags & bit:
            count = struct.unpack_from("<H", data, offset)[0]
            unicode = flags & 0x80
            width = 2 if unicode else 1
            raw = data[offset + 2:offset + 2 + count * width]
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            offset += 2 + count * width
    return target, strings


def binary(program):
    """trelvo.exe is a stripped GUI program that needs only Windows' own DLLs."""
    headers = run_objdump("-p", program)
    subsystem = re.search(r"^Subsystem\s+\S+\s+\((.*)\)", headers, re.MULTILINE)
    check(subsystem and subsystem.group(1) == "Windows GUI", f"subsystem: {subsystem}")
    check("PE32+" in headers, "trelvo.exe is not a 64-bit program")
    sections = run_objdump("-h", program)
    check(".debug" not in sections, "trelvo.exe carries debugging information")
    check("no symbols" in run_objdump("-t", program), "trelvo.exe carries a symbol table")
    imports = sorted(set(re.findall(r"DLL Name: (\S+)", headers)), key=str.lower)
    print("trelvo.exe imports " + ", ".join(imports))
    check(imports, "trelvo.exe imports nothing")
    # Windows' own: the DLLs that Wine builds too, and the API sets (api-ms-win-...), which
    # Windows' loader maps onto its DLLs.
    system = {path.name.lower() for path in WINE_DLLS.iterdir()}
    foreign = [dll for dll in imports
               if not (dll.lower() in system or re.match(r"(api|ext)-ms-win-", dll, re.IGNORECASE))
               or re.match(r"(lib|qt\d)", dll, re.IGNORECASE)]
    check(not foreign, f"trelvo.exe needs DLLs that Windows does not have: {foreign}")
    return 0


def run_objdump(*args):
    result = subprocess.run(["x86_64-w64-mingw32-objdump", *map(str, args)],
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, f"objdump {args} failed: {result.stderr}")
    return result.stdout


def program(path, screenshots):
    """First start, the switch on Tab and Space, and Exit, of the real trelvo.exe."""
    with WineDesktop("program") as wine:
        work = wine.folder / "work"
        work.mkdir()
        # A hotkey kept from an earlier run, where Qt keeps settings on Windows.
        wine.wine("reg", "add", r"HKCU\Software\Trelvo\Trelvo\hotkey", "/v", "key", "/d",
                  "Ctrl+Shift+F9", "/f")
        wine.program_path = wine.windows_path(path)
        trelvo = wine.start(wine.program_path, cwd=work)
        wine.expect_message(NO_PORT)
        start = wine.main_window()
        settings = work / "Trelvo.ini"
        wait_for(settings.exists, "Trelvo.ini")
        check(settings.read_bytes() == b"\xff\x00",
              f"the first start wrote {settings.read_bytes().hex(' ')}")

        # The focus starts on Exit; Tab moves it to the switch, Space presses it.
        wine.keys("Tab")
        pre = wine.settled_screen()
        check(pre != start, "Tab did not move the focus")
        wine.keys("space")
        post = wine.settled_screen()
        check(post != pre, "Space on the switch changed nothing on screen")
        wine.screenshot(MAIN_WINDOW, screenshots, "windows-main-window")
        wine.keys("space")
        check(wine.settled_screen() == pre, "a second press did not bring the switch back")

        # From another program: trelvo.exe --toggle, --post and --resync over the named pipe,
        # each answered with the state the switch shows now.
        check(toggle(wine, "--toggle") == "POST", "--toggle did not flip PRE to POST")
        check(wine.settled_screen() == post, "--toggle did not show POST")
        check(toggle(wine, "--post") == "POST", "--post did not keep POST")
        check(toggle(wine, "--toggle") == "PRE", "--toggle did not flip POST to PRE")
        check(toggle(wine, "--resync") == "PRE", "--resync did not keep PRE")
        check(wine.settled_screen() == pre, "--resync changed what the window shows")
        # A mistyped option starts no second window: one line and the usage, exit 2; --version
        # prints the version and exits 0.
        mistyped = subprocess.run(["wine", wine.program_path, "--togle"], env=wine.env,
                                  timeout=60, capture_output=True, text=True)
        check(mistyped.returncode == 2 and "unknown option '--togle'" in mistyped.stderr,
              f"trelvo.exe --togle exited {mistyped.returncode}: {mistyped.stderr[-400:]}")
        version = subprocess.run(["wine", wine.program_path, "--version"], env=wine.env,
                                 timeout=60, capture_output=True, text=True)
        check(version.returncode == 0 and version.stdout.startswith("Trelvo "),
              f"trelvo.exe --version exited {version.returncode}: {version.stdout[-200:]}")

        # The hotkey through RegisterHotKey, while another program's window has the keyboard.
        other = wine.start("notepad")
        wine.window("Untitled - Notepad")
        # A click into its text gives it the keyboard, as a person gives it.
        wine.xdotool("search", "--sync", "--onlyvisible", "--name", "^Untitled - Notepad$",
                     "mousemove", "--window", "%1", "60", "80", "click", "1")
        wine.keys("ctrl+shift+F9")
        time.sleep(1)
        check(toggle(wine, "--toggle") == "PRE", "the hotkey did not flip the switch")
        other.stop()

        # Exit with the mouse: its button is centred at the window's foot, 6 dialog units
        # under it and 14 high, about 21 pixels up from the edge at Wine's font.
        # A search that walks the windows while Notepad's are being destroyed fails with
        # BadWindow: looked for until it answers.
        found = wine.window(MAIN_WINDOW)
        geometry = wine.xdotool("getwindowgeometry", "--shell", found)
        size = dict(line.split("=") for line in geometry.split())
        wine.xdotool("mousemove", "--window", found, str(int(size["WIDTH"]) // 2),
                     str(int(size["HEIGHT"]) - 21), "click", "1")
        wine.expect_message("Exit OK")
        code = trelvo.wait(30)
        check(code == 0, f"trelvo.exe ended with {code}")
        check(settings.read_bytes() == b"\xff\x00",
              f"the exit saved {settings.read_bytes().hex(' ')}")
        check(toggle(wine, "--toggle", expect_code=1) == "", "--toggle after Exit was taken")
    return 0


def toggle(wine, option, expect_code=0):
    """Runs trelvo.exe OPTION beside the running one; the state it says the switch shows."""
    started = time.monotonic()
    done = subprocess.run(["wine", wine.program_path, option], env=wine.env, timeout=60,
                          capture_output=True, text=True)
    check(done.returncode == expect_code,
          f"trelvo.exe {option} exited {done.returncode}: {done.stderr[-400:]}")
    said = re.search(r"Trelvo: (PRE|POST) \(nothing sent: no MIDI output\)", done.stderr)
    print(f"trelvo.exe {option}: {time.monotonic() - started:.2f} s", flush=True)
    return said.group(1) if said else ""


def installer(path):
    """The installer, run silently, installs Trelvo with a Start-menu entry; the entry starts
    Trelvo in the user's Trelvo folder; the uninstaller removes it all."""
    with WineDesktop("installer") as wine:
        code = wine.wine(wine.windows_path(path), "/S", timeout=120)
        check(code == 0, f"the installer ended with {code}")
        folder = wine.drive_c("Program Files", "Trelvo")
        for name in ["bin/trelvo.exe", "bin/trelvo-launcher.exe", "Uninstall.exe"]:
            check((folder / name).is_file(), f"the installer did not install {name}")
        entries = [wine.drive_c("ProgramData", "Microsoft", "Windows", "Start Menu", "Programs",
                                "Trelvo"),
                   wine.app_data() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Trelvo"]
        links = [entry / "Trelvo.lnk" for entry in entries if (entry / "Trelvo.lnk").is_file()]
        check(links, "the installer made no Start-menu entry")

        target, strings = read_shortcut(links[0])
        installed = "C:\\Program Files\\Trelvo\\bin\\"
        check(target == installed + "trelvo-launcher.exe", f"the entry starts {target}")
        check(strings.get("icon") == installed + "trelvo.exe",
              f"the entry's icon is {strings.get('icon')}")

        # Started as Explorer starts it: its target, in its working folder.
        user_folder = wine.app_data() / "Trelvo"
        check(not user_folder.exists(), "the user's Trelvo folder is there before the first start")
        start_in = strings.get("working folder", "C:\\")
        check(start_in.startswith("C:\\"), f"the entry starts in {start_in}")
        started = wine.start(target, cwd=wine.drive_c(*start_in[3:].split("\\")))
        wine.expect_message(NO_PORT)
        wine.main_window()
        settings = user_folder / "Trelvo.ini"
        wait_for(settings.exists, "Trelvo.ini in the user's Trelvo folder")
        check(settings.read_bytes() == b"\xff\x00", "the first start's settings")
        wine.keys("Return")  # the focus is on Exit
        wine.expect_message("Exit OK")
        code = started.wait(30)
        check(code == 0, f"Trelvo, started from the Start menu, ended with {code}")

        # The uninstaller copies itself away and works from there: wait for its result.
        check(wine.wine(wine.windows_path(folder / "Uninstall.exe"), "/S") == 0,
              "the uninstaller failed")
        wait_for(lambda: not folder.exists() and not any(link.exists() for link in links),
                 "the uninstaller to remove Trelvo and its Start-menu entry", 60)
        check(settings.read_bytes() == b"\xff\x00", "the uninstaller touched the user's settings")
    return 0


# The channel that the presses go out on in the ALSA guest: not the first, so that a program
# that sends on channel 0 whatever Trelvo.ini says is caught.
ALSA_CHANNEL = 2
# How long the guest may run: under emulation Wine takes 30 to 45 s to start a program.
GUEST_TIMEOUT = 840
# The guest's CPU without AVX2: under QEMU 7.2's emulation, Qt's AVX2 blending faults at a
# buffer's edge on a masked load that no real processor faults on (tools/alsa-guest --cpu).
GUEST_CPU = "Haswell-v4,-avx2"


def wine_midi_outputs():
    """[(address, name)] of the MIDI outputs as Wine's WinMM lists them, from `aconnect -o`:
    the ports of user-space clients first, then the kernel's, each in the sequencer's order;
    a port is named "client - port" when that fits in a device name's 31 characters, else by
    its own name alone."""
    listed = {"user": [], "kernel": []}
    output = subprocess.run(["aconnect", "-o"], capture_output=True, text=True,
                            timeout=10).stdout
    client = None
    for line in output.splitlines():
        header = re.match(r"client (\d+): '(.*)' \[type=(\w+)", line)
        port = re.match(r"\s+(\d+) '(.*)'\s*$", line)
        if header:
            client = header.groups()
        elif port and client:
            number, client_name, kind = client
            # aconnect pads port names to 16 characters.
            port_name = port.group(2).rstrip()
            name = f"{client_name} - {port_name}"
            listed.setdefault(kind, []).append((f"{number}:{port.group(1)}",
                                                name if len(name) <= 31 else port_name))
    return listed["user"] + listed["kernel"]


def alsa(path, prefix):
    """The switch's presses reach a real receiver: trelvo.exe under Wine in tools/alsa-guest,
    on the output and channel that Trelvo.ini names, three presses of Space, then Exit. Run
    on this machine, it makes the Wine prefix and starts the guest, which runs it again."""
    if not os.environ.get("TRELVO_ALSA_GUEST"):
        return alsa_in_guest(path)
    with WineDesktop("alsa", prefix=prefix) as wine:
        desk = Alsa(types.SimpleNamespace(base_env=wine.env))
        # Two receivers of one name: Wine lists the first one first, so a program that takes
        # the first output whatever Trelvo.ini says sends to the wrong one.
        first = AseqDump(wine, desk, "first")
        receiver = AseqDump(wine, desk, "chosen")
        outputs = wine_midi_outputs()
        index = [address for address, _ in outputs].index(receiver.address)
        print(f"Wine's MIDI outputs: {outputs}; the receiver is number {index}")
        work = wine.folder / "work"
        work.mkdir()
        settings = work / "Trelvo.ini"
        chosen = bytes([index, ALSA_CHANNEL])
        # Trelvo.ini alone: without Trelvo.output the index decides.
        settings.write_bytes(chosen)

        # Wine cannot run a program from the guest's 9p share (it dies of a stack overflow
        # while mapping it): the program runs from a copy in the guest's own memory. Every
        # Wine process that used WinMM ends with status 139 under the guest's emulation, so
        # its exit code is read as a Windows parent reads it: start /wait ends with it. (With
        # /unix, start would run it in its own folder, away from Trelvo.ini.)
        copy = wine.folder / "trelvo.exe"
        shutil.copy(path, copy)
        started = time.monotonic()
        trelvo = wine.start("start", "/wait", "/d", wine.windows_path(work),
                            wine.windows_path(copy), cwd=work)
        shown = wait_for(lambda: (wine.shown(MAIN_WINDOW) and MAIN_WINDOW)
                         or (wine.shown(CAPTION) and CAPTION), "trelvo.exe's window",
                         WINDOW_TIMEOUT)
        if shown != MAIN_WINDOW:
            raise ScenarioFailure(f"a message box came before the window: "
                                  f"{wine.message_box_text()}")
        wine.main_window()
        print(f"trelvo.exe's window was ready {time.monotonic() - started:.0f} s after its start")
        if wine.shown(CAPTION):
            raise ScenarioFailure(f"a message box came with the window: {wine.message_box_text()}")

        # The focus starts on Exit; Tab moves it to the switch, Space presses it.
        wine.keys("Tab")
        expected = []
        for value in (127, 0, 127):
            wine.keys("space")
            expected.append(f"{0xB0 + ALSA_CHANNEL:02x} 4a {value:02x}")
            events = receiver.wait_for_events(len(expected))
            check(events == expected,
                  f"after {len(expected)} presses the chosen receiver has {events}, not "
                  f"{expected}; the first one has {first.events()}")

        wine.keys("Tab", "space")
        wine.expect_message("Exit OK")
        code = trelvo.wait(30 * TIME_SCALE)
        check(code is not None, "trelvo.exe did not end after Exit OK")
        check(code == 0, f"trelvo.exe ended with {code}")
        check(receiver.events() == expected, f"the chosen receiver has {receiver.events()} in all")
        check(not first.events(), f"the first receiver has {first.events()}")
        check(settings.read_bytes() == chosen, f"the exit saved {settings.read_bytes().hex(' ')}")
        names = work / "Trelvo.output"
        check(names.exists(), "the exit wrote no Trelvo.output")
        check(names.read_bytes() == f"{index} {outputs[index][1]}\n".encode(),
              f"the exit wrote Trelvo.output {names.read_bytes()!r}")
    return 0


def alsa_in_guest(path):
    """Makes a Wine prefix here, where it takes seconds, and runs the check in the guest on it:
    the guest's overlay takes what Wine changes in it, and forgets it when the guest ends."""
    with WineDesktop("alsa-prefix", x_server=False) as host:
        host.settle_prefix()
        started = time.monotonic()
        done = subprocess.run([str(ROOT / "tools" / "alsa-guest"), "--timeout", str(GUEST_TIMEOUT),
                               "--cpu", GUEST_CPU, "--", sys.executable,
                               str(pathlib.Path(__file__).resolve()),
                               "alsa", "--program", str(pathlib.Path(path).resolve()),
                               "--prefix", str(host.prefix)])
        print(f"the guest ran for {time.monotonic() - started:.0f} s")
        return done.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=["binary", "program", "installer", "alsa"])
    parser.add_argument("--program")
    parser.add_argument("--installer")
    parser.add_argument("--screenshots")
    # In the guest: the Wine prefix made on the host.
    parser.add_argument("--prefix")
    args = parser.parse_args()
    if args.check == "binary":
        return binary(args.program)
    if args.check == "program":
        return program(args.program, args.screenshots)
    if args.check == "alsa":
        return alsa(args.program, args.prefix)
    return installer(args.installer)


if __name__ == "__main__":
    sys.exit(main())
