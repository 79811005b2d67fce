// MIDI output through JACK: every MIDI input port of the running server but our own is an
// output, named by its full port name. The back end keeps one client, "Trelvo", for as long
// as its server runs; the client's port "Midi Out" exists while an output is open. Messages
// reach JACK's process thread through a lock-free ring buffer, and each cycle writes what it
// finds there at its first frame. Nothing here ever waits on a JACK server that has gone.
//
// An open output comes back by itself: a thread of the back end's own reopens the client
// every 250 ms while its server is gone, and connects again to the same full port name when
// a port of that name is registered anew. While the output is gone, sends are dropped; once
// it is back, the last message handed over since the open is sent once more.
#pragma once

#include "midi/MidiBackend.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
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
    // The listed port of the open output's full name, while its destination is there.
    int OpenIndex() override;
    void Close() override;

    // Whether the client's server has gone since the client was opened.
    bool ServerGone() const { return gone_.load(); }

    // How long the process thread may run no cycle before the server counts as stopped or
    // hung: far longer than any period a server runs (8192 frames at 22.05 kHz is 372 ms).
    static constexpr std::chrono::milliseconds kSilentServer{1000};
    // How often a gone server is looked for again, and a refused connection to a port that
    // came back is tried again.
    static constexpr std::chrono::milliseconds kReopenEvery{250};
    static constexpr std::chrono::milliseconds kRelinkEvery{20};

private:
    // The functions below that touch the client expect clientLock_ to be held.

    // A client on the running server, opened now if there is none or its server has gone;
    // false when no server runs.
    bool Connect();
    // Closes the client, if any, and opens one on the server running now; the open output,
    // if any, gets its port on the new client and is connected once its destination is there.
    bool Reopen();
    void CloseClient();
    int CountPorts();
    void CloseOutput();
    // Connects the open output's port to its destination again once that has come back.
    void Relink();
    // The back end's own thread: reopens and reconnects the open output while it is gone.
    void Watch();
    void Wake();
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

    std::mutex clientLock_;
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
    // The full port name of the open output, for as long as it is open, gone or not.
    std::string wanted_;
    bool outputOpen_ = false;

    std::thread opener_;
    std::thread watcher_;
    std::mutex wakeLock_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool stopping_ = false;

    // Shared with JACK's threads.
    std::mutex destinationLock_;
    std::string destination_;
    std::string ownPort_;
    std::atomic<bool> destinationGone_{false};
    std::atomic<bool> destinationBack_{false};
    std::atomic<bool> connected_{false};
    // The last message handed over since the open (status byte lowest), 0 for none, and
    // whether it is still to be sent once the output is back.
    std::atomic<std::uint32_t> lastMessage_{0};
    std::atomic<bool> resendPending_{false};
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
