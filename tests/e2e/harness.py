"""Runs the real trelvo program the way a person uses it, for the end-to-end scenarios.

Each scenario gets a desktop of its own: an X server (Xvfb), a session bus with the
accessibility bus on it, a MIDI service (a JACK server with the dummy driver, PipeWire, or
ALSA's sequencer in tools/alsa-guest), MIDI receivers that nobody here wrote (jack_midi_dump,
FluidSynth, aseqdump), a fresh working directory and a fresh home, whose settings folder
keeps the window's settings from one start of the program to the next within the scenario
alone. Controls are found through the accessibility bus by their names and used with real
pointer clicks and key presses (xdotool), so every scenario also shows that a screen-reader
user can find each control.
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
import sysconfig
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
# What the main window is over AT-SPI: a top-level window of its own.
MAIN_WINDOW_ROLE = "frame"
CAPTION = "Trelvo"


class ScenarioFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise ScenarioFailure(message)


# In tools/alsa-guest the whole machine is emulated and runs several times slower.
TIME_SCALE = 4 if os.environ.get("TRELVO_ALSA_GUEST") else 1


def wait_for(probe, what, timeout=10.0):
    """Polls probe until it returns something true; returns that, or fails after timeout."""
    timeout *= TIME_SCALE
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


# libjack as the scenario's own JACK client sees it: JACK's for jackd, PipeWire's for a
# PipeWire desk. A process loads one of the two, at its desk's start.
PIPEWIRE_LIBJACK = (f"/usr/lib/{sysconfig.get_config_var('MULTIARCH') or 'x86_64-linux-gnu'}"
                    "/pipewire-0.3/jack/libjack.so.0")
_JACK_NO_START_SERVER = 0x01
_JACK_PORT_IS_INPUT = 0x01
_JACK_PORT_IS_OUTPUT = 0x02
_JACK_MIDI_TYPE = b"8 bit raw midi"
_JACK_PROCESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint32, ctypes.c_void_p)
_JACK_MESSAGE = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
_libjack = {}
_libjack_log = [None]


def _log_libjack(message):
    # libjack's messages to this process (failed tries while a server starts and the like)
    # go to the scenario's logs, shown only when it fails.
    if _libjack_log[0]:
        with open(_libjack_log[0], "ab") as log:
            log.write(message + b"\n")


_log_libjack_callback = _JACK_MESSAGE(_log_libjack)


def _load_libjack(path, log):
    _libjack_log[0] = log
    if path in _libjack:
        return _libjack[path]
    check(not _libjack, "a scenario talks to one kind of JACK server")
    jack = ctypes.CDLL(path)
    jack.jack_client_open.restype = ctypes.c_void_p
    jack.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
    jack.jack_client_close.argtypes = [ctypes.c_void_p]
    jack.jack_activate.argtypes = [ctypes.c_void_p]
    jack.jack_set_process_callback.argtypes = [ctypes.c_void_p, _JACK_PROCESS, ctypes.c_void_p]
    jack.jack_port_register.restype = ctypes.c_void_p
    jack.jack_port_register.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                                        ctypes.c_ulong, ctypes.c_ulong]
    jack.jack_port_name.restype = ctypes.c_char_p
    jack.jack_port_name.argtypes = [ctypes.c_void_p]
    jack.jack_port_get_buffer.restype = ctypes.c_void_p
    jack.jack_port_get_buffer.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    jack.jack_midi_clear_buffer.argtypes = [ctypes.c_void_p]
    jack.jack_connect.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    jack.jack_disconnect.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
    jack.jack_get_ports.restype = ctypes.POINTER(ctypes.c_char_p)
    jack.jack_get_ports.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p,
                                    ctypes.c_ulong]
    jack.jack_port_by_name.restype = ctypes.c_void_p
    jack.jack_port_by_name.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    jack.jack_port_get_all_connections.restype = ctypes.POINTER(ctypes.c_char_p)
    jack.jack_port_get_all_connections.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    jack.jack_free.argtypes = [ctypes.c_void_p]
    jack.jack_get_uuid_for_client_name.restype = ctypes.c_void_p
    jack.jack_get_uuid_for_client_name.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
    jack.jack_set_error_function(_log_libjack_callback)
    jack.jack_set_info_function(_log_libjack_callback)
    _libjack[path] = jack
    return jack


# The observer's process callback, in C. jackd's libjack ends a client's process thread with
# pthread_cancel when the client closes or its server ends: a Python callback's thread,
# cancelled while it waits for the interpreter's lock, dies holding that lock's mutex, and the
# whole harness hangs (seen in the emulated guest under load). This one never enters Python.
_PROBE_SOURCE = b"""
struct probe {
    void* (*get_buffer)(void* port, unsigned frames);
    void (*clear)(void* buffer);
    void* port;
};
int probe_process(unsigned frames, void* arg)
{
    struct probe* probe = arg;
    probe->clear(probe->get_buffer(probe->port, frames));
    return 0;
}

/* A receiver that keeps every event it gets, however many come in one cycle, and when its
   cycle took it, on JACK's clock. */
#include <stddef.h>
struct event {
    unsigned time;
    size_t size;
    unsigned char* bytes;
};
enum { most_events = 1 << 16 };
struct recorder {
    void* (*get_buffer)(void* port, unsigned frames);
    unsigned (*count)(void* buffer);
    int (*get)(struct event* event, void* buffer, unsigned index);
    void* port;
    unsigned long long (*now)(void);
    unsigned long stored;
    unsigned char bytes[most_events * 3];
    unsigned long long taken[most_events];
};
int record_process(unsigned frames, void* arg)
{
    struct recorder* recorder = arg;
    void* buffer = recorder->get_buffer(recorder->port, frames);
    unsigned count = recorder->count(buffer);
    unsigned long stored = recorder->stored;
    const unsigned long long now = count ? recorder->now() : 0;
    for (unsigned index = 0; index < count && stored < most_events; ++index) {
        struct event event;
        if (recorder->get(&event, buffer, index) != 0)
            continue;
        for (int byte = 0; byte < 3; ++byte)
            recorder->bytes[stored * 3 + byte] = byte < (int)event.size ? event.bytes[byte] : 0;
        recorder->taken[stored] = now;
        ++stored;
    }
    __atomic_store_n(&recorder->stored, stored, __ATOMIC_RELEASE);
    return 0;
}

