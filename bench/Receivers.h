// The benchmarks' MIDI receivers: a JACK client and an ALSA sequencer client of their own, each
// noting when its thread took every event and its bytes, and a wait for their events.
#pragma once

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A client's name from \a variable, else \a fallback: over JACK, with the server's slot (bench/run
// says which), as every test client is named.
inline std::string ClientName(const char* variable, const char* fallback)
{
    const char* name = std::getenv(variable);
    return name ? name : fallback;
}

// The receiver's client name.
inline std::string ReceiverName()
{
    return ClientName("TRELVO_BENCH_RECEIVER", "bench-receiver");
}

// The monotonic clock in microseconds.
inline std::uint64_t MonotonicUs()
{
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// What a receiver took: when, and the bytes; over JACK also the frame it came at and the first
// frame of that cycle.
struct Event
{
    std::uint64_t taken;
    jack_nframes_t frame;
    unsigned char bytes[3];
    jack_nframes_t cycle = 0;
};

// A receiver's events, written by its own thread, read by the benchmark's.
class EventLog
{
public:
    EventLog() : events_(1 << 20) {}
    std::size_t Count() const { return count_.load(std::memory_order_acquire); }
    const Event& At(std::size_t i) const { return events_[i]; }
    void Add(const Event& event)
    {
        const std::size_t count = count_.load(std::memory_order_relaxed);
        if (count == events_.size())
            return;
        events_[count] = event;
        count_.store(count + 1, std::memory_order_release);
    }

private:
    std::vector<Event> events_;
    std::atomic<std::size_t> count_{0};
};

// A JACK MIDI input that notes each event's frame time and bytes, and the most events that
// one cycle brought.
class JackReceiver : public EventLog
{
public:
    JackReceiver()
    {
        client_ = jack_client_open(ReceiverName().c_str(), JackNoStartServer, nullptr);
        if (!client_)
            throw std::runtime_error("no JACK server");
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client_, &JackReceiver::Process, this);
        jack_activate(client_);
    }
    ~JackReceiver() { jack_client_close(client_); }

    std::string PortName() const { return jack_port_name(port_); }
    jack_client_t* Client() const { return client_; }
    std::uint32_t MostInOneCycle() const { return most_.load(); }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* receiver = static_cast<JackReceiver*>(self);
        const jack_time_t now = jack_get_time();
        void* buffer = jack_port_get_buffer(receiver->port_, frames);
        const jack_nframes_t start = jack_last_frame_time(receiver->client_);
        const std::uint32_t n = jack_midi_get_event_count(buffer);
        if (n > receiver->most_.load())
            receiver->most_.store(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 3)
                continue;
            Event slot{now, start + event.time, {}, start};
            std::memcpy(slot.bytes, event.buffer, 3);
            receiver->Add(slot);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::atomic<std::uint32_t> most_{0};
};

// A thread of its own that waits on an ALSA sequencer client and hands each event it reads to
// a handler, until it is stopped.
class AlsaEvents
{
public:
    ~AlsaEvents() { Stop(); }

    template <typename Handle>
    void Start(snd_seq_t* seq, Handle handle)
    {
        thread_ = std::thread([this, seq, handle] {
            std::vector<pollfd> fds(
                static_cast<std::size_t>(snd_seq_poll_descriptors_count(seq, POLLIN)));
            snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(fds.size()), POLLIN);
            while (!stop_.load()) {
                if (::poll(fds.data(), fds.size(), 50) <= 0)
                    continue;
                snd_seq_event_t* event = nullptr;
                while (snd_seq_event_input(seq, &event) >= 0 && event)
                    handle(*event);
            }
        });
    }
    // Ends the thread; the client is the caller's to close after it.
    void Stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// An ALSA sequencer client with one port that takes events, read by a thread of its own.
class AlsaReceiver : public EventLog
{
public:
    AlsaReceiver()
    {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK) < 0)
            throw std::runtime_error("no ALSA sequencer");
        snd_seq_set_client_name(seq_, ReceiverName().c_str());
        port_ = snd_seq_create_simple_port(
            seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        client_ = snd_seq_client_id(seq_);
        events_.Start(seq_, [this](const snd_seq_event_t& event) {
            if (event.type == SND_SEQ_EVENT_CONTROLLER)
                Add({MonotonicUs(),
                     0,
                     {static_cast<unsigned char>(0xB0 | event.data.control.channel),
                      static_cast<unsigned char>(event.data.control.param),
                      static_cast<unsigned char>(event.data.control.value)}});
        });
    }
    ~AlsaReceiver()
    {
        events_.Stop();
        snd_seq_close(seq_);
    }

    std::string StableName() const { return ReceiverName() + ":in"; }
    int Client() const { return client_; }
    int Port() const { return port_; }

private:
    snd_seq_t* seq_ = nullptr;
    int client_ = -1;
    int port_ = -1;
    AlsaEvents events_;
};

// Waits until \a count events have arrived, or no more have come for a while; whether they did.
inline bool WaitFor(const EventLog& receiver, std::size_t count)
{
    auto seen = receiver.Count();
    auto lastNew = std::chrono::steady_clock::now();
    while (receiver.Count() < count &&
           std::chrono::steady_clock::now() - lastNew <
               (seen ? std::chrono::milliseconds(300) : std::chrono::milliseconds(3000))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (receiver.Count() != seen) {
            seen = receiver.Count();
            lastNew = std::chrono::steady_clock::now();
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return receiver.Count() == count;
}
