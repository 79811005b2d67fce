#include "JackServer.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jack/jack.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr int kSlots = 8;

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

pid_t Spawn(std::vector<std::string> command, std::vector<std::string> environment,
            const std::filesystem::path& output)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const auto argv = Pointers(command);
    const auto envp = Pointers(environment);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(error));
    return pid;
}

std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& output, int stopSignal)
    : pid_(Spawn(command, environment, output)), stopSignal_(stopSignal)
{
}

ChildProcess::~ChildProcess()
{
    Stop();
}

bool ChildProcess::Running()
{
    if (pid_ <= 0)
        return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0)
        return true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
}

void ChildProcess::Stop()
{
    if (!Running())
        return;
    ::kill(pid_, stopSignal_);
    for (int i = 0; i < 500 && Running(); ++i)
        std::this_thread::sleep_for(10ms);
    if (Running()) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

JackServer::JackServer(int rate, int period)
{
    for (int attempt = 0; lockFd_ < 0 && attempt < 600; ++attempt) {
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

    std::string pattern = (std::filesystem::temp_directory_path() / "trelvo-jack-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder for the JACK server");
    folder_ = pattern;

    // JACK's registry holds eight servers, and servers that are not ours (or entries that
    // crashed ones left under other names) take places too: wait for one to come free.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (;;) {
        jackd_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"jackd", "--no-realtime", "--sync", "-d", "dummy", "-r",
                                     std::to_string(rate), "-p", std::to_string(period)},
            Environment(), folder_ / "jackd.log");
        for (int i = 0; i < 400 && jackd_->Running(); ++i) {
            if (Connect())
                return;
            std::this_thread::sleep_for(25ms);
        }
        const bool running = jackd_->Running();
        jackd_.reset();
        const std::string log = Slurp(folder_ / "jackd.log");
        if (running || log.find("Too many servers already active") == std::string::npos ||
            std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("jackd " + name_ + " did not come up:\n" + log);
        std::this_thread::sleep_for(500ms);
    }
}

bool JackServer::Connect()
{
    // One client for the test's whole run: short-lived clients such as jack_lsp, coming and
    // going while another client registers, make JACK refuse that other client.
    UseInThisProcess();
    observer_ = jack_client_open(ClientName("observer").c_str(), JackNoStartServer, nullptr);
    return observer_ != nullptr;
}

JackServer::~JackServer()
{
    if (observer_)
        jack_client_close(observer_);
    jackd_.reset();
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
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
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        if (entry.rfind("JACK_", 0) != 0)
            environment.push_back(entry);
    }
    environment.push_back("JACK_DEFAULT_SERVER=" + name_);
    environment.push_back("JACK_NO_AUDIO_RESERVATION=1");
    environment.push_back("JACK_NO_START_SERVER=1");
    return environment;
}

std::vector<std::string> JackServer::Ports() const
{
    std::vector<std::string> ports;
    if (const char** names = jack_get_ports(observer_, nullptr, nullptr, 0)) {
        for (const char** name = names; *name; ++name)
            ports.emplace_back(*name);
        jack_free(names);
    }
    return ports;
}

bool JackServer::WaitForPort(const std::string& port, std::chrono::milliseconds timeout) const
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        for (const std::string& name : Ports())
            if (name == port)
                return true;
        std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

std::string JackServer::ClientName(const std::string& role) const
{
    return role + "-" + std::to_string(slot_);
}

JackClientLock::JackClientLock()
    : fd_(::open("/tmp/trelvo-jack-clients.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666))
{
    if (fd_ >= 0)
        ::flock(fd_, LOCK_EX);
}

JackClientLock::~JackClientLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

MidiDump::MidiDump(const JackServer& server, const std::string& client)
    : port_(client + ":input"), output_(server.Folder() / ("dump-" + client + ".log"))
{
    // jack_midi_dump closes its JACK client properly on SIGINT only.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", client}, server.Environment(),
        output_, SIGINT);
    if (!server.WaitForPort(port_, 10s))
        throw std::runtime_error("jack_midi_dump did not register " + port_ + ":\n" +
                                 Slurp(output_));
}

std::vector<std::string> MidiDump::Events() const
{
    // Lines look like "   0: b0 4a 7f control change (channel  0): controller  74, value 127".
    std::vector<std::string> events;
    std::istringstream lines(Slurp(output_));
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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto events = Events();
    while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        events = Events();
    }
    return events;
}
