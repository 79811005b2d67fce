// MIDI output through JACK: every MIDI input port of the running server but our own is an
// output, named by its full port name. The back end keeps one client, "Trelvo", for as long
// as its server runs; the client's port "Midi Out" exists while an output is open. Messages
// reach JACK's process thread through a lock-free ring buffer, and each cycle writes what it
// finds there at its first frame. Nothing here ever waits on a JACK server that has gone.
#pragma once

#include "midi/MidiBackend.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class JackBackend final : public MidiBackend
{
public:
    JackBackend();
    ~JackBackend() override;
    JackBackend(const JackBackend&) = delete;
    JackBackend& operator=(const JackBackend&) = delete;

    // Opens the client first if there is none yet or its server has gone; never starts a
    // server. Names and opens then refer to the list of this count.
    int Count() override;
    std::string Name(int index) override;
    std::string StableName(int index) override;
    OpenResult Open(int index) override;
    void Send(const MidiMessage& message) override;
    bool Reachable() override;
    void Close() override;

    // Whether the client's server has gone since the client was opened.
    bool ServerGone() const { return gone_.load(); }

    // How long the process thread may run no cycle before the server counts as stopped or
    // hung: far longer than any period a server runs (8192 frames at 22.05 kHz is 372 ms).
    static constexpr std::chrono::milliseconds kSilentServer{1000};

private:
    // A client on the running server, opened now if there is none or its server has gone;
    // false when no server runs.
    bool Connect();
    void CloseClient();
    // Waits until the process thread has run \a cycle cycles in all; false when the server
    // has gone or no cycle has come for kSilentServer.
    bool WaitForCycles(std::uint64_t cycle);
    // Whether the server has gone, or has run no cycle for kSilentServer: PipeWire tells its
    // clients of its end only when they close. Says so once, in one line.
    bool Silent();

    static int Process(jack_nframes_t frames, void* self);
    static void Shutdown(jack_status_t code, const char* reason, void* self);
    static void PortRegistration(jack_port_id_t id, int registered, void* self);
    static void PortConnection(jack_port_id_t a, jack_port_id_t b, int connected, void* self);

    jack_client_t* client_ = nullptr;
    std::string clientName_;
    bool active_ = false;
    std::vector<std::string> ports_;
    bool counted_ = false;
    jack_ringbuffer_t* ring_ = nullptr;
    bool handedOver_ = false;
    bool dropping_ = false;
    std::uint64_t seenCycles_ = 0;
    std::chrono::steady_clock::time_point seenAt_;

    // Shared with JACK's threads.
    std::mutex destinationLock_;
    std::string destination_;
    std::string ownPort_;
    bool destinationGone_ = false;
    bool connected_ = false;
    std::atomic<bool> lossReported_{false};
    std::atomic<bool> closing_{false};
    std::atomic<jack_port_t*> port_{nullptr};
    std::atomic<bool> gone_{false};
    std::atomic<bool> inCycle_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<std::uint64_t> cycles_{0};
    std::atomic<std::uint64_t> firstCycle_{0};
    std::atomic<std::uint64_t> lastWriteCycle_{0};
    sem_t cycleDone_;
};
