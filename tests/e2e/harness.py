"""Runs the real trelvo program the way a person uses it, for the end-to-end scenarios.

Each scenario gets a desktop of its own: an X server (Xvfb), a session bus with the
accessibility bus on it, a JACK server with the dummy driver, MIDI receivers that nobody here
wrote (jack_midi_dump, FluidSynth) and a fresh working directory. Controls are found through
the accessibility bus by their names and used with real pointer clicks and key presses
(xdotool), so every scenario also shows that a screen-reader user can find each control.
Everything a scenario starts is stopped when it ends, however it ends.
"""

import contextlib
import ctypes
import fcntl
import os
import pathlib
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import zlib

_libc = ctypes.CDLL("libc.so.6", use_errno=True)
_PR_SET_PDEATHSIG = 1

# At most eight JACK servers run on a machine, and JACK reclaims a dead server's entry only
# when a server of the same name starts again: names come from this pool, one per lock file.
# The C++ JACK tests share the pool.
JACK_SLOTS = 8
# JACK names a client's notification socket after the client alone, not its server, so two
# clients of one name opening at once on two servers take each other's socket. Receivers
# carry their slot in their names; the program's own client, always "Trelvo", opens under
# this lock, which the C++ JACK tests take too.
JACK_CLIENT_LOCK = "/tmp/trelvo-jack-clients.lock"

MAIN_WINDOW = "Klund Configurer"
CAPTION = "Trelvo"


class ScenarioFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise ScenarioFailure(message)


