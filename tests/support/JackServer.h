// A private JACK server (dummy driver, no sound card) and MIDI receivers on it, for tests
// that need a real MIDI service. Server names come from a small fixed pool, one per slot
// held by a lock file, so that parallel tests never share a server and a server that died
// has its name, and so its registry entry, reused by the next run.
//
// JACK names a client's notification socket after the client alone (/dev/shm/jack_NAME_...),
// not after its server, so two clients of one name opening at the same moment on two servers
// take each other's socket and one fails. Every client here carries its slot in its name, and
// the program's own client, always "Trelvo", opens under JackClientLock.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <jack/types.h>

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

// Held while a client named "Trelvo" opens, so that parallel tests open one at a time.
class JackClientLock
{
public:
    JackClientLock();
    ~JackClientLock();
    JackClientLock(const JackClientLock&) = delete;
    JackClientLock& operator=(const JackClientLock&) = delete;

private:
    int fd_;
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
    // A client name of its own for this server's \a role ("receiver-3-a" and the like).
    std::string ClientName(const std::string& role) const;
    // Makes this process's JACK clients use this server.
    void UseInThisProcess() const;
    // The full names of its ports.
    std::vector<std::string> Ports() const;
    // Waits until \a port exists.
    bool WaitForPort(const std::string& port, std::chrono::milliseconds timeout) const;
    // The environment for a child process that talks to this server.
    std::vector<std::string> Environment() const;
    const std::filesystem::path& Folder() const { return folder_; }

private:
    bool Connect();

    jack_client_t* observer_ = nullptr;
    int lockFd_ = -1;
    int slot_ = -1;
    std::string name_;
    std::filesystem::path folder_;
    std::unique_ptr<ChildProcess> jackd_;
};

// jack_midi_dump on a server: a MIDI receiver that prints every event it gets.
class MidiDump
{
public:
    // Starts a receiver called \a client and waits until its port "client:input" exists.
    MidiDump(const JackServer& server, const std::string& client);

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