/* A sender: the events queued since its last cycle, at that cycle's first frame, in order. */
struct sender {
    void* (*get_buffer)(void* port, unsigned frames);
    void (*clear)(void* buffer);
    int (*write)(void* buffer, unsigned time, const unsigned char* data, size_t size);
    void* port;
    unsigned long queued;
    unsigned long sent;
    unsigned char sizes[most_events];
    unsigned char bytes[most_events * 3];
};
int send_process(unsigned frames, void* arg)
{
    struct sender* sender = arg;
    void* buffer = sender->get_buffer(sender->port, frames);
    sender->clear(buffer);
    const unsigned long queued = __atomic_load_n(&sender->queued, __ATOMIC_ACQUIRE);
    unsigned long sent = sender->sent;
    while (sent < queued && sent < most_events &&
           sender->write(buffer, 0, &sender->bytes[sent * 3], sender->sizes[sent]) == 0)
        ++sent;
    __atomic_store_n(&sender->sent, sent, __ATOMIC_RELEASE);
    return 0;
}
"""


class _Probe(ctypes.Structure):
    _fields_ = [("get_buffer", ctypes.c_void_p), ("clear", ctypes.c_void_p),
                ("port", ctypes.c_void_p)]


class _Sender(ctypes.Structure):
    _fields_ = [("get_buffer", ctypes.c_void_p), ("clear", ctypes.c_void_p),
                ("write", ctypes.c_void_p), ("port", ctypes.c_void_p),
                ("queued", ctypes.c_ulong), ("sent", ctypes.c_ulong),
                ("sizes", ctypes.c_ubyte * (1 << 16)), ("bytes", ctypes.c_ubyte * (3 << 16))]


def _probe_library():
    """The callback above, compiled once per machine and user, and loaded."""
    name = f"trelvo-jack-probe-{os.getuid()}-{zlib.crc32(_PROBE_SOURCE):08x}.so"
    library = pathlib.Path(tempfile.gettempdir()) / name
    if not library.exists():
        with tempfile.TemporaryDirectory(prefix="trelvo-jack-probe-") as folder:
            source = pathlib.Path(folder) / "probe.c"
            source.write_bytes(_PROBE_SOURCE)
            built = pathlib.Path(folder) / name
            subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", built, source], check=True)
            os.replace(built, library)
    return ctypes.CDLL(str(library))


class _Recorder(ctypes.Structure):
    _fields_ = [("get_buffer", ctypes.c_void_p), ("count", ctypes.c_void_p),
                ("get", ctypes.c_void_p), ("port", ctypes.c_void_p), ("now", ctypes.c_void_p),
                ("stored", ctypes.c_ulong), ("bytes", ctypes.c_ubyte * (3 << 16)),
                ("taken", ctypes.c_ulonglong * (1 << 16))]


class _JackObserver:
    """The scenario's own JACK client, for the whole scenario: it lists ports and
    connections, and its probe port tells when a receiver is ready. Short-lived clients such
    as jack_lsp, coming and going while another client registers, make jackd refuse that one."""

    def __init__(self, jack, name):
        self.jack = jack
        self.client = jack.jack_client_open(name.encode(), _JACK_NO_START_SERVER, None)
        if not self.client:
            return
        self.probe = jack.jack_port_register(self.client, b"probe", _JACK_MIDI_TYPE,
                                             _JACK_PORT_IS_OUTPUT, 0)

        # The probe sends nothing: its buffer is emptied each cycle, as an output's must be.
        self.arguments = _Probe(ctypes.cast(jack.jack_port_get_buffer, ctypes.c_void_p),
                                ctypes.cast(jack.jack_midi_clear_buffer, ctypes.c_void_p),
                                self.probe)
        process = _JACK_PROCESS(ctypes.cast(_probe_library().probe_process,
                                            ctypes.c_void_p).value)
        check(self.probe and jack.jack_set_process_callback(
                  self.client, process, ctypes.addressof(self.arguments)) == 0
              and jack.jack_activate(self.client) == 0, f"the observer {name} cannot take part")
        self.probe_name = jack.jack_port_name(self.probe)

    def _names(self, array):
        names = []
        if array:
            index = 0
            while array[index]:
                names.append(array[index].decode())
                index += 1
            self.jack.jack_free(array)
        return names

    def ports(self):
        return self._names(self.jack.jack_get_ports(self.client, None, None, 0))

    def midi_inputs(self):
        """The MIDI input ports, in the server's order."""
        return self._names(self.jack.jack_get_ports(self.client, None, _JACK_MIDI_TYPE,
                                                    _JACK_PORT_IS_INPUT))

    def connections(self, port):
        """The ports that port is connected to."""
        handle = self.jack.jack_port_by_name(self.client, port.encode())
        if not handle:
            return []
        return self._names(self.jack.jack_port_get_all_connections(self.client, handle))

    def has_client(self, name):
        """Whether a client called name is open on the server."""
        uuid = self.jack.jack_get_uuid_for_client_name(self.client, name.encode())
        if uuid:
            self.jack.jack_free(uuid)
        return bool(uuid)

    def ready(self, port):
        """Whether the probe connects to port: its client is active, not only registered."""
        if self.jack.jack_connect(self.client, self.probe_name, port.encode()) != 0:
            return False
        self.jack.jack_disconnect(self.client, self.probe_name, port.encode())
        return True

    def move(self, source, destination, connect):
        """Connects (or disconnects) source to destination, as a patchbay does."""
        act = self.jack.jack_connect if connect else self.jack.jack_disconnect
        return act(self.client, source.encode(), destination.encode()) == 0

    def close(self):
        if self.client:
            self.jack.jack_client_close(self.client)
            self.client = None


class _StoppedServer:
    """Stands in for the observer while jackd is stopped: each of its calls would wait for
    the server, and the scenario with it."""

    def __getattr__(self, name):
        raise ScenarioFailure(f"the observer was asked for {name} while jackd is stopped")


class _JackDesk:
    """What a JACK-like MIDI service offers a scenario, jackd's or PipeWire's."""

    program_port = "Trelvo:Midi Out"
    needs_client_lock = False
    paused = False

    def wrap(self, command):
        return command

    def client_name(self, role):
        return role

    def ports(self):
        return self.observer.ports()

    def program_connections(self):
        """The receivers the program's output is connected to now."""
        return self.observer.connections(self.program_port)

    def program_output_open(self):
        return self.program_port in self.ports()

    def index_of(self, address):
        """The index of the receiver at address among the outputs, as the program lists them."""
        return self.observer.midi_inputs().index(address)

    def connect_program(self, address):
        """Connects the program's output to address, as a patchbay does."""
        check(self.observer.move(self.program_port, address, True),
              f"{self.program_port} could not be connected to {address}")

    def disconnect_program(self, address):
        """Takes the program's connection to address away, as a patchbay does."""
        check(self.observer.move(self.program_port, address, False),
              f"{self.program_port} could not be disconnected from {address}")

    def wait_until_ready(self, port, child):
        wait_for(lambda: self.observer.ready(port) or not child.running(),
                 f"{port} to take a connection", 20)
        check(child.running(), f"the receiver of {port} ended:\n{child.output()}")

    def start_dump(self, scenario, role):
        return MidiDump(scenario, self, self.client_name(role))

    def start_recorder(self, scenario, role):
        return JackRecorder(scenario, self, self.client_name(role))

    def start_sender(self, scenario, role):
        return JackSender(scenario, self, self.client_name(role))

    def program_reads(self, sender):
        """Whether the program's input port reads sender, and sender alone."""
        return (self.observer.connections(sender.port) == ["Trelvo:Midi In"]
                and self.observer.connections("Trelvo:Midi In") == [sender.port])

    def start_first_output(self, scenario):
        """A receiver for the output the program lists first: the first receiver here."""
        return self.start_dump(scenario, "receiver")