def wait_for(probe, what, timeout=10.0):
    """Polls probe until it returns something true; returns that, or fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise ScenarioFailure(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.05)


def _die_with_harness():
    # A child outlives nothing: if the harness is killed, its children get SIGTERM.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


class Child:
    """A child process with its output in a log file."""

    def __init__(self, args, log, env=None, cwd=None, stdin=subprocess.DEVNULL,
                 stop_signal=signal.SIGTERM, pass_fds=()):
        self.args = args
        self.log = pathlib.Path(log)
        self.stop_signal = stop_signal
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen(args, stdin=stdin, stdout=out, stderr=subprocess.STDOUT,
                                            env=env, cwd=cwd, pass_fds=pass_fds,
                                            preexec_fn=_die_with_harness)

    @property
    def pid(self):
        return self.process.pid

    def running(self):
        return self.process.poll() is None

    def output(self):
        return self.log.read_text(errors="replace")

    def wait(self, timeout):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, sig=None):
        if not self.running():
            return
        self.process.send_signal(sig or self.stop_signal)
        if self.wait(5) is None:
            self.process.kill()
            self.process.wait()


_jack = ctypes.CDLL("libjack.so.0")
_jack.jack_client_open.restype = ctypes.c_void_p
_jack.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
_jack.jack_client_close.argtypes = [ctypes.c_void_p]
_jack.jack_get_ports.restype = ctypes.POINTER(ctypes.c_char_p)
_jack.jack_get_ports.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong]
_jack.jack_port_by_name.restype = ctypes.c_void_p
_jack.jack_port_by_name.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
_jack.jack_port_get_all_connections.restype = ctypes.POINTER(ctypes.c_char_p)
_jack.jack_port_get_all_connections.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
_jack.jack_free.argtypes = [ctypes.c_void_p]
_JACK_NO_START_SERVER = 0x01
# The observer retries while jackd starts; libjack would print each failed try.
_jack_quiet = ctypes.CFUNCTYPE(None, ctypes.c_char_p)(lambda message: None)
_jack.jack_set_error_function(_jack_quiet)
_jack.jack_set_info_function(_jack_quiet)


class Jack:
    """A private jackd with the dummy driver, named from the pool."""

    def __init__(self, scenario, rate=48000, period=128, sync=True):
        self.scenario = scenario
        self.lock = self._take_slot()
        self.env = dict(scenario.base_env, JACK_DEFAULT_SERVER=self.name,
                        JACK_NO_AUDIO_RESERVATION="1", JACK_NO_START_SERVER="1")
        self.killed = False
        self.observer = None
        # Synchronous mode makes a loaded machine delay cycles instead of dropping events.
        self.args = ["jackd", "--no-realtime", *(["--sync"] if sync else []),
                     "-d", "dummy", "-r", str(rate), "-p", str(period)]
        self._start()

    def _take_slot(self):
        deadline = time.monotonic() + 120
        while True:
            for slot in range(JACK_SLOTS):
                fd = os.open(f"/tmp/trelvo-jack-{slot}.lock", os.O_RDWR | os.O_CREAT, 0o666)
                try:
                    fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                except BlockingIOError:
                    os.close(fd)
                    continue
                self.slot = slot
                self.name = f"trelvo-{slot}"
                return fd
            if time.monotonic() > deadline:
                raise ScenarioFailure("every JACK server slot stayed taken")
            time.sleep(0.1)

    def _start(self):
        # JACK's registry holds eight servers, and servers that are not ours (or entries that
        # crashed ones left under other names) take places too: wait for one to come free.
        deadline = time.monotonic() + 120
        while True:
            self.jackd = Child(self.args, self.scenario.logs / f"jackd-{time.monotonic_ns()}.log",
                               env=self.env)
            try:
                wait_for(lambda: not self.jackd.running() or self._connect(), "jackd to come up")
            except ScenarioFailure:
                self.jackd.stop()
                raise
            if self.jackd.running():
                return
            output = self.jackd.output()
            check("Too many servers already active" in output and time.monotonic() < deadline,
                  "jackd did not start:\n" + output)
            time.sleep(0.5)

    def _connect(self):
        # One client watches the server for the whole scenario: short-lived clients such as
        # jack_lsp, coming and going while another client registers, make JACK refuse that one.
        os.environ["JACK_DEFAULT_SERVER"] = self.name
        os.environ["JACK_NO_AUDIO_RESERVATION"] = "1"
        self.observer = _jack.jack_client_open(self.client_name("observer").encode(),
                                               _JACK_NO_START_SERVER, None)
        return bool(self.observer)

    def _names(self, array):
        names = []
        if array:
            index = 0
            while array[index]:
                names.append(array[index].decode())
                index += 1
            _jack.jack_free(array)
        return names

    def client_name(self, role):
        return f"{role}-{self.slot}"

    def ports(self):
        return self._names(_jack.jack_get_ports(self.observer, None, None, 0))

    def connections(self, port):
        """The ports that port is connected to."""
        handle = _jack.jack_port_by_name(self.observer, port.encode())
        if not handle:
            return []
        return self._names(_jack.jack_port_get_all_connections(self.observer, handle))

    def wait_for_port(self, port):
        wait_for(lambda: port in self.ports(), f"JACK port {port}")

    def kill(self):
        """Ends jackd at once, as a crash would."""
        self.killed = True
        self.jackd.stop(signal.SIGKILL)

    def close(self):
        if self.killed:
            # A server of the same name reclaims what the killed one left behind.
            self.observer = None
            with contextlib.suppress(ScenarioFailure):
                self._start()
        if self.observer:
            _jack.jack_client_close(self.observer)
            self.observer = None
        self.jackd.stop()
        os.close(self.lock)


class MidiDump:
    """jack_midi_dump, a MIDI receiver that prints every event it gets."""

    def __init__(self, scenario, jack, client):
        self.port = f"{client}:input"
        self.child = Child(["stdbuf", "-oL", "jack_midi_dump", client],
                           scenario.logs / f"dump-{client}.log", env=jack.env,
                           stop_signal=signal.SIGINT)
        jack.wait_for_port(self.port)

    def events(self):
        """The events so far, each as its bytes in lower-case hex ("b0 4a 7f")."""
        events = []
        for line in self.child.output().splitlines():
            _, colon, rest = line.partition(":")
            if not colon:
                continue
            data = []
            for word in rest.split():
                if len(word) != 2 or any(c not in "0123456789abcdef" for c in word):
                    break
                data.append(word)
            if data:
                events.append(" ".join(data))
        return events

    def wait_for_events(self, count, timeout=5.0):
        with contextlib.suppress(ScenarioFailure):
            wait_for(lambda: len(self.events()) >= count, f"{count} MIDI events", timeout)
        return self.events()


class FluidSynth:
    """FluidSynth as a real synthesiser on JACK, telling each message it takes."""

    def __init__(self, scenario, jack, name):
        self.port = f"{name}:midi_00"
        # Its shell reads standard input; a pipe kept open keeps it running.
        self.stdin_read, self.stdin_write = os.pipe()
        self.child = Child(["fluidsynth", "-a", "jack", "-m", "jack", "-v",
                            "-o", f"midi.jack.id={name}", "-o", f"audio.jack.id={name}"],
                           scenario.logs / f"fluidsynth-{name}.log", env=jack.env,
                           stdin=self.stdin_read)
        os.close(self.stdin_read)
        jack.wait_for_port(self.port)

    def controller_changes(self):
        """Each control change it took, as (channel, controller, value)."""
        # With -v it prints "fluidsynth: cc 7 74 127", sometimes after its shell's prompt.
        return [tuple(int(n) for n in match) for match in
                re.findall(r"fluidsynth: cc\s+(\d+)\s+(\d+)\s+(\d+)", self.child.output())]

    def close(self):
        os.close(self.stdin_write)
        self.child.stop()


class _ClientLock:
    def __enter__(self):
        self.fd = os.open(JACK_CLIENT_LOCK, os.O_RDWR | os.O_CREAT, 0o666)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *_):
        os.close(self.fd)


class Accessible:
    """The accessibility bus as a screen reader sees it, with pointer and keys."""

    def __init__(self, scenario):
        self.scenario = scenario
        # libatspi finds the bus through these; set them before it loads.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = scenario.bus_address
        os.environ["DISPLAY"] = scenario.display
        import pyatspi
        self.pyatspi = pyatspi

    def application(self):
        for app in self.pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == CAPTION:
                app.set_cache_mask(0)  # read every name afresh: it changes as the switch flips
                return app
        return None

    def windows(self):
        """The program's top-level windows that are on screen: [(role, name, accessible)]."""
        app = self.application()
        if app is None:
            return []
        shown = []
        for index in range(app.childCount):
            window = app.getChildAtIndex(index)
            if window is not None and window.getState().contains(self.pyatspi.STATE_SHOWING):
                shown.append((window.getRoleName(), window.name, window))
        return shown

    def window(self, role, name, timeout=10.0):
        def probe():
            for r, n, window in self.windows():
                if r == role and n == name:
                    return window
            return None
        return wait_for(probe, f'{role} "{name}"', timeout)

    def find(self, within, role, name=None):
        """The first accessible under within with that role (and name), depth first."""
        if within.getRoleName() == role and (name is None or within.name == name):
            return within
        for index in range(within.childCount):
            child = within.getChildAtIndex(index)
            if child is not None:
                found = self.find(child, role, name)
                if found is not None:
                    return found
        return None

    def control(self, within, role, name, timeout=5.0):
        return wait_for(lambda: self.find(within, role, name), f'{role} "{name}"', timeout)

    def labelled(self, within, role, label):
        """The control under within that the text label names (its "labelled by" relation)."""
        def probe():
            found = []
            def walk(node):
                if node.getRoleName() == role:
                    for relation in node.getRelationSet():
                        if relation.getRelationType() == self.pyatspi.RELATION_LABELLED_BY:
                            for index in range(relation.getNTargets()):
                                if relation.getTarget(index).name == label:
                                    found.append(node)
                for index in range(node.childCount):
                    child = node.getChildAtIndex(index)
                    if child is not None:
                        walk(child)
            walk(within)
            return found[0] if found else None
        return wait_for(probe, f'{role} labelled "{label}"', 5)

    def names(self, within, role):
        found = []
        def walk(node):
            if node.getRoleName() == role:
                found.append(node.name)
            for index in range(node.childCount):
                child = node.getChildAtIndex(index)
                if child is not None:
                    walk(child)
        walk(within)
        return found

    def extents(self, accessible):
        box = accessible.queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return box.x, box.y, box.width, box.height

    def click(self, accessible):
        x, y, width, height = self.extents(accessible)
        check(width > 0 and height > 0, f'"{accessible.name}" has no place on screen')
        self.scenario.xdotool("mousemove", str(x + width // 2), str(y + height // 2),
                              "click", "1")

    def alert_text(self, alert):
        return "\n".join(n for n in self.names(alert, "label") if n)


class Program:
    """The trelvo program started in a scenario's working directory."""

    def __init__(self, scenario, env, arguments=()):
        self.scenario = scenario
        self.child = Child([scenario.program, *arguments],
                           scenario.logs / f"trelvo-{time.monotonic_ns()}.log", env=env,
                           cwd=scenario.work)

    def exit_code(self, timeout=10.0):
        code = self.child.wait(timeout)
        check(code is not None, "the program did not end")
        return code

    def close(self):
        self.child.stop()


class Scenario(contextlib.ExitStack):
    """One scenario's desktop, MIDI service and working directory."""

    def __init__(self, name, program, screenshots=None):
        super().__init__()
        self.name = name
        self.program = str(pathlib.Path(program).resolve())
        self.screenshots = pathlib.Path(screenshots) if screenshots else None
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix=f"trelvo-e2e-{name}-"))
        self.work = self.folder / "work"
        self.logs = self.folder / "logs"
        self.work.mkdir()
        self.logs.mkdir()
        runtime = self.folder / "runtime"
        runtime.mkdir(mode=0o700)
        self.base_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.folder),
            "XDG_RUNTIME_DIR": str(runtime),
            "LANG": "C.UTF-8",
        }
        self.display = None
        self.bus_address = None
        self.jack = None
        self.accessible = None
        self.failed = False

    def __enter__(self):
        super().__enter__()
        self.callback(self._remove_folder)
        self._start_x()
        self._start_buses()
        self.accessible = Accessible(self)
        return self

    def __exit__(self, kind, value, trace):
        self.failed = kind is not None
        if self.failed:
            self._print_logs()
        return super().__exit__(kind, value, trace)

    def _remove_folder(self):
        if not self.failed:
            shutil.rmtree(self.folder, ignore_errors=True)

    def _print_logs(self):
        print_logs(self.name, self.folder, self.logs)

    def _start_x(self):
        self.display = start_x(self, self.logs, self.base_env)
        self.base_env["DISPLAY"] = self.display

    def _start_buses(self):
        read, write = os.pipe()
        bus = Child(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                     f"--print-address={write}"], self.logs / "dbus.log", env=self.base_env,
                    pass_fds=(write,))
        self.callback(bus.stop)
        os.close(write)
        with os.fdopen(read) as pipe:
            self.bus_address = pipe.readline().strip()
        check(self.bus_address, "the session bus did not start:\n" + bus.output())
        self.base_env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        launcher = Child(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                         self.logs / "at-spi.log", env=self.base_env)
        self.callback(launcher.stop)

    def start_jack(self, **options):
        self.jack = Jack(self, **options)
        self.callback(self.jack.close)
        return self.jack

    def start_dump(self, role="receiver"):
        dump = MidiDump(self, self.jack, self.jack.client_name(role))
        self.callback(dump.child.stop)
        return dump

    def start_synth(self, role="synth"):
        synth = FluidSynth(self, self.jack, self.jack.client_name(role))
        self.callback(synth.close)
        return synth

    def start_program(self, arguments=(), env=None):
        env = dict(self.base_env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   **(env or {}))
        # Without a server of its own the program must find no MIDI service at all.
        env["JACK_DEFAULT_SERVER"] = self.jack.name if self.jack else f"trelvo-none-{os.getpid()}"
        env["JACK_NO_AUDIO_RESERVATION"] = "1"
        env["JACK_NO_START_SERVER"] = "1"
        with _ClientLock():
            program = Program(self, env, arguments)
            self.callback(program.close)
            # Its JACK client is open once it shows a window (a message box or the main one).
            wait_for(lambda: self.accessible.windows() or not program.child.running(),
                     "the program to show a window", 20)
        return program

    # Files

    def settings(self):
        path = self.work / "Trelvo.ini"
        return path.read_bytes() if path.exists() else None

    def write_settings(self, data):
        (self.work / "Trelvo.ini").write_bytes(bytes(data))

    # Pointer, keys and windows

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.base_env, check=True, timeout=10,
                       stdout=subprocess.DEVNULL)

    def keys(self, *keys):
        self.xdotool("key", "--delay", "40", *keys)

    def focus(self, title):
        """Gives the keyboard to a window, as a window manager does when it appears."""
        self.xdotool("search", "--sync", "--onlyvisible", "--name", f"^{title}$",
                     "windowfocus", "--sync")

    def request_close(self, title):
        """Sends the window manager's close request (WM_DELETE_WINDOW) to a window."""
        from Xlib import X, display as xdisplay, protocol
        screen = xdisplay.Display(self.display)
        try:
            target = None
            for window in screen.screen().root.query_tree().children:
                if window.get_wm_name() == title:
                    target = window
                    break
            check(target is not None, f'no X window "{title}"')
            protocols = screen.intern_atom("WM_PROTOCOLS")
            delete = screen.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            target.send_event(event, event_mask=X.NoEventMask)
            screen.sync()
        finally:
            screen.close()

    def screenshot(self, accessible, name):
        """Writes the screen area of accessible to screenshots/name.png."""
        if not self.screenshots:
            return
        from Xlib import X, display as xdisplay
        x, y, width, height = self.accessible.extents(accessible)
        screen = xdisplay.Display(self.display)
        try:
            image = screen.screen().root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        finally:
            screen.close()
        self.screenshots.mkdir(parents=True, exist_ok=True)
        _write_png(self.screenshots / f"{name}.png", width, height, image.data)

    # What a person sees

    def dismiss_alert(self, expected_text, timeout=10.0):
        """Waits for the message box with expected_text and presses its OK button."""
        alert = self.accessible.window("alert", CAPTION, timeout)
        text = self.accessible.alert_text(alert)
        check(text == expected_text, f'message box says "{text}", expected "{expected_text}"')
        self.accessible.click(self.accessible.control(alert, "push button", "OK"))
        wait_for(lambda: all(w != alert for _, _, w in self.accessible.windows()),
                 f'"{expected_text}" to close')

    def main_window(self, timeout=10.0):
        return self.accessible.window("dialog", MAIN_WINDOW, timeout)

    def alerts(self):
        return [self.accessible.alert_text(w) for r, _, w in self.accessible.windows()
                if r == "alert"]


