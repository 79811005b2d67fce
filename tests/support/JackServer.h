// A private JACK server (dummy driver, no sound card) and MIDI receivers on it, for tests
// that need a real MIDI service. Server names come from a small fixed pool, one per slot
// held by a lock file, so that parallel tests never share a server and a server that died
// has its name, and so its registry entry, reused by the next run.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// A child process with its output in a file; stopped when destroyed: \a stopSignal first,
// SIGKILL if it has not ended 5 s later.
class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string>& command,
                 const std::vector<std::string>& environment, const std::filesystem::path& output,
                 int stopSignal = SIGTERM);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    void Stop();
    // The exit code once it has ended by itself, else -1.
    int ExitCode() const { return exitCode_; }

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
    int stopSignal_;
};

class JackServer
{
public:
    // Starts jackd with the dummy driver at \a rate Hz and \a period frames; throws when it
    // does not come up.
    explicit JackServer(int rate = 48000, int period = 128);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // The server's name, as JACK_DEFAULT_SERVER gives it to clients.
    const std::string& Name() const { return name_; }
    // Makes this process's JACK clients use this server.
    void UseInThisProcess() const;
    // The full names of its ports, as jack_lsp lists them.
    std::vector<std::string> Ports() const;
    // Waits until \a port exists.
    bool WaitForPort(const std::string& port, std::chrono::milliseconds timeout) const;
    // The environment for a child process that talks to this server.
    std::vector<std::string> Environment() const;
    const std::filesystem::path& Folder() const { return folder_; }

private:
    int lockFd_ = -1;
    std::string name_;
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> jackd_;
};

// jack_midi_dump on a server: a MIDI receiver that prints every event it gets.
class MidiDump
{
public:
    // Starts the receiver and waits until its input port \a port exists.
    MidiDump(const JackServer& server, const std::string& port = "midi-monitor:input");

    const std::string& Port() const { return port_; }
    // The events received so far, each as its bytes in lower-case hex ("b0 4a 7f").
    std::vector<std::string> Events() const;
    // Waits until at least \a count events have arrived; returns them.
    std::vector<std::string> WaitForEvents(std::size_t count,
                                           std::chrono::milliseconds timeout) const;

private:
    std::string port_;
    std::filesystem::path output_;
    std::unique_ptr<ChildProcess> process_;
};