class Jack(_JackDesk):
    """A private jackd with the dummy driver, named from the pool."""

    needs_client_lock = True

    def __init__(self, scenario, rate=48000, period=128, sync=True):
        self.scenario = scenario
        self.lock = self._take_slot()
        self.env = dict(scenario.base_env, JACK_DEFAULT_SERVER=self.name,
                        JACK_NO_AUDIO_RESERVATION="1", JACK_NO_START_SERVER="1")
        self.killed = False
        self.observer = None
        self.libjack = _load_libjack("libjack.so.0", scenario.logs / "libjack.log")
        # Synchronous mode makes a loaded machine delay cycles instead of dropping events; in
        # it jackd waits for a late client for about ten times -t (ms), else only about 53 ms.
        self.args = ["jackd", "--no-realtime", *(["--sync", "-t", "2000"] if sync else []),
                     "-d", "dummy", "-r", str(rate), "-p", str(period)]
        self._start()

    def _take_slot(self):
        # Test runs of other checkouts on this machine may hold every slot for a while. That
        # wait is not the scenario's own time: its alarm waits too.
        remaining = signal.alarm(0)
        try:
            deadline = time.monotonic() + 600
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
        finally:
            if remaining:
                signal.alarm(remaining)

    def _start(self):
        # JACK's registry holds eight servers, and servers that are not ours (or entries that
        # crashed ones left under other names) take places too: wait for one to come free.
        deadline = time.monotonic() + 120
        while True:
            self.jackd = Child(self.args, self.scenario.logs / f"jackd-{time.monotonic_ns()}.log",
                               env=self.env)
            try:
                wait_for(lambda: not self.jackd.running() or self._connect(), "jackd to come up",
                         20)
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
        os.environ["JACK_DEFAULT_SERVER"] = self.name
        os.environ["JACK_NO_AUDIO_RESERVATION"] = "1"
        observer = _JackObserver(self.libjack, self.client_name("observer"))
        if observer.client:
            self.observer = observer
        return bool(observer.client)

    def client_name(self, role):
        return f"{role}-{self.slot}"

    def kill(self):
        """Ends jackd at once, as a crash would."""
        self.killed = True
        self.jackd.stop(signal.SIGKILL)

    def start_again(self):
        """Starts the killed server again under the same name."""
        self.observer = None
        self._start()
        self.killed = False

    def pause(self):
        """Stops jackd (SIGSTOP), as a server that hangs: its clients' calls to it wait. The
        observer is not used until resume; the scenario's end resumes it first."""
        check(not self.paused, "jackd is stopped already")
        self.jackd.process.send_signal(signal.SIGSTOP)
        self.paused = True
        self.running_observer, self.observer = self.observer, _StoppedServer()
        self.scenario.callback(self.resume)

    def resume(self):
        """Lets a stopped jackd run on (SIGCONT)."""
        if not self.paused:
            return
        self.jackd.process.send_signal(signal.SIGCONT)
        self.paused = False
        self.observer = self.running_observer

    def close(self):
        # A stopped server would hold every client's close, and its own end.
        self.resume()
        if self.killed:
            # A server of the same name reclaims what the killed one left behind.
            self.observer = None
            with contextlib.suppress(ScenarioFailure):
                self._start()
        if self.observer:
            self.observer.close()
            self.observer = None
        self.jackd.stop()
        os.close(self.lock)


class PipeWire(_JackDesk):
    """A private PipeWire, as on a current desktop, with JACK programs on it through
    PipeWire's JACK library (pw-jack). It needs no session manager for JACK clients."""

    def __init__(self, scenario):
        self.scenario = scenario
        self.env = dict(scenario.base_env)
        self.runtime = pathlib.Path(self.env["XDG_RUNTIME_DIR"])
        # PipeWire's libjack finds the daemon through this process's environment.
        os.environ["XDG_RUNTIME_DIR"] = str(self.runtime)
        os.environ.pop("PIPEWIRE_REMOTE", None)
        self.observer = None
        self.libjack = _load_libjack(PIPEWIRE_LIBJACK, scenario.logs / "libjack.log")
        self._start()

    def _start(self):
        self.daemon = Child(["pipewire"], self.scenario.logs / f"pipewire-{time.monotonic_ns()}.log",
                            env=self.env)
        wait_for(lambda: (self.runtime / "pipewire-0").exists() or not self.daemon.running(),
                 "pipewire to come up")
        check(self.daemon.running(), "pipewire did not start:\n" + self.daemon.output())

        def connect():
            # A socket that a killed daemon left answers nobody: the observer joins the new one.
            check(self.daemon.running(), "pipewire ended:\n" + self.daemon.output())
            observer = _JackObserver(self.libjack, "observer")
            self.observer = observer if observer.client else None
            return self.observer
        wait_for(connect, "the observer to join pipewire")

    def wrap(self, command):
        return ["pw-jack", *command]

    def kill(self):
        """Ends the daemon at once, as a crash would. Its clients here are left as they are:
        nothing answers them any more."""
        self.daemon.stop(signal.SIGKILL)
        self.observer = None

    def start_again(self):
        """Starts PipeWire again in the same runtime folder."""
        self._start()

    def close(self):
        if self.observer:
            self.observer.close()
            self.observer = None
        self.daemon.stop()


