#include "JackServer.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jack/jack.h>
#include <jack/midiport.h>

namespace {

using namespace std::chrono_literals;

constexpr int kSlots = 8;
// In --sync mode jackd waits for a late client for about ten times this (in ms); without it,
// about 53 ms at 128 frames, which a loaded machine exceeds.
constexpr const char* kClientTimeoutMs = "2000";

// libjack's messages to this process (failed connects while jackd starts and the like) go
// to the log folder of the server the test uses, and are printed only when a test fails.
std::mutex logMutex;
std::filesystem::path libjackLog;

// The probe port sends nothing: each cycle its buffer is emptied, as a MIDI output's must be.
int ProcessProbe(jack_nframes_t frames, void* probe)
{
    jack_midi_clear_buffer(jack_port_get_buffer(static_cast<jack_port_t*>(probe), frames));
    return 0;
}

// JACK keeps its sockets, semaphores, shared-memory registry and metadata database in
// /dev/shm per user, not per server: test programs side by side would see each other's
// clients, and a server that exits removes the metadata database under another test's
// clients. So, as root and before any thread starts, each test program that may start a
// server takes a /dev/shm of its own, which the servers and receivers it starts inherit.
[[maybe_unused]] const bool privateShm = [] {
    if (::geteuid() != 0 || std::getenv("TRELVO_PRIVATE_SHM"))
        return false;
    if (::unshare(CLONE_NEWNS) != 0
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || ::mount("trelvo-shm", "/dev/shm", "tmpfs", 0, "mode=1777") != 0) {
        std::fprintf(stderr, "no /dev/shm of this test's own: %s\n", std::strerror(errno));
        return false;
    }
    ::setenv("TRELVO_PRIVATE_SHM", "1", 1);
    return true;
}();

void LogLibjack(const char* message)
{
    std::lock_guard lock(logMutex);
    if (!libjackLog.empty())
        std::ofstream(libjackLog, std::ios::app) << message << '\n';
}

} // namespace

const char* PipeWireJackLibraries()
{
    return TRELVO_PIPEWIRE_JACK;
}

JackServer::JackServer(JackKind kind, int rate, int period) : kind_(kind)
{
    {
        std::lock_guard lock(logMutex);
        libjackLog = Folder() / "libjack.log";
    }
    jack_set_error_function(&LogLibjack);
    jack_set_info_function(&LogLibjack);
    if (kind == JackKind::PipeWire)
        StartPipeWire();
    else
        StartJackd(rate, period);
}

void JackServer::StartJackd(int rate, int period)
{
    // Test runs of other checkouts on this machine may hold every slot for minutes.
    for (int attempt = 0; lockFd_ < 0 && attempt < 6000; ++attempt) {
        for (int slot = 0; slot < kSlots; ++slot) {
            const std::string lock = "/tmp/trelvo-jack-" + std::to_string(slot) + ".lock";
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
            if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
                lockFd_ = fd;
                slot_ = slot;
                name_ = "trelvo-" + std::to_string(slot);
                break;
            }
            if (fd >= 0)
                ::close(fd);
        }
        if (lockFd_ < 0)
            std::this_thread::sleep_for(100ms);
    }
    if (lockFd_ < 0)
        throw std::runtime_error("every JACK server slot is taken");

    for (const std::string& entry : CurrentEnvironment())
        if (entry.rfind("JACK_", 0) != 0)
            environment_.push_back(entry);
    environment_.push_back("JACK_DEFAULT_SERVER=" + name_);
    environment_.push_back("JACK_NO_AUDIO_RESERVATION=1");
    environment_.push_back("JACK_NO_START_SERVER=1");
    rate_ = rate;
    period_ = period;
    RunJackd();
}

void JackServer::RunJackd()
{
    // JACK's registry holds eight servers, and servers that are not ours (or entries that
    // crashed ones left under other names) take places too: wait for one to come free.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
        jackd_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"jackd", "--no-realtime", "--sync", "-t", kClientTimeoutMs,
                                     "-d", "dummy", "-r", std::to_string(rate_), "-p",
                                     std::to_string(period_)},
            Environment(), Folder() / "jackd.log");
        if (PollUntil([this] { return !jackd_->Running() || Connect(); }, 20s) && jackd_->Running())
            return;
        const bool running = jackd_->Running();
        jackd_.reset();
        const std::string log = TextOf(Folder() / "jackd.log");
        if (running || log.find("Too many servers already active") == std::string::npos ||
            std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("jackd " + name_ + " did not come up:\n" + log);
        std::this_thread::sleep_for(500ms);
    }
}