def print_logs(name, folder, logs):
    """Prints the end of every log of a failed check, and where they are kept."""
    print(f"--- logs of {name} (kept in {folder}) ---")
    for log in sorted(logs.iterdir()):
        text = log.read_text(errors="replace")
        print(f"--- {log.name} ---\n{text[-4000:]}")


def start_x(stack, logs, env):
    """Starts an X server (Xvfb) on a free display, stopped when stack closes; returns the
    display's name."""
    read, write = os.pipe()
    xvfb = Child(["Xvfb", "-displayfd", str(write), "-noreset", "-nolisten", "tcp",
                  "-screen", "0", "1024x768x24"], logs / "xvfb.log", env=env, pass_fds=(write,))
    stack.callback(xvfb.stop)
    os.close(write)
    with os.fdopen(read) as pipe:
        number = pipe.readline().strip()
    check(number.isdigit(), "Xvfb did not start:\n" + xvfb.output())
    return f":{number}"


def _write_png(path, width, height, bgrx):
    """A 24-bit PNG from the X server's 32-bit BGRX pixels."""
    rows = bytearray()
    stride = width * 4
    for row in range(height):
        rows.append(0)
        line = bgrx[row * stride:(row + 1) * stride]
        for pixel in range(0, stride, 4):
            rows += bytes((line[pixel + 2], line[pixel + 1], line[pixel]))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                     chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))