class Alsa:
    """ALSA's sequencer, in tools/alsa-guest: "Midi Through" (client 14) always comes first,
    the virtual raw MIDI ports after it, then user-space clients such as aseqdump."""

    program_client = "Trelvo"
    needs_client_lock = False

    def __init__(self, scenario):
        check(os.access("/dev/snd/seq", os.R_OK | os.W_OK),
              "no ALSA sequencer here: run this scenario under tools/alsa-guest")
        self.scenario = scenario
        self.env = dict(scenario.base_env)

    def wrap(self, command):
        return command

    @staticmethod
    def ports(option="-o"):
        """[(address, name as the program lists it)] from `aconnect -o` (or -i, -l)."""
        ports, client = [], None
        output = subprocess.run(["aconnect", option], capture_output=True, text=True,
                                timeout=10).stdout
        for line in output.splitlines():
            header = re.match(r"client (\d+): '(.*)' \[", line)
            port = re.match(r"\s+(\d+) '(.*)'\s*$", line)
            if header:
                client = header.groups()
            elif port and client:
                # aconnect pads port names to 16 characters.
                address = f"{client[0]}:{port.group(1)}"
                ports.append((address, f"{client[1]}:{port.group(2).rstrip()} {address}"))
        return ports

    def index_of(self, address):
        """The index of the port at address among the outputs, as the program lists them now."""
        return [listed for listed, _ in self.ports()].index(address)

    @staticmethod
    def aconnect(*args):
        """Runs aconnect with args, as a patchbay or another program would; it must succeed."""
        done = subprocess.run(["aconnect", *args], capture_output=True, text=True, timeout=10)
        check(done.returncode == 0, f"aconnect {' '.join(args)} failed: {done.stderr}")

    def program_address(self):
        """The address of the program's port, None while it has none."""
        own = [address for address, name in self.ports("-i")
               if name.startswith(self.program_client + ":")]
        return own[0] if own else None

    def connect_program(self, address):
        """Subscribes address to the program's port, as a patchbay does."""
        self.aconnect(self.program_address(), address)

    def disconnect_program(self, address):
        """Takes the program's subscription to address away, as a patchbay does."""
        self.aconnect("-d", self.program_address(), address)

    def program_connections(self):
        """The addresses the program's port sends to now."""
        own = self.program_address()
        return self.connections(own) if own else []

    @staticmethod
    def links():
        """Every port's subscribers as `aconnect -l` lists them: {address: [addresses]}."""
        output = subprocess.run(["aconnect", "-l"], capture_output=True, text=True,
                                timeout=10).stdout
        client, here, links = None, None, {}
        for line in output.splitlines():
            header = re.match(r"client (\d+):", line)
            port = re.match(r"\s+(\d+) '", line)
            to = re.match(r"\s+Connecting To: (.*)$", line)
            if header:
                client = header.group(1)
            elif port:
                here = f"{client}:{port.group(1)}"
            elif to:
                links.setdefault(here, []).extend(
                    t.strip().split("[")[0] for t in to.group(1).split(","))
        return links

    def connections(self, address):
        """The addresses the port at address sends to now."""
        return self.links().get(address, [])

    def program_reads(self, sender):
        """Whether the program's input port reads sender, and sender alone."""
        own = [address for address, name in self.ports()
               if name.startswith(f"{self.program_client}:Midi In ")]
        links = self.links()
        return bool(own) and [source for source, targets in links.items()
                              if own[0] in targets] == [sender.address] and \
            links.get(sender.address) == own

    def start_sender(self, scenario, role):
        """The first virtual raw MIDI port, its raw side written to: a pedal on its cable."""
        return AmidiSender(self, "hw:0,0", "16:0")

    def start_recorder(self, scenario, role):
        """aseqdump for the receiver; for any other role the second virtual raw MIDI port's
        raw side, whose name is its own (two aseqdumps share theirs)."""
        if role == "receiver":
            recorder = AseqDump(scenario, self, role)
        else:
            recorder = AmidiDump(scenario, self, "hw:0,1", "17:0")
        scenario.callback(recorder.child.stop)
        return recorder

    def start_dump(self, scenario, role, listen_to=None):
        return AseqDump(scenario, self, role, listen_to)

    def start_first_output(self, scenario):
        """A receiver for the output the program lists first: behind Midi Through."""
        return self.start_dump(scenario, "through", listen_to="14:0")

    def close(self):
        pass


def _hex_events(text):
    """jack_midi_dump's events, each as its bytes in lower-case hex ("b0 4a 7f")."""
    events = []
    for line in text.splitlines():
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


class _Receiver:
    def wait_for_events(self, count, timeout=5.0):
        with contextlib.suppress(ScenarioFailure):
            wait_for(lambda: len(self.events()) >= count, f"{count} MIDI events", timeout)
        return self.events()


class MidiDump(_Receiver):
    """jack_midi_dump, a MIDI receiver that prints every event it gets."""

    def __init__(self, scenario, desk, client):
        self.port = self.address = self.stable_name = f"{client}:input"
        self.child = Child(desk.wrap(["stdbuf", "-oL", "jack_midi_dump", client]),
                           scenario.logs / f"dump-{client}-{time.monotonic_ns()}.log",
                           env=desk.env,
                           stop_signal=signal.SIGINT)
        desk.wait_until_ready(self.port, self.child)

    def events(self):
        """The events so far, each as its bytes in lower-case hex ("b0 4a 7f")."""
        return _hex_events(self.child.output())


class JackRecorder(_Receiver):
    """A JACK client of the scenario's own with a MIDI input that keeps every event, however
    many come in one cycle: jack_midi_dump drops what its small ring cannot hold."""

    def __init__(self, scenario, desk, client):
        jack = desk.libjack
        self.jack = jack
        self.client = jack.jack_client_open(client.encode(), _JACK_NO_START_SERVER, None)
        check(self.client, f"the recorder {client} cannot open")
        self.input = jack.jack_port_register(self.client, b"input", _JACK_MIDI_TYPE,
                                             _JACK_PORT_IS_INPUT, 0)
        self.port = self.address = self.stable_name = f"{client}:input"
        library = _probe_library()
        self.state = _Recorder(ctypes.cast(jack.jack_port_get_buffer, ctypes.c_void_p),
                               ctypes.cast(jack.jack_midi_get_event_count, ctypes.c_void_p),
                               ctypes.cast(jack.jack_midi_event_get, ctypes.c_void_p),
                               self.input, ctypes.cast(jack.jack_get_time, ctypes.c_void_p), 0)
        self.process = _JACK_PROCESS(ctypes.cast(library.record_process, ctypes.c_void_p).value)
        check(self.input and jack.jack_set_process_callback(
                  self.client, self.process, ctypes.addressof(self.state)) == 0
              and jack.jack_activate(self.client) == 0, f"the recorder {client} cannot take part")
        scenario.callback(self.close)

    def events(self):
        stored = self.state.stored
        data = bytes(self.state.bytes[:3 * stored])
        return [data[i:i + 3].hex(" ") for i in range(0, len(data), 3)]

    def taken_us(self):
        """When the cycle that took each event ran, in microseconds of JACK's clock (jackd's
        is the raw monotonic clock, CLOCK_MONOTONIC_RAW)."""
        return list(self.state.taken[:self.state.stored])

    def close(self):
        if self.client:
            self.jack.jack_client_close(self.client)
            self.client = None


