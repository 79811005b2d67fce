#include "JackServer.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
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

void LogLibjack(const char* message)
{
    std::lock_guard lock(logMutex);
    if (!libjackLog.empty())
        std::ofstream(libjackLog, std::ios::app) << message << '\n';
}

} // namespace

JackServer::JackServer(int rate, int period)
{
    for (int attempt = 0; lockFd_ < 0 && attempt < 1200; ++attempt) {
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

    {
        std::lock_guard lock(logMutex);
        libjackLog = Folder() / "libjack.log";
    }
    jack_set_error_function(&LogLibjack);
    jack_set_info_function(&LogLibjack);

    // JACK's registry holds eight servers, and servers that are not ours (or entries that
    // crashed ones left under other names) take places too: wait for one to come free.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
        jackd_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"jackd", "--no-realtime", "--sync", "-t", kClientTimeoutMs,
                                     "-d", "dummy", "-r", std::to_string(rate), "-p",
                                     std::to_string(period)},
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

JackServer::~JackServer()
{
    if (observer_)
        jack_client_close(observer_);
    jackd_.reset();
    {
        std::lock_guard lock(logMutex);
        libjackLog.clear();
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

void JackServer::UseInThisProcess() const
{
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
}

std::vector<std::string> JackServer::Environment() const
{
    std::vector<std::string> environment;
    for (const std::string& entry : CurrentEnvironment())
        if (entry.rfind("JACK_", 0) != 0)
            environment.push_back(entry);
    environment.push_back("JACK_DEFAULT_SERVER=" + name_);
    environment.push_back("JACK_NO_AUDIO_RESERVATION=1");
    environment.push_back("JACK_NO_START_SERVER=1");
    return environment;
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
