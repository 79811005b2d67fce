/*
 * Starts programs with their output in a file, tracks and stops them, and keeps the log folders
 * they write to. Spawn() forks and reports a failed exec as an exception. Running() is also what
 * collects an ended child, and Stop() and the destructor rely on it.
 */
#include "ChildProcess.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The pointers lead into the strings, which must stay alive and unchanged while they are used;
// exec needs the closing null.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// fork and exec rather than posix_spawn, for the parent-death signal: a test that crashes
// must not leave its server and receivers running under its slot's name.
pid_t Spawn(std::vector<std::string> command, std::vector<std::string> environment,
            const std::filesystem::path& output)
{
    // Built before the fork, as the child must not allocate memory.
    const auto argv = Pointers(command);
    const auto envp = Pointers(environment);
    const pid_t parent = ::getpid();
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        throw std::runtime_error("cannot write " + output.string());
    int report[2];
    // Tells a failed exec from a good one: success closes the child's write end, so the parent
    // reads end of file; failure sends errno.
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(out);
        throw std::runtime_error("cannot make a pipe");
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, its death signal would not come, so the
        // child leaves by itself.
        if (::getppid() != parent)
            ::_exit(127);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        ::execvpe(argv[0], argv.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] auto written = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(out);
    ::close(report[1]);
    // The parent's own write end has to be closed by now, or the read would not end after a
    // successful exec.
    int error = 0;
    const bool failed = pid > 0 && ::read(report[0], &error, sizeof error) == sizeof error;
    ::close(report[0]);
    if (pid < 0)
        throw std::runtime_error("cannot fork for " + command[0]);
    // Collects the failed child, so that no zombie is left.
    if (failed) {
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot start " + command[0] + ": " + std::strerror(error));
    }
    return pid;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& command,
                           const std::vector<std::string>& environment,
                           const std::filesystem::path& output, int stopSignal)
    : pid_(Spawn(command, environment, output)), stopSignal_(stopSignal), output_(output)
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
    // An ended child is collected just once: pid_ becomes -1, so a process id the system has
    // reused is not signalled. Pid() gives -1 from then on.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
}

void ChildProcess::Stop()
{
    if (!Running())
        return;
    ::kill(pid_, stopSignal_);
    // Polling Running() collects the child as soon as it ends; SIGKILL cannot be ignored, so the
    // wait after it needs no limit.
    if (!PollUntil([this] { return !Running(); }, 5s)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

LogFolder::LogFolder(const std::string& prefix)
{
    // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
    // afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a folder for logs");
    path_ = pattern;
}

LogFolder::~LogFolder()
{
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::vector<std::string> CurrentEnvironment()
{
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        environment.emplace_back(*variable);
    return environment;
}

std::string TextOf(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void PrintLogs(const std::filesystem::path& folder)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!entry.is_regular_file())
            continue;
        std::cout << "--- " << entry.path().filename().string() << " ---\n"
                  << TextOf(entry.path()) << std::endl;
    }
}
