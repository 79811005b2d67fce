#include "midi/JackBackend.h"

#include "midi/ServiceReport.h"

#include <jack/midiport.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>

namespace {

constexpr const char* kClientName = "Trelvo";
constexpr const char* kPortName = "Midi Out";
// Room for about 21,000 messages between the user-interface thread and JACK's.
constexpr std::size_t kRingBytes = 64 * 1024;

// libjack's own messages would reach the terminal on every try to find a server.
void Quiet(const char*) {}

timespec MonotonicIn(std::chrono::nanoseconds delay)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long total = now.tv_nsec + delay.count();
    now.tv_sec += static_cast<time_t>(total / 1'000'000'000);
    now.tv_nsec = static_cast<long>(total % 1'000'000'000);
    return now;
}

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

std::string PortName(jack_client_t* client, jack_port_id_t id)
{
    const jack_port_t* port = jack_port_by_id(client, id);
    return port ? jack_port_name(port) : "";
}

std::uint32_t Packed(const MidiMessage& message)
{
    return message[0] | static_cast<std::uint32_t>(message[1]) << 8 |
           static_cast<std::uint32_t>(message[2]) << 16;
}

MidiMessage Unpacked(std::uint32_t word)
{
    return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16)};
}

} // namespace

JackBackend::JackBackend() : ring_(jack_ringbuffer_create(kRingBytes))
{
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
    ::sem_init(&cycleDone_, 0, 0);
    // The client opens and starts while the program builds its windows, so that an output
    // opened at start waits for neither; the first call waits for them.
    std::promise<void> locked;
    auto taken = locked.get_future();
    opener_ = std::thread([this, &locked] {
        std::lock_guard lock(clientLock_);
        locked.set_value();
        if (Connect() && !active_)
            active_ = jack_activate(client_) == 0;
    });
    taken.wait();
}