class JackSender:
    """A JACK client of the scenario's own with a MIDI output, "CLIENT:out", that sends what it
    is given, each message at the first frame of the next cycle: a pedal or a pad."""

    def __init__(self, scenario, desk, client):
        jack = desk.libjack
        self.jack = jack
        self.client = jack.jack_client_open(client.encode(), _JACK_NO_START_SERVER, None)
        check(self.client, f"the sender {client} cannot open")
        self.output = jack.jack_port_register(self.client, b"out", _JACK_MIDI_TYPE,
                                              _JACK_PORT_IS_OUTPUT, 0)
        self.port = self.address = self.stable_name = f"{client}:out"
        self.state = _Sender(ctypes.cast(jack.jack_port_get_buffer, ctypes.c_void_p),
                             ctypes.cast(jack.jack_midi_clear_buffer, ctypes.c_void_p),
                             ctypes.cast(jack.jack_midi_event_write, ctypes.c_void_p),
                             self.output, 0, 0)
        self.process = _JACK_PROCESS(ctypes.cast(_probe_library().send_process,
                                                 ctypes.c_void_p).value)
        check(self.output and jack.jack_set_process_callback(
                  self.client, self.process, ctypes.addressof(self.state)) == 0
              and jack.jack_activate(self.client) == 0, f"the sender {client} cannot take part")
        scenario.callback(self.close)

    def send(self, *messages):
        """Queues each message (bytes, or hex text such as "b0 40 7f") and waits until a cycle
        has taken them."""
        queued = self.state.queued
        for message in messages:
            data = bytes.fromhex(message) if isinstance(message, str) else bytes(message)
            self.state.sizes[queued] = len(data)
            for index, byte in enumerate(data):
                self.state.bytes[queued * 3 + index] = byte
            queued += 1
        # The bytes are stored before the count that hands them over.
        self.state.queued = queued
        wait_for(lambda: self.state.sent == queued, "the sender's cycle to take its messages")

    def close(self):
        if self.client:
            self.jack.jack_client_close(self.client)
            self.client = None


class AmidiSender:
    """amidi writing to the raw side of one of the guest's virtual raw MIDI ports: what a
    device on its cable sends reaches the sequencer from that port's address."""

    def __init__(self, desk, device, address):
        self.device, self.address = device, address
        self.port = dict(desk.ports("-i"))[address]
        self.stable_name = self.port.rsplit(" ", 1)[0]

    def send(self, *messages):
        for message in messages:
            done = subprocess.run(["amidi", "-p", self.device, "-S", message],
                                  capture_output=True, text=True, timeout=10 * TIME_SCALE)
            check(done.returncode == 0, f"amidi -S {message} failed: {done.stderr}")


class AseqDump(_Receiver):
    """aseqdump: a sequencer client "aseqdump" with a port of its own, or listening to the
    port listen_to, that prints every event it gets."""

    def __init__(self, scenario, desk, role, listen_to=None):
        self.child = Child(["stdbuf", "-oL", "aseqdump", *(["-p", listen_to] if listen_to else [])],
                           scenario.logs / f"aseqdump-{role}.log", env=desk.env,
                           stop_signal=signal.SIGINT)
        # "Waiting for data at port 128:0.", or with -p only "Waiting for data."
        waiting = wait_for(lambda: re.search(r"Waiting for data( at port (\d+:\d+))?",
                                             self.child.output()) or not self.child.running(),
                           "aseqdump to wait for data")
        check(self.child.running(), "aseqdump did not start:\n" + self.child.output())
        self.address = listen_to or waiting.group(2)
        self.port = dict(desk.ports())[self.address]
        # The name the program keeps for it: the sequencer's numbers left out.
        self.stable_name = self.port.rsplit(" ", 1)[0]

    def events(self):
        """Control changes as their bytes, other events as aseqdump's text, the sequencer's
        own notices (from client 0) left out."""
        events = []
        for line in self.child.output().splitlines():
            event = re.match(r"\s*(\d+):\d+\s+(.*\S)\s*$", line)
            if not event or event.group(1) == "0":
                continue
            control = re.match(r"Control change\s+(\d+), controller (\d+), value (\d+)$",
                               event.group(2))
            if control:
                channel, controller, value = (int(n) for n in control.groups())
                events.append(f"{0xB0 + channel:02x} {controller:02x} {value:02x}")
            else:
                events.append(event.group(2))
        return events


class AseqNet(_Receiver):
    """aseqnet as a server that nobody joins: a sequencer client called name, with one port,
    "Network", that tells the events it gets."""

    def __init__(self, scenario, desk, name):
        # -i: it tells the events its port gets, -v its address.
        self.child = Child(["stdbuf", "-oL", "aseqnet", "-n", name, "-i", "-v"],
                           scenario.logs / f"aseqnet-{name}.log", env=desk.env,
                           stop_signal=signal.SIGINT)
        opened = wait_for(lambda: re.search(r"sequencer opened: (\d+:\d+)", self.child.output())
                          or not self.child.running(), "aseqnet to open its client")
        check(self.child.running(), "aseqnet did not start:\n" + self.child.output())
        self.address = opened.group(1)
        self.port = wait_for(lambda: dict(desk.ports()).get(self.address),
                             f"aseqnet's port {self.address} to be listed")

    def events(self):
        """Its lines for the events it got ("Channel  0: Control event :   127")."""
        return [line for line in self.child.output().splitlines() if line.startswith("Channel")]


class AmidiDump(_Receiver):
    """amidi on the raw side of one of the guest's virtual raw MIDI ports: the bytes that a
    device on its cable would get."""

    def __init__(self, scenario, desk, device, address):
        self.address = address
        self.port = dict(desk.ports())[address]
        self.child = Child(["stdbuf", "-oL", "amidi", "-p", device, "-d"],
                           scenario.logs / f"amidi-{device}.log", env=desk.env,
                           stop_signal=signal.SIGINT)
        # The virtual port passes on what reaches it only while its raw side is open.
        self.stable_name = self.port.rsplit(" ", 1)[0]
        card, number = re.fullmatch(r"hw:(\d+),(\d+)", device).groups()
        raw = f"/dev/snd/midiC{card}D{number}"

        def open_here():
            with contextlib.suppress(OSError):
                return any(os.readlink(f"/proc/{self.child.pid}/fd/{fd}") == raw
                           for fd in os.listdir(f"/proc/{self.child.pid}/fd"))
            return False
        wait_for(lambda: open_here() or not self.child.running(), f"amidi to open {device}")
        check(self.child.running(), "amidi did not start:\n" + self.child.output())

    def events(self):
        """The messages so far, running status undone, each as its bytes in lower-case hex."""
        digits = re.sub(r"[^0-9A-Fa-f]", "", self.child.output())
        events, status, data = [], None, []
        for byte in (int(digits[i:i + 2], 16) for i in range(0, len(digits) - 1, 2)):
            if byte >= 0x80:
                status, data = byte, []
                continue
            if status is None:
                continue
            data.append(byte)
            if len(data) == (1 if 0xC0 <= status < 0xE0 else 2):
                events.append(" ".join(f"{b:02x}" for b in (status, *data)))
                data = []
        return events


