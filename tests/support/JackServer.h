// A private JACK server (jackd's dummy driver, or PipeWire's JACK with its dummy driver; no
// sound card) and MIDI receivers on it, for tests that need a real MIDI service. They follow the
// JACK test protocol in docs/testing.md, which the end-to-end harness and the benchmarks follow
// too.
#pragma once

#include "ChildProcess.h"
#include "JackClientLock.h"

#include <jack/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// Which program serves JACK's clients.
enum class JackKind
{
    Jackd,
    // PipeWire, with a runtime folder and session bus of its own. Its clients, this process
    // among them, use PipeWire's libjack (PipeWireJackLibraries, first in LD_LIBRARY_PATH).
    PipeWire,
};

// Where PipeWire's libjack is.
const char* PipeWireJackLibraries();

class JackServer
{
public:
    // Starts jackd with the dummy driver at \a rate Hz and \a period frames, or PipeWire with
    // its own (48 kHz, 1024 frames); throws when it does not come up.
    explicit JackServer(JackKind kind = JackKind::Jackd, int rate = 48000, int period = 128);
    ~JackServer();
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Ends the server at once, as a crash would.
    void Kill();
    // Starts the killed server again under the same name.
    void StartAgain();
    // Stops the server's process (SIGSTOP) as a hung server, and lets it run on (SIGCONT).
    void Pause();
    void Resume();
    // Connects or disconnects two ports, as a patchbay does; true when the server did.
    bool Link(const std::string& from, const std::string& to, bool connect = true) const;

    JackKind Kind() const { return kind_; }
    // The server's name, as JACK_DEFAULT_SERVER gives it to clients.
    const std::string& Name() const { return name_; }
    // A client name of its own for this server's \a role ("receiver-3" and the like).
    std::string ClientName(const std::string& role) const;
    // Makes this process's JACK clients use this server.
    void UseInThisProcess() const;
    // The full names of its ports.
    std::vector<std::string> Ports() const;
    // The full names of its MIDI input ports, in the server's order.
    std::vector<std::string> MidiInputs() const;
    // The ports that \a port is connected to.
    std::vector<std::string> Connections(const std::string& port) const;
    // Waits until a probe port of the test's own connects to \a port: until its client is
    // active, not only registered.
    bool WaitUntilReady(const std::string& port, std::chrono::milliseconds timeout) const;
    // The environment for a child process that talks to this server.
    std::vector<std::string> Environment() const;
    // The server's log, libjack's messages to the test and the receivers' logs.
    const std::filesystem::path& Folder() const { return folder_.Path(); }

private:
    bool Connect();
    void StartJackd(int rate, int period);
    void RunJackd();
    void StartPipeWire();
    void RunPipeWire();

    JackKind kind_;
    bool killed_ = false;
    int rate_ = 48000;
    int period_ = 128;
    std::vector<std::string> environment_;
    std::unique_ptr<ChildProcess> bus_;
    jack_client_t* observer_ = nullptr;
    jack_port_t* probe_ = nullptr;
    int lockFd_ = -1;
    int slot_ = -1;
    std::string name_;
    LogFolder folder_{"trelvo-jack"};
    std::unique_ptr<ChildProcess> jackd_;
};

// jack_midi_dump on a server: a MIDI receiver that prints every event it gets.
class MidiDump
{
public:
    // Starts a receiver called \a client and waits until it is ready to take events.
    MidiDump(const JackServer& server, const std::string& client);

    const std::string& Port() const { return port_; }
    // The events received so far, each as its bytes in lower-case hex ("b0 4a 7f").
    std::vector<std::string> Events() const;
    // Waits until at least \a count events have arrived; returns them.
    std::vector<std::string> WaitForEvents(std::size_t count,
                                           std::chrono::milliseconds timeout) const;

private:
    std::string port_;
    std::unique_ptr<ChildProcess> process_;
};

// FluidSynth, a real synthesiser, on a server: it takes any number of events in a cycle and
// tells each control change it takes.
class FluidSynth
{
public:
    // Starts it as client \a client and waits until it is ready to take events.
    FluidSynth(const JackServer& server, const std::string& client);
    // Quits it through its shell, so that it closes its client: one killed instead leaves a
    // server in synchronous mode waiting for its cycles, and every other client with it.
    ~FluidSynth();
    FluidSynth(const FluidSynth&) = delete;
    FluidSynth& operator=(const FluidSynth&) = delete;

    const std::string& Port() const { return port_; }
    // The control changes taken so far, each as its bytes in lower-case hex ("b0 4a 7f").
    std::vector<std::string> ControlChanges() const;
    std::vector<std::string> WaitForControlChanges(std::size_t count,
                                                   std::chrono::milliseconds timeout) const;

private:
    std::string port_;
    std::filesystem::path input_;
    std::unique_ptr<ChildProcess> process_;
};