JackBackend::~JackBackend()
{
    opener_.join();
    {
        std::lock_guard wake(wakeLock_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (watcher_.joinable())
        watcher_.join();
    std::lock_guard lock(clientLock_);
    CloseOutput();
    CloseClient();
    jack_ringbuffer_free(ring_);
    ::sem_destroy(&cycleDone_);
}

bool JackBackend::Connect()
{
    return (client_ && !gone_.load()) || Reopen();
}

bool JackBackend::Reopen()
{
    // The old client's process thread leaves the port alone from here on, and ends with the
    // close; what it had not written is stale and goes.
    port_.store(nullptr);
    for (int spins = 0; inCycle_.load() && spins < 100'000; ++spins)
        std::this_thread::yield();
    CloseClient();
    jack_ringbuffer_read_advance(ring_, jack_ringbuffer_read_space(ring_) / 3 * 3);
    {
        std::lock_guard lock(destinationLock_);
        ownPort_.clear();
        connected_.store(false);
    }
    jack_status_t status{};
    client_ = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!client_)
        return false;
    clientName_ = jack_get_client_name(client_);
    gone_.store(false);
    lossReported_.store(false);
    jack_set_process_callback(client_, &JackBackend::Process, this);
    jack_on_info_shutdown(client_, &JackBackend::Shutdown, this);
    jack_set_port_registration_callback(client_, &JackBackend::PortRegistration, this);
    jack_set_port_connect_callback(client_, &JackBackend::PortConnection, this);
    if (wanted_.empty())
        return true;

    // The open output again, on the new server: its port now, the connection once the
    // destination is there.
    if (jack_activate(client_) != 0)
        return true;
    active_ = true;
    jack_port_t* port =
        jack_port_register(client_, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!port)
        return true;
    firstCycle_.store(UINT64_MAX);
    {
        std::lock_guard lock(destinationLock_);
        destination_ = wanted_;
        ownPort_ = jack_port_name(port);
        destinationGone_.store(true);
        destinationBack_.store(jack_port_by_name(client_, wanted_.c_str()) != nullptr);
    }
    port_.store(port);
    return true;
}

void JackBackend::CloseClient()
{
    if (!client_)
        return;
    // PipeWire tells of a server's end only now; the person was told already, or it is
    // this close and no loss.
    closing_.store(true);
    jack_client_close(client_);
    closing_.store(false);
    client_ = nullptr;
    active_ = false;
}

int JackBackend::Count()
{
    std::lock_guard lock(clientLock_);
    return CountPorts();
}

int JackBackend::CountPorts()
{
    counted_ = true;
    ports_.clear();
    if (!Connect())
        return 0;
    const std::string own = clientName_ + ":";
    if (const char** names =
            jack_get_ports(client_, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput)) {
        for (const char** name = names; *name; ++name)
            if (std::strncmp(*name, own.c_str(), own.size()) != 0)
                ports_.emplace_back(*name);
        jack_free(names);
    }
    return static_cast<int>(ports_.size());
}

std::string JackBackend::Name(int index)
{
    std::lock_guard lock(clientLock_);
    if (!counted_)
        CountPorts();
    if (index < 0 || index >= static_cast<int>(ports_.size()))
        return {};
    return ports_[static_cast<std::size_t>(index)];
}

std::string JackBackend::StableName(int index)
{
    return Name(index);
}

OpenResult JackBackend::Open(int index)
{
    std::lock_guard lock(clientLock_);
    CloseOutput();
    if (!counted_)
        CountPorts();
    if (index < 0 || index >= static_cast<int>(ports_.size())) {
        ReportMidiProblem("cannot open JACK output " + std::to_string(index + 1) + ": only " +
                          std::to_string(ports_.size()) + " are listed");
        return OpenResult::Failed;
    }
    const std::string& target = ports_[static_cast<std::size_t>(index)];
    const auto fail = [&](const std::string& why) {
        ReportMidiProblem("cannot open MIDI output " + Quoted(target) + ": " + why);
        return OpenResult::Failed;
    };
    if (!client_ || gone_.load())
        return fail("the JACK server has gone");
    if (!jack_port_by_name(client_, target.c_str()))
        return fail("JACK no longer has that port");
    if (!active_) {
        if (jack_activate(client_) != 0)
            return fail("JACK did not start Trelvo's client");
        active_ = true;
    }
    jack_port_t* port =
        jack_port_register(client_, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!port)
        return fail("JACK did not register the port " + Quoted(clientName_ + ":" + kPortName));
    wanted_ = target;
    outputOpen_ = true;
    lastMessage_.store(0);
    resendPending_.store(false);

    // The process thread clears the new port's buffer from its next cycle on, and writes no
    // message until a cycle that began after the connection was made.
    firstCycle_.store(UINT64_MAX);
    port_.store(port);
    {
        std::lock_guard lock(destinationLock_);
        destination_ = target;
        ownPort_ = jack_port_name(port);
        destinationGone_.store(false);
        destinationBack_.store(false);
        connected_.store(false);
    }
    const int connected = jack_connect(client_, jack_port_name(port), target.c_str());
    if (connected != 0 && connected != EEXIST) {
        CloseOutput();
        return fail("JACK refused the connection from " + Quoted(clientName_ + ":" + kPortName) +
                    " (error " + std::to_string(connected) + ")");
    }
    {
        // The server tells of the new connection once it has made it (PipeWire only some
        // cycles later); messages wait for that. A connection that was there already is
        // not told again.
        std::lock_guard lock(destinationLock_);
        connected_.store(true);
        if (connected == EEXIST)
            firstCycle_.store(cycles_.load() + 2);
    }
    handedOver_ = false;
    dropping_ = false;
    seenCycles_ = cycles_.load();
    seenAt_ = std::chrono::steady_clock::now();
    if (!watcher_.joinable())
        watcher_ = std::thread(&JackBackend::Watch, this);
    return OpenResult::Opened;
}

void JackBackend::Relink()
{
    jack_port_t* port = port_.load();
    if (!port || !destinationBack_.load())
        return;
    const std::string target = wanted_;
    // Messages wait for the server to tell of the connection; until then they are dropped.
    firstCycle_.store(UINT64_MAX);
    resendPending_.store(true);
    const int connected = jack_connect(client_, jack_port_name(port), target.c_str());
    if (connected != 0 && connected != EEXIST)
        return;
    {
        std::lock_guard lock(destinationLock_);
        destinationBack_.store(false);
        destinationGone_.store(false);
        if (connected == EEXIST) {
            connected_.store(true);
            firstCycle_.store(cycles_.load() + 2);
        }
    }
    ReportMidiProblem("the MIDI output " + Quoted(target) + " is back");
}

void JackBackend::Wake()
{
    {
        std::lock_guard wake(wakeLock_);
        woken_ = true;
    }
    wake_.notify_one();
}

void JackBackend::Watch()
{
    std::uint64_t seen = cycles_.load();
    auto seenAt = std::chrono::steady_clock::now();
    std::unique_lock wake(wakeLock_);
    while (!stopping_) {
        const auto every = destinationBack_.load() ? kRelinkEvery : kReopenEvery;
        wake_.wait_for(wake, every, [this] { return stopping_ || woken_; });
        woken_ = false;
        if (stopping_)
            break;
        wake.unlock();
        {
            std::lock_guard lock(clientLock_);
            const auto now = std::chrono::steady_clock::now();
            if (cycles_.load() != seen) {
                seen = cycles_.load();
                seenAt = now;
            }
            // PipeWire tells of its end only when the client closes: a server that runs no
            // cycle counts as gone.
            const bool silent = active_ && now - seenAt >= kSilentServer;
            // No port while an output is open: the last reopen got no further.
            const bool broken = !client_ || gone_.load() || silent || !port_.load();
            if (!wanted_.empty() && broken && Reopen()) {
                seen = cycles_.load();
                seenAt = std::chrono::steady_clock::now();
            }
            if (!wanted_.empty() && client_ && !gone_.load())
                Relink();
        }
        wake.lock();
    }
}

bool JackBackend::Silent()
{
    if (gone_.load())
        return true;
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t cycles = cycles_.load();
    if (cycles != seenCycles_) {
        seenCycles_ = cycles;
        seenAt_ = now;
        lossReported_.store(false);
        return false;
    }
    if (now - seenAt_ < kSilentServer)
        return false;
    if (!lossReported_.exchange(true))
        ReportMidiProblem("the JACK server has run no cycle for a second: it has stopped or "
                          "hangs, and its outputs cannot be reached");
    return true;
}

void JackBackend::Send(const MidiMessage& message)
{
    if (!outputOpen_)
        return;
    lastMessage_.store(Packed(message));
    // While the output is gone a message is dropped, never kept for later.
    if (!port_.load(std::memory_order_relaxed) || Silent() || !connected_.load() ||
        destinationGone_.load())
        return;
    if (jack_ringbuffer_write_space(ring_) < message.size()) {
        if (!dropping_)
            ReportMidiProblem("JACK takes no messages: they are dropped until it does");
        dropping_ = true;
        return;
    }
    dropping_ = false;
    jack_ringbuffer_write(ring_, reinterpret_cast<const char*>(message.data()), message.size());
    handedOver_ = true;
}

bool JackBackend::Reachable()
{
    if (!port_.load() || Silent())
        return false;
    return connected_.load() && !destinationGone_.load();
}

int JackBackend::OpenIndex()
{
    std::lock_guard lock(clientLock_);
    if (!outputOpen_ || !port_.load() || destinationGone_.load())
        return -1;
    for (std::size_t i = 0; i < ports_.size(); ++i)
        if (ports_[i] == wanted_)
            return static_cast<int>(i);
    return -1;
}

void JackBackend::Close()
{
    std::lock_guard lock(clientLock_);
    CloseOutput();
}

void JackBackend::CloseOutput()
{
    wanted_.clear();
    outputOpen_ = false;
    lastMessage_.store(0);
    resendPending_.store(false);
    jack_port_t* port = port_.load();
    if (!port) {
        std::lock_guard lock(destinationLock_);
        destination_.clear();
        ownPort_.clear();
        destinationGone_.store(false);
        destinationBack_.store(false);
        return;
    }
    // Everything handed over reaches JACK first: the process thread has written it all, and
    // the cycle that wrote the last of it has ended. A wait in which nothing moves ends.
    std::size_t left = jack_ringbuffer_read_space(ring_);
    auto deadline = std::chrono::steady_clock::now() + kSilentServer;
    while (handedOver_ && !Silent()) {
        const std::size_t now = jack_ringbuffer_read_space(ring_);
        if (now == 0 && cycles_.load() > lastWriteCycle_.load())
            break;
        if (now < left) {
            left = now;
            deadline = std::chrono::steady_clock::now() + kSilentServer;
        }
        if (std::chrono::steady_clock::now() > deadline || !WaitForCycles(cycles_.load() + 1))
            break;
    }
    // From here on the process thread leaves the port and the ring buffer alone.
    port_.store(nullptr);
    for (int spins = 0; inCycle_.load() && spins < 100'000; ++spins)
        std::this_thread::yield();
    jack_ringbuffer_reset(ring_);
    if (!gone_.load())
        jack_port_unregister(client_, port);
    std::lock_guard lock(destinationLock_);
    destination_.clear();
    ownPort_.clear();
    connected_.store(false);
    destinationGone_.store(false);
    destinationBack_.store(false);
}

bool JackBackend::WaitForCycles(std::uint64_t cycle)
{
    waiting_.store(true);
    std::uint64_t seen = cycles_.load();
    timespec deadline = MonotonicIn(kSilentServer);
    while (cycles_.load() < cycle && !gone_.load()) {
        if (::sem_clockwait(&cycleDone_, CLOCK_MONOTONIC, &deadline) != 0 && errno == ETIMEDOUT)
            break;
        if (cycles_.load() != seen) {
            seen = cycles_.load();
            deadline = MonotonicIn(kSilentServer);
        }
    }
    waiting_.store(false);
    while (::sem_trywait(&cycleDone_) == 0) {
    }
    return cycles_.load() >= cycle;
}

int JackBackend::Process(jack_nframes_t frames, void* self)
{
    auto& backend = *static_cast<JackBackend*>(self);
    backend.inCycle_.store(true);
    const std::uint64_t cycle = backend.cycles_.load(std::memory_order_relaxed) + 1;
    if (jack_port_t* port = backend.port_.load()) {
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        if (cycle >= backend.firstCycle_.load()) {
            MidiMessage message;
            // Once the output is back, the device hears the value the switch shows, unless
            // a newer message is already on its way.
            if (backend.resendPending_.exchange(false)) {
                const std::uint32_t last = backend.lastMessage_.load();
                if (last != 0 && jack_ringbuffer_read_space(backend.ring_) < message.size()) {
                    message = Unpacked(last);
                    if (jack_midi_event_write(buffer, 0, message.data(), message.size()) == 0)
                        backend.lastWriteCycle_.store(cycle);
                }
            }
            while (jack_ringbuffer_read_space(backend.ring_) >= message.size()) {
                jack_ringbuffer_peek(backend.ring_, reinterpret_cast<char*>(message.data()),
                                     message.size());
                // A full port buffer keeps the rest for the next cycle.
                if (jack_midi_event_write(buffer, 0, message.data(), message.size()) != 0)
                    break;
                // Noted before the message leaves the ring, so that a close that finds the
                // ring empty also finds the cycle that has to end.
                backend.lastWriteCycle_.store(cycle);
                jack_ringbuffer_read_advance(backend.ring_, message.size());
            }
        }
    }
    backend.cycles_.store(cycle);
    backend.inCycle_.store(false);
    if (backend.waiting_.load())
        ::sem_post(&backend.cycleDone_);
    return 0;
}

void JackBackend::Shutdown(jack_status_t, const char* reason, void* self)
{
    auto& backend = *static_cast<JackBackend*>(self);
    backend.gone_.store(true);
    ::sem_post(&backend.cycleDone_);
    if (!backend.closing_.load() && !backend.lossReported_.exchange(true)) {
        std::string line = "the JACK server has gone";
        if (reason && *reason)
            line += std::string(" (") + reason + ")";
        ReportMidiProblem(line + "; its outputs cannot be reached");
    }
    // Last: the back end's thread closes this client when it wakes.
    backend.Wake();
}

void JackBackend::PortRegistration(jack_port_id_t id, int registered, void* self)
{
    auto& backend = *static_cast<JackBackend*>(self);
    std::lock_guard lock(backend.destinationLock_);
    if (backend.destination_.empty())
        return;
    // jackd and PipeWire still find a port by its name while they tell that it has gone.
    if (PortName(backend.client_, id) != backend.destination_)
        return;
    if (registered) {
        // A port of the same name is the same output come back; connecting to it is a
        // request to the server, which this thread must not wait for.
        if (backend.destinationGone_.load()) {
            backend.destinationBack_.store(true);
            backend.Wake();
        }
        return;
    }
    backend.destinationBack_.store(false);
    if (backend.destinationGone_.exchange(true))
        return;
    ReportMidiProblem("the MIDI output " + Quoted(backend.destination_) + " has gone from JACK");
}

void JackBackend::PortConnection(jack_port_id_t a, jack_port_id_t b, int connected, void* self)
{
    auto& backend = *static_cast<JackBackend*>(self);
    std::lock_guard lock(backend.destinationLock_);
    const std::string one = PortName(backend.client_, a);
    const std::string other = PortName(backend.client_, b);
    if (backend.ownPort_.empty() || !((one == backend.ownPort_ && other == backend.destination_) ||
                                      (one == backend.destination_ && other == backend.ownPort_)))
        return;
    backend.connected_.store(connected != 0);
    // The cycle running now may have begun before the connection; PipeWire makes a new link
    // carry data one or two cycles after it tells of it.
    if (connected && backend.firstCycle_.load() == UINT64_MAX)
        backend.firstCycle_.store(backend.cycles_.load() + 3);
}