class FluidSynth:
    """FluidSynth as a real synthesiser on JACK, telling each message it takes."""

    def __init__(self, scenario, desk, name):
        self.port = self.address = f"{name}:midi_00"
        # Its shell reads standard input; a pipe kept open keeps it running.
        self.stdin_read, self.stdin_write = os.pipe()
        self.child = Child(desk.wrap(["fluidsynth", "-a", "jack", "-m", "jack", "-v",
                                      "-o", f"midi.jack.id={name}", "-o", f"audio.jack.id={name}"]),
                           scenario.logs / f"fluidsynth-{name}.log", env=desk.env,
                           stdin=self.stdin_read)
        os.close(self.stdin_read)
        desk.wait_until_ready(self.port, self.child)

    def controller_changes(self):
        """Each control change it took, as (channel, controller, value)."""
        # With -v it prints "fluidsynth: cc 7 74 127", sometimes after its shell's prompt.
        return [tuple(int(n) for n in match) for match in
                re.findall(r"fluidsynth: cc\s+(\d+)\s+(\d+)\s+(\d+)", self.child.output())]

    def close(self):
        # At the end of its input it closes its JACK client and ends. A signal in the middle
        # of that leaves a dead client in the graph, which a server in --sync mode then waits
        # for, -t at a time, until it notices.
        os.close(self.stdin_write)
        self.child.wait(10)
        self.child.stop()


class ClientLock:
    """Held while a JACK client named "Trelvo" opens, so that parallel tests open one at a
    time."""

    def __enter__(self):
        self.fd = os.open(JACK_CLIENT_LOCK, os.O_RDWR | os.O_CREAT, 0o666)
        deadline = time.monotonic() + 120
        while True:
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return self
            except BlockingIOError:
                if time.monotonic() > deadline:
                    os.close(self.fd)
                    raise ScenarioFailure(f"{JACK_CLIENT_LOCK} stayed taken for 120 s")
                time.sleep(0.02)

    def __exit__(self, *_):
        os.close(self.fd)


class Accessible:
    """The accessibility bus as a screen reader sees it, with pointer and keys."""

    def __init__(self, scenario):
        self.scenario = scenario
        self.pid = None
        # libatspi finds the bus through these; set them before it loads.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = scenario.bus_address
        os.environ["DISPLAY"] = scenario.display
        import pyatspi
        self.pyatspi = pyatspi

    @contextlib.contextmanager
    def of(self, program):
        """Within it, the windows read are those of program alone, where two run."""
        self.pid = program.child.pid
        try:
            yield
        finally:
            self.pid = None

    def application(self):
        for app in self.pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == CAPTION and (
                    self.pid is None or app.get_process_id() == self.pid):
                app.set_cache_mask(0)  # read every name afresh: it changes as the switch flips
                return app
        return None

    def windows(self):
        """The program's top-level windows that are on screen: [(role, name, accessible)]."""
        from gi.repository import GLib
        try:
            app = self.application()
            if app is None:
                return []
            shown = []
            for index in range(app.childCount):
                window = app.getChildAtIndex(index)
                if window is not None and window.getState().contains(self.pyatspi.STATE_SHOWING):
                    shown.append((window.getRoleName(), window.name, window))
            return shown
        except GLib.GError:
            # The program ended while its windows were being read: it shows none.
            return []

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

    def __init__(self, scenario, env, command, arguments=()):
        self.scenario = scenario
        self.child = Child([*command, *arguments],
                           scenario.logs / f"trelvo-{time.monotonic_ns()}.log", env=env,
                           cwd=scenario.work)

    def exit_code(self, timeout=10.0):
        code = self.child.wait(timeout)
        check(code is not None, "the program did not end")
        return code

    def close(self):
        self.child.stop()


