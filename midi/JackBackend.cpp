#include "midi/JackBackend.h"

#include "midi/ServiceReport.h"

#include <jack/midiport.h>

#include <cerrno>
#include <cstring>
#include <ctime>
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

} // namespace

JackBackend::JackBackend() : ring_(jack_ringbuffer_create(kRingBytes))
{
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
    ::sem_init(&cycleDone_, 0, 0);
}

JackBackend::~JackBackend()
{
    Close();
    CloseClient();
    jack_ringbuffer_free(ring_);
    ::sem_destroy(&cycleDone_);
}

bool JackBackend::Connect()
{
    if (client_ && !gone_.load())
        return true;
    Close();
    CloseClient();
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
    if (!counted_)
        Count();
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
    Close();
    if (!counted_)
        Count();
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

    // The process thread clears the new port's buffer from its next cycle on, and writes no
    // message until a cycle that began after the connection was made.
    firstCycle_.store(UINT64_MAX);
    port_.store(port);
    {
        std::lock_guard lock(destinationLock_);
        destination_ = target;
        ownPort_ = jack_port_name(port);
        destinationGone_ = false;
        connected_ = false;
    }
    const int connected = jack_connect(client_, jack_port_name(port), target.c_str());
    if (connected != 0 && connected != EEXIST) {
        Close();
        return fail("JACK refused the connection from " + Quoted(clientName_ + ":" + kPortName) +
                    " (error " + std::to_string(connected) + ")");
    }
    {
        // The server tells of the new connection once it has made it (PipeWire only some
        // cycles later); messages wait for that. A connection that was there already is
        // not told again.
        std::lock_guard lock(destinationLock_);
        connected_ = true;
        if (connected == EEXIST)
            firstCycle_.store(cycles_.load() + 2);
    }
    handedOver_ = false;
    dropping_ = false;
    seenCycles_ = cycles_.load();
    seenAt_ = std::chrono::steady_clock::now();
    return OpenResult::Opened;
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
    if (!port_.load(std::memory_order_relaxed) || Silent())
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
    std::lock_guard lock(destinationLock_);
    return connected_ && !destinationGone_;
}

void JackBackend::Close()
{
    jack_port_t* port = port_.load();
    if (!port)
        return;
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
    connected_ = false;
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
    if (backend.closing_.load() || backend.lossReported_.exchange(true))
        return;
    std::string line = "the JACK server has gone";
    if (reason && *reason)
        line += std::string(" (") + reason + ")";
    ReportMidiProblem(line + "; its outputs cannot be reached");
}

void JackBackend::PortRegistration(jack_port_id_t id, int registered, void* self)
{
    auto& backend = *static_cast<JackBackend*>(self);
    if (registered)
        return;
    std::lock_guard lock(backend.destinationLock_);
    if (backend.destination_.empty() || backend.destinationGone_)
        return;
    // jackd and PipeWire still find a port by its name while they tell that it has gone.
    if (PortName(backend.client_, id) != backend.destination_)
        return;
    backend.destinationGone_ = true;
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
    backend.connected_ = connected != 0;
    // The cycle running now may have begun before the connection; PipeWire makes a new link
    // carry data one or two cycles after it tells of it.
    if (connected && backend.firstCycle_.load() == UINT64_MAX)
        backend.firstCycle_.store(backend.cycles_.load() + 3);
}