void JackServer::StartPipeWire()
{
    // This process's JACK functions must be PipeWire's, or the test would not be about it.
    Dl_info library{};
    if (!::dladdr(reinterpret_cast<void*>(&jack_client_open), &library) ||
        !std::strstr(library.dli_fname, "pipewire"))
        throw std::runtime_error(std::string("this test needs LD_LIBRARY_PATH=") +
                                 PipeWireJackLibraries());
    name_ = "default";
    slot_ = ::getpid();
    const auto runtime = Folder() / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    for (const std::string& entry : CurrentEnvironment())
        if (entry.rfind("JACK_", 0) != 0 && entry.rfind("PIPEWIRE_", 0) != 0 &&
            entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
            entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 &&
            entry.rfind("LD_LIBRARY_PATH=", 0) != 0)
            environment_.push_back(entry);
    environment_.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    environment_.push_back(std::string("LD_LIBRARY_PATH=") + PipeWireJackLibraries());
    environment_.push_back("JACK_NO_START_SERVER=1");
    bus_ = std::make_unique<ChildProcess>(std::vector<std::string>{"dbus-daemon", "--session",
                                                                   "--nofork", "--nopidfile",
                                                                   "--print-address=1"},
                                          environment_, Folder() / "dbus.log");
    std::string address;
    PollUntil(
        [&] {
            const std::string text = TextOf(bus_->Output());
            address = text.substr(0, text.find('\n'));
            return text.find('\n') != std::string::npos;
        },
        10s);
    if (address.empty())
        throw std::runtime_error("no session bus for PipeWire");
    environment_.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    RunPipeWire();
}

void JackServer::RunPipeWire()
{
    jackd_ = std::make_unique<ChildProcess>(std::vector<std::string>{"pipewire"}, environment_,
                                            Folder() / "pipewire.log");
    if (!PollUntil([this] { return !jackd_->Running() || Connect(); }, 20s) || !jackd_->Running())
        throw std::runtime_error("PipeWire did not come up:\n" + TextOf(Folder() / "pipewire.log"));
}

bool JackServer::Connect()
{
    // One client for the test's whole run, with the probe port: short-lived clients such as
    // jack_lsp, coming and going while another client registers, make JACK refuse that other.
    UseInThisProcess();
    observer_ = jack_client_open(ClientName("observer").c_str(), JackNoStartServer, nullptr);
    if (!observer_)
        return false;
    probe_ = jack_port_register(observer_, "probe", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!probe_ || jack_set_process_callback(observer_, &ProcessProbe, probe_) != 0 ||
        jack_activate(observer_) != 0)
        throw std::runtime_error("the observer cannot take part in " + name_);
    return true;
}

void JackServer::Kill()
{
    killed_ = true;
    if (jackd_ && jackd_->Running())
        ::kill(jackd_->Pid(), SIGKILL);
    jackd_.reset();
    // A dead server's client is left open: libjack crashes closing it once another client
    // of this process has tried to open meanwhile.
    observer_ = nullptr;
    probe_ = nullptr;
}

void JackServer::Pause()
{
    if (jackd_ && jackd_->Running())
        ::kill(jackd_->Pid(), SIGSTOP);
}

void JackServer::Resume()
{
    if (jackd_)
        ::kill(jackd_->Pid(), SIGCONT);
}

bool JackServer::Link(const std::string& from, const std::string& to, bool connect) const
{
    return (connect ? jack_connect(observer_, from.c_str(), to.c_str())
                    : jack_disconnect(observer_, from.c_str(), to.c_str())) == 0;
}

void JackServer::StartAgain()
{
    if (kind_ == JackKind::PipeWire)
        RunPipeWire();
    else
        RunJackd();
    killed_ = false;
}