class Scenario(contextlib.ExitStack):
    """One scenario's desktop, MIDI service and working directory. The MIDI service is the
    desk's: "jack" (a private jackd), "pipewire" (a private PipeWire, JACK programs on it
    through pw-jack) or "alsa" (ALSA's sequencer, in tools/alsa-guest)."""

    DESKS = {"jack": Jack, "pipewire": PipeWire, "alsa": Alsa}

    def __init__(self, name, program, screenshots=None, desk="jack", screen="1024x768"):
        super().__init__()
        self.name = name
        self.desk = desk
        self.screen = screen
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
        self.midi = None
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
        self.display = start_x(self, self.logs, self.base_env, self.screen)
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

    def start_window_manager(self):
        """Starts Openbox with its stock settings but for the animation of minimising, and
        waits until it manages the screen. While that animation runs, Openbox holds the
        pointer: a click on a window just brought back never reached it."""
        settings = self.folder / "openbox-rc.xml"
        settings.write_text(pathlib.Path("/etc/xdg/openbox/rc.xml").read_text().replace(
            "<animateIconify>yes</animateIconify>", "<animateIconify>no</animateIconify>"))
        wm = Child(["openbox", "--sm-disable", "--config-file", str(settings)],
                   self.logs / "openbox.log", env=self.base_env)
        self.callback(wm.stop)
        from Xlib import display as xdisplay
        screen = xdisplay.Display(self.display)
        try:
            check_atom = screen.intern_atom("_NET_SUPPORTING_WM_CHECK")
            root = screen.screen().root
            wait_for(lambda: root.get_full_property(check_atom, 0) is not None
                     or not wm.running(), "Openbox to manage the screen")
        finally:
            screen.close()
        check(wm.running(), "Openbox did not start:\n" + wm.output())
        return wm

    def start_screen_saver(self):
        """A stand-in for the desktop's screen saver on the session bus."""
        saver = ScreenSaver(self)
        self.callback(saver.close)
        return saver

    def start_midi(self, **options):
        """Starts the desk's MIDI service."""
        self.midi = self.DESKS[self.desk](self, **options)
        self.callback(self.midi.close)
        return self.midi

    def start_dump(self, role="receiver"):
        dump = self.midi.start_dump(self, role)
        self.callback(dump.child.stop)
        return dump

    def start_first_output(self):
        """A receiver for what reaches the output that the program lists first."""
        dump = self.midi.start_first_output(self)
        self.callback(dump.child.stop)
        return dump

    def start_recorder(self, role="receiver"):
        """A receiver that keeps every event: the scenario's own JACK client, or on ALSA
        aseqdump and a virtual raw MIDI port's raw side."""
        return self.midi.start_recorder(self, role)

    def start_sender(self, role="pedal"):
        """A sender such as a pedal: the scenario's own JACK client, or on ALSA amidi on a
        virtual raw MIDI port's raw side."""
        return self.midi.start_sender(self, role)

    def start_synth(self, role="synth"):
        synth = FluidSynth(self, self.midi, self.midi.client_name(role))
        self.callback(synth.close)
        return synth

    def start_program(self, arguments=(), env=None):
        env = dict(self.midi.env if self.midi else self.base_env, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", **(env or {}))
        if not self.midi:
            # Without a server of its own the program must find no MIDI service at all.
            env.update(JACK_DEFAULT_SERVER=f"trelvo-none-{os.getpid()}",
                       JACK_NO_AUDIO_RESERVATION="1", JACK_NO_START_SERVER="1")
        command = self.midi.wrap([self.program]) if self.midi else [self.program]
        if self.midi and self.midi.needs_client_lock and not self.midi.paused:
            # The lock is held until the program's JACK client is open, not while its window
            # comes up: the accessibility bus can keep a caller waiting for long. A program
            # started while jackd is stopped opens its client when the server runs again:
            # the scenario holds the lock around that.
            with ClientLock():
                program = Program(self, env, command, arguments)
                self.callback(program.close)
                wait_for(lambda: self.midi.observer.has_client("Trelvo")
                         or not program.child.running(), "the program's JACK client", 20)
        else:
            program = Program(self, env, command, arguments)
            self.callback(program.close)
        wait_for(lambda: self.accessible.windows() or not program.child.running(),
                 "the program to show a window", 60)
        return program

    def program_connections(self):
        """The receivers (their addresses) that the program's output is connected to now."""
        return self.midi.program_connections()

    def command(self, *arguments, timeout=10):
        """Runs `trelvo ARGUMENTS` as another program of the user would, beside the running
        one. Returns its exit code, what it printed and the seconds it took."""
        started = time.monotonic()
        done = subprocess.run([self.program, *arguments], env=self.base_env, cwd=self.folder,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        return (done.returncode, (done.stdout + done.stderr).decode(errors="replace"),
                time.monotonic() - started)

    def control_socket(self):
        """The socket that the running program takes commands on."""
        return pathlib.Path(self.base_env["XDG_RUNTIME_DIR"]) / "org.trelvo.Trelvo.control"

    def other_window(self, title="Another program"):
        """A window of another X client, given the keyboard, as a DAW would have it."""
        from Xlib import X, display as xdisplay
        screen = xdisplay.Display(self.display)
        root = screen.screen().root
        window = root.create_window(600, 400, 300, 200, 0, screen.screen().root_depth,
                                    event_mask=X.KeyPressMask | X.KeyReleaseMask)
        window.set_wm_name(title)
        window.map()
        screen.sync()
        self.callback(screen.close)
        self.focus(title)
        return screen, window

    def grab_key(self, keysym_name, modifiers):
        """Another X client takes a key for the whole desktop first."""
        from Xlib import X, XK, display as xdisplay
        screen = xdisplay.Display(self.display)
        code = screen.keysym_to_keycode(XK.string_to_keysym(keysym_name))
        screen.screen().root.grab_key(code, modifiers, False, X.GrabModeAsync, X.GrabModeAsync)
        screen.sync()
        self.callback(screen.close)
        return screen

    def key_taken(self, keysym_name, modifiers):
        """Whether another X client holds the key with these modifiers: a grab of it fails."""
        from Xlib import X, XK, error, display as xdisplay
        screen = xdisplay.Display(self.display)
        try:
            code = screen.keysym_to_keycode(XK.string_to_keysym(keysym_name))
            refused = error.CatchError(error.BadAccess)
            root = screen.screen().root
            root.grab_key(code, modifiers, False, X.GrabModeAsync, X.GrabModeAsync,
                          onerror=refused)
            screen.sync()
            if not refused.get_error():
                root.ungrab_key(code, modifiers)
                screen.sync()
            return refused.get_error() is not None
        finally:
            screen.close()

    def xmodmap(self, *expressions):
        """Changes the keyboard map as xmodmap does, one expression after another."""
        command = ["xmodmap"]
        for expression in expressions:
            command += ["-e", expression]
        subprocess.run(command, env=self.base_env, check=True, timeout=10)

    def write_hotkey(self, key):
        """Keeps key (in Qt's portable text) as the hotkey, as Configure > Hotkey\u2026 does."""
        folder = pathlib.Path(self.base_env["HOME"]) / ".config" / "Trelvo"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "Trelvo.conf").write_text(f"[hotkey]\nkey={key}\n")

    # Files

    def settings(self):
        path = self.work / "Trelvo.ini"
        return path.read_bytes() if path.exists() else None

    def write_settings(self, data):
        (self.work / "Trelvo.ini").write_bytes(bytes(data))

    # Pointer, keys and windows

    def xdotool(self, *args, timeout=10):
        subprocess.run(["xdotool", *args], env=self.base_env, check=True, timeout=timeout,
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
            target = _client_window(screen, title)
            check(target is not None, f'no X window "{title}"')
            protocols = screen.intern_atom("WM_PROTOCOLS")
            delete = screen.intern_atom("WM_DELETE_WINDOW")
            event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                                 data=(32, [delete, X.CurrentTime, 0, 0, 0]))
            target.send_event(event, event_mask=X.NoEventMask)
            screen.sync()
        finally:
            screen.close()

    def window_place(self, title=MAIN_WINDOW, program=None):
        """Where a window is as its window manager has it: its frame's top left corner (the
        client's corner less the frame's extents), its client area's size, and its
        _NET_WM_STATE atoms' names."""
        from Xlib import display as xdisplay
        screen = xdisplay.Display(self.display)
        try:
            window = _client_window(screen, title, program.child.pid if program else None)
            check(window is not None, f'no X window "{title}"')
            corner = window.translate_coords(screen.screen().root, 0, 0)
            size = window.get_geometry()
            extents = window.get_full_property(screen.intern_atom("_NET_FRAME_EXTENTS"), 0)
            left, right, top, bottom = extents.value if extents else (0, 0, 0, 0)
            state = window.get_full_property(screen.intern_atom("_NET_WM_STATE"), 0)
            names = sorted(screen.get_atom_name(atom) for atom in (state.value if state else []))
            self.last_frame = (-corner.x - left, -corner.y - top, size.width + left + right,
                               size.height + top + bottom)
            return (-corner.x - left, -corner.y - top), (size.width, size.height), names
        finally:
            screen.close()

    def frame(self, title=MAIN_WINDOW, program=None):
        """A window's frame on the screen: x, y, width, height."""
        self.window_place(title, program)
        return self.last_frame

    def window_viewable(self, title=MAIN_WINDOW, program=None):
        """Whether a window is mapped and shows on the screen, so that a click reaches it."""
        from Xlib import X, display as xdisplay
        screen = xdisplay.Display(self.display)
        try:
            window = _client_window(screen, title, program.child.pid if program else None)
            return window is not None and window.get_attributes().map_state == X.IsViewable
        finally:
            screen.close()

    def request_full_screen(self, on, title=MAIN_WINDOW):
        """Asks the window manager to make a window full screen or not, as its own key or
        menu does: a _NET_WM_STATE client message to the root window."""
        from Xlib import X, display as xdisplay, protocol
        screen = xdisplay.Display(self.display)
        try:
            window = _client_window(screen, title)
            check(window is not None, f'no X window "{title}"')
            root = screen.screen().root
            event = protocol.event.ClientMessage(
                window=window, client_type=screen.intern_atom("_NET_WM_STATE"),
                data=(32, [1 if on else 0, screen.intern_atom("_NET_WM_STATE_FULLSCREEN"), 0,
                           2, 0]))
            root.send_event(event, event_mask=X.SubstructureRedirectMask |
                            X.SubstructureNotifyMask)
            screen.sync()
        finally:
            screen.close()

    def drag_title_bar(self, title, to):
        """Moves a window by its title bar with the pointer, as a person does, so that its
        frame's corner comes to to."""
        (x, y), _, _ = self.window_place(title)
        grip = (x + 40, y + 8)
        self.xdotool("mousemove", str(grip[0]), str(grip[1]))
        self.xdotool("mousedown", "1")
        for step in range(1, 11):
            self.xdotool("mousemove", str(grip[0] + (to[0] - x) * step // 10),
                         str(grip[1] + (to[1] - y) * step // 10))
            time.sleep(0.03)
        self.xdotool("mouseup", "1")

    def pixels(self, accessible):
        """What the screen shows in the area of accessible."""
        from Xlib import X, display as xdisplay
        x, y, width, height = self.accessible.extents(accessible)
        screen = xdisplay.Display(self.display)
        try:
            image = screen.screen().root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
        finally:
            screen.close()
        return Pixels(width, height, image.data)

    def screenshot(self, accessible, name):
        """Writes the screen area of accessible to screenshots/name.png."""
        if not self.screenshots:
            return
        pixels = self.pixels(accessible)
        self.screenshots.mkdir(parents=True, exist_ok=True)
        _write_png(self.screenshots / f"{name}.png", pixels.width, pixels.height, pixels.bgrx)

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
        return self.accessible.window(MAIN_WINDOW_ROLE, MAIN_WINDOW, timeout)

    def alerts(self):
        return [self.accessible.alert_text(w) for r, _, w in self.accessible.windows()
                if r == "alert"]


def _client_window(screen, title, pid=None, timeout=5.0):
    """The X window named title (of the process pid, when given), under the root or in a
    window manager's frame."""
    pid_atom = screen.intern_atom("_NET_WM_PID")

    def of_pid(window):
        found = window.get_full_property(pid_atom, 0)
        return pid is None or (found is not None and found.value[0] == pid)

    def walk(window):
        for child in window.query_tree().children:
            if child.get_wm_name() == title and of_pid(child):
                return child
            found = walk(child)
            if found is not None:
                return found
        return None
    try:
        return wait_for(lambda: walk(screen.screen().root), f'X window "{title}"', timeout)
    except ScenarioFailure:
        return None


class ScreenSaver:
    """tests/e2e/screensaver.py on the scenario's session bus: the calls it was given, and
    what it says of its state when told to."""

    def __init__(self, scenario):
        self.child = Child(["/usr/bin/python3", str(pathlib.Path(__file__).with_name(
            "screensaver.py"))], scenario.logs / "screensaver.log", env=scenario.base_env,
            stdin=subprocess.PIPE)
        wait_for(lambda: "ready" in self.lines() or not self.child.running(),
                 "the screen saver's stand-in")
        check(self.child.running(), "the screen saver's stand-in ended:\n" + self.child.output())

    def lines(self):
        return self.child.output().splitlines()

    def calls(self):
        return [line for line in self.lines() if line.startswith(("Inhibit", "UnInhibit"))]

    def say(self, state):
        """Has it say ActiveChanged: state "active" or "inactive"."""
        said = self.lines().count(f"said {state}")
        self.child.process.stdin.write(f"{state}\n".encode())
        self.child.process.stdin.flush()
        wait_for(lambda: self.lines().count(f"said {state}") > said, f"ActiveChanged {state}")

    def close(self):
        if self.child.process.stdin:
            self.child.process.stdin.close()
        self.child.stop()


class Pixels:
    """An area of the screen as the X server's 32-bit BGRX pixels."""

    def __init__(self, width, height, bgrx):
        self.width, self.height, self.bgrx = width, height, bytes(bgrx)

    def greys(self, inset=0):
        """The grey (0 to 255) of each pixel inside a frame of inset pixels, row by row."""
        rows = []
        for y in range(inset, self.height - inset):
            line = self.bgrx[y * self.width * 4:(y + 1) * self.width * 4]
            rows.append([(line[i] * 114 + line[i + 1] * 587 + line[i + 2] * 299) // 1000
                         for i in range(inset * 4, (self.width - inset) * 4, 4)])
        return rows

    def mean_grey(self):
        rows = self.greys()
        return sum(map(sum, rows)) / max(1, self.width * self.height)

    def text_height(self, inset=8):
        """The height of the rows, inside the frame, that hold pixels far from the commonest
        grey: the text's."""
        rows = self.greys(inset)
        counts = {}
        for row in rows:
            for grey in row:
                counts[grey] = counts.get(grey, 0) + 1
        if not counts:
            return 0
        ground = max(counts, key=counts.get)
        inked = [index for index, row in enumerate(rows)
                 if any(abs(grey - ground) >= 96 for grey in row)]
        return inked[-1] - inked[0] + 1 if inked else 0


def print_logs(name, folder, logs):
    """Prints the end of every log of a failed check, and where they are kept."""
    print(f"--- logs of {name} (kept in {folder}) ---")
    for log in sorted(logs.iterdir()):
        text = log.read_text(errors="replace")
        print(f"--- {log.name} ---\n{text[-4000:]}")


def start_x(stack, logs, env, screen="1024x768"):
    """Starts an X server (Xvfb) on a free display with a screen of that size, stopped when
    stack closes and kept as stack.x_server; returns the display's name."""
    read, write = os.pipe()
    xvfb = Child(["Xvfb", "-displayfd", str(write), "-noreset", "-nolisten", "tcp",
                  "-screen", "0", f"{screen}x24"], logs / "xvfb.log", env=env, pass_fds=(write,))
    stack.callback(xvfb.stop)
    stack.x_server = xvfb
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