JackServer::~JackServer()
{
    Resume();
    if (observer_)
        jack_client_close(observer_);
    jackd_.reset();
    if (killed_ && kind_ == JackKind::Jackd) {
        // A server of the same name reclaims what the killed one left in /dev/shm.
        ChildProcess reclaim({"jackd", "--no-realtime", "-d", "dummy"}, Environment(),
                             Folder() / "reclaim.log");
        PollUntil(
            [&] {
                jack_client_t* client =
                    jack_client_open(ClientName("reclaim").c_str(), JackNoStartServer, nullptr);
                if (client)
                    jack_client_close(client);
                return client || !reclaim.Running();
            },
            5s);
    }
    bus_.reset();
    {
        std::lock_guard lock(logMutex);
        libjackLog.clear();
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

void JackServer::UseInThisProcess() const
{
    for (const std::string& entry : environment_) {
        const auto equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        if (name.rfind("JACK_", 0) == 0 || name == "XDG_RUNTIME_DIR" ||
            name == "DBUS_SESSION_BUS_ADDRESS")
            ::setenv(name.c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

std::vector<std::string> JackServer::Environment() const
{
    return environment_;
}

namespace {

std::vector<std::string> Names(const char** names)
{
    std::vector<std::string> list;
    if (names) {
        for (const char** name = names; *name; ++name)
            list.emplace_back(*name);
        jack_free(names);
    }
    return list;
}

} // namespace

std::vector<std::string> JackServer::Ports() const
{
    return Names(jack_get_ports(observer_, nullptr, nullptr, 0));
}

std::vector<std::string> JackServer::MidiInputs() const
{
    return Names(jack_get_ports(observer_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput));
}

std::vector<std::string> JackServer::Connections(const std::string& port) const
{
    jack_port_t* handle = jack_port_by_name(observer_, port.c_str());
    return handle ? Names(jack_port_get_all_connections(observer_, handle))
                  : std::vector<std::string>{};
}

bool JackServer::WaitUntilReady(const std::string& port, std::chrono::milliseconds timeout) const
{
    const std::string probe = jack_port_name(probe_);
    const bool ready = PollUntil(
        [&] { return jack_connect(observer_, probe.c_str(), port.c_str()) == 0; }, timeout);
    if (ready)
        jack_disconnect(observer_, probe.c_str(), port.c_str());
    return ready;
}

std::string JackServer::ClientName(const std::string& role) const
{
    return role + "-" + std::to_string(slot_);
}

MidiDump::MidiDump(const JackServer& server, const std::string& client) : port_(client + ":input")
{
    // jack_midi_dump closes its JACK client properly on SIGINT only.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", client}, server.Environment(),
        server.Folder() / ("dump-" + client + ".log"), SIGINT);
    if (!server.WaitUntilReady(port_, 10s))
        throw std::runtime_error("jack_midi_dump's " + port_ + " never took a connection:\n" +
                                 TextOf(process_->Output()));
}

std::vector<std::string> MidiDump::Events() const
{
    // Lines look like "   0: b0 4a 7f control change (channel  0): controller  74, value 127".
    std::vector<std::string> events;
    std::istringstream lines(TextOf(process_->Output()));
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::istringstream words(line.substr(colon + 1));
        std::string bytes;
        for (std::string word; words >> word;) {
            if (word.size() != 2 || !std::isxdigit(static_cast<unsigned char>(word[0])) ||
                !std::isxdigit(static_cast<unsigned char>(word[1])))
                break;
            bytes += (bytes.empty() ? "" : " ") + word;
        }
        if (!bytes.empty())
            events.push_back(bytes);
    }
    return events;
}

std::vector<std::string> MidiDump::WaitForEvents(std::size_t count,
                                                 std::chrono::milliseconds timeout) const
{
    PollUntil([&] { return Events().size() >= count; }, timeout);
    return Events();
}

FluidSynth::FluidSynth(const JackServer& server, const std::string& client)
    : port_(client + ":midi_00"), input_(server.Folder() / ("fluidsynth-" + client + ".in"))
{
    // Its shell reads standard input: a FIFO opened for reading and writing keeps it waiting.
    ::mkfifo(input_.c_str(), 0600);
    auto environment = server.Environment();
    environment.push_back("TRELVO_INPUT=" + input_.string());
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c", "exec \"$0\" \"$@\" 0<>\"$TRELVO_INPUT\"",
                                 "fluidsynth", "-a", "jack", "-m", "jack", "-v", "-o",
                                 "midi.jack.id=" + client, "-o", "audio.jack.id=" + client},
        environment, server.Folder() / ("fluidsynth-" + client + ".log"));
    if (!server.WaitUntilReady(port_, 10s))
        throw std::runtime_error("FluidSynth's " + port_ + " never took a connection:\n" +
                                 TextOf(process_->Output()));
}

FluidSynth::~FluidSynth()
{
    const int fd = ::open(input_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        static constexpr char kQuit[] = "quit\n";
        const bool written = ::write(fd, kQuit, sizeof kQuit - 1) == sizeof kQuit - 1;
        ::close(fd);
        if (written)
            PollUntil([&] { return !process_->Running(); }, 5s);
    }
}

std::vector<std::string> FluidSynth::ControlChanges() const
{
    // With -v it prints "fluidsynth: cc 7 74 127", sometimes after its shell's prompt.
    std::vector<std::string> events;
    const std::string text = TextOf(process_->Output());
    for (std::size_t at = text.find("fluidsynth: cc"); at != std::string::npos;
         at = text.find("fluidsynth: cc", at + 1)) {
        std::istringstream words(text.substr(at + 14, 40));
        int channel = -1, controller = -1, value = -1;
        if (!(words >> channel >> controller >> value))
            continue;
        char bytes[16];
        std::snprintf(bytes, sizeof bytes, "%02x %02x %02x", 0xB0 + channel, controller, value);
        events.emplace_back(bytes);
    }
    return events;
}

std::vector<std::string> FluidSynth::WaitForControlChanges(std::size_t count,
                                                           std::chrono::milliseconds timeout) const
{
    PollUntil([&] { return ControlChanges().size() >= count; }, timeout);
    return ControlChanges();
}
