#include "midi/AlsaSeqBackend.h"

#include "midi/DestinationFollower.h"
#include "midi/WorkerLink.h"
#include "session/Problems.h"

#include <alsa/asoundlib.h>

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using Port = AlsaSeqBackend::Port;

constexpr const char* kClientName = "Trelvo";
constexpr const char* kPortName = "Midi Out";
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// alsa-lib's own messages, such as a missing /dev/snd/seq, would reach the terminal.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// "client name:port name client:port", as aconnect -o shows a port.
std::string Listed(const Port& port)
{
    return port.clientName + ":" + port.portName + " " + std::to_string(port.client) + ":" +
           std::to_string(port.port);
}

bool SameAddress(const Port& a, const Port& b)
{
    return a.client == b.client && a.port == b.port;
}

bool SameNames(const Port& a, const Port& b)
{
    return a.clientName == b.clientName && a.portName == b.portName;
}

// The same port: its address, and the names it had there.
bool Same(const Port& a, const Port& b)
{
    return SameAddress(a, b) && SameNames(a, b);
}

bool Holds(const std::vector<Port>& ports, const Port& port)
{
    return std::any_of(ports.begin(), ports.end(), [&](const Port& p) { return Same(p, port); });
}

// The output of \a port: shown as aconnect -o shows it, stable without the numbers, and
// addressed by its client and port.
MidiPort Value(const Port& port)
{
    return {Listed(port), port.clientName + ":" + port.portName, PortDirection::Output, "ALSA",
            static_cast<std::uint64_t>(port.client) << 8 | static_cast<std::uint64_t>(port.port)};
}

// The sequencer's ports as the follower of the output's destinations sees them: the same port
// by its address and names, found again by its names.
struct PortTraits
{
    static bool Same(const Port& a, const Port& b) { return ::Same(a, b); }
    static std::string Name(const Port& port) { return port.clientName + ":" + port.portName; }
};

} // namespace

struct AlsaSeqBackend::Core final : WorkerLink
{
    // Under lock: the port to have open, if wanted, the ports listed, and the open output's
    // destination.
    bool wanted = false;
    Port want;
    std::vector<Port> ports;
    Port destination;

    // Set by the back end's thread before the first list, then read by the window's.
    std::atomic<snd_seq_t*> seq{nullptr};
    // alsa-lib makes no handle safe for two threads at once: once the handle is shared, each
    // call on it, the window's sends and the back end's thread's alike, is made under this
    // lock, held for that one call alone.
    std::mutex handleLock;
    std::atomic<int> outPort{-1};
    // Where the back end's threads tell of problems.
    Problems& problems;
    // An eventfd that wakes the back end's thread.
    int wake = -1;

    // The back end's thread's own.
    int ownClient = -1;
    bool announced = false;
    // The open output's destinations: where it is subscribed, those away.
    DestinationFollower<Port, PortTraits> follower;

    explicit Core(Problems& outlet) : problems(outlet), wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~Core()
    {
        if (snd_seq_t* handle = seq.load())
            snd_seq_close(handle);
        if (wake >= 0)
            close(wake);
    }

    void Wake() override
    {
        const std::uint64_t one = 1;
        static_cast<void>(write(wake, &one, sizeof one));
    }
    // Makes \a call with the handle, under handleLock.
    template <typename Call>
    auto OnHandle(Call call)
    {
        std::lock_guard guard(handleLock);
        return call(seq.load());
    }
    void Run();
    bool Connect();
    std::vector<Port> List();
    Port Lookup(int client, int port);
    std::vector<Port> Subscribers();
    void Handle(bool wantOpen, const Port& target);
    OpenResult OpenOutput(const Port& target);
    void CloseOutput();
    void Follow(const std::vector<Port>& listed);
};

AlsaSeqBackend::AlsaSeqBackend(Problems& problems)
    : AlsaSeqBackend(std::make_shared<Core>(problems))
{
    snd_lib_error_set_handler(&Quiet);
    if (snd_midi_event_new(16, &encoder_) < 0)
        encoder_ = nullptr;
    StartWorker(core_, problems, "the ALSA sequencer's");
}

AlsaSeqBackend::AlsaSeqBackend(std::shared_ptr<Core> core)
    : WorkerBackend(core), core_(std::move(core))
{
}

AlsaSeqBackend::~AlsaSeqBackend()
{
    Close();
    {
        std::unique_lock lock(core_->Lock());
        core_->Stop(lock, kAnswer);
    }
    if (encoder_)
        snd_midi_event_free(encoder_);
}

std::vector<MidiPort> AlsaSeqBackend::Outputs()
{
    std::unique_lock lock(core_->Lock());
    core_->AwaitList(lock, kAnswer);
    std::vector<MidiPort> outputs;
    for (const Port& port : core_->ports)
        outputs.push_back(Value(port));
    return outputs;
}

OpenResult AlsaSeqBackend::Open(const MidiPort& port)
{
    Close();
    const std::string name = port.name;
    if (!encoder_) {
        core_->problems.Report("cannot open MIDI output \"" + name +
                               "\": alsa-lib has no memory for a MIDI encoder");
        return OpenResult::Failed;
    }
    std::unique_lock lock(core_->Lock());
    const auto listed = std::find_if(core_->ports.begin(), core_->ports.end(),
                                     [&](const Port& p) { return Value(p) == port; });
    if (listed == core_->ports.end()) {
        lock.unlock();
        core_->problems.Report("cannot open MIDI output \"" + name +
                               "\": the sequencer no longer has that port");
        return OpenResult::Failed;
    }
    core_->wanted = true;
    core_->want = *listed;
    dropping_ = false;
    return AskToOpen(
        lock, [this] { core_->wanted = false; }, core_->problems,
        "cannot open MIDI output \"" + name + "\": the ALSA sequencer does not answer");
}

void AlsaSeqBackend::Send(const MidiMessage& message)
{
    snd_seq_t* seq = core_->seq.load();
    const int outPort = core_->outPort.load();
    if (!open_ || !seq || outPort < 0)
        return;
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_midi_event_reset_encode(encoder_);
    if (snd_midi_event_encode(encoder_, message.data(), static_cast<long>(message.size()),
                              &event) != static_cast<long>(message.size()) ||
        event.type == SND_SEQ_EVENT_NONE)
        return;
    snd_seq_ev_set_source(&event, outPort);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    const int sent = core_->OnHandle(
        [&](snd_seq_t* handle) { return snd_seq_event_output_direct(handle, &event); });
    // Said once for each run of messages the sequencer does not take. With no subscriber
    // there is nobody to take it, and nothing to say.
    if (sent < 0 && sent != -ENOENT && !dropping_)
        core_->problems.Report(std::string("the ALSA sequencer took no message: ") +
                               snd_strerror(sent) + "; messages are dropped until it does");
    dropping_ = sent < 0;
}

std::optional<MidiPort> AlsaSeqBackend::Destination()
{
    std::lock_guard lock(core_->Lock());
    if (!open_ || !core_->ReachedHeld() || !Holds(core_->ports, core_->destination))
        return std::nullopt;
    return Value(core_->destination);
}

void AlsaSeqBackend::Close()
{
    if (!open_)
        return;
    open_ = false;
    std::unique_lock lock(core_->Lock());
    core_->wanted = false;
    core_->Ask(lock, kAnswer);
}

bool AlsaSeqBackend::Core::Connect()
{
    snd_seq_t* handle = nullptr;
    // Duplex, so that the client can also take the sequencer's announcements.
    if (snd_seq_open(&handle, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return false;
    snd_seq_set_client_name(handle, kClientName);
    ownClient = snd_seq_client_id(handle);
    // Where the sequencer tells of clients and ports that come and go; no one else's to use.
    const int announcements = snd_seq_create_simple_port(
        handle, "Announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
        SND_SEQ_PORT_TYPE_APPLICATION);
    announced =
        announcements >= 0 && snd_seq_connect_from(handle, announcements, SND_SEQ_CLIENT_SYSTEM,
                                                   SND_SEQ_PORT_SYSTEM_ANNOUNCE) == 0;
    seq.store(handle);
    return true;
}

// The back end's thread: owns the handle and does what the window's thread asks of it.
void AlsaSeqBackend::Core::Run()
{
    pthread_setname_np(pthread_self(), "trelvo-alsa");
    const bool connected = wake >= 0 && Connect();
    std::vector<Port> listed = connected ? List() : std::vector<Port>();
    {
        std::lock_guard guard(Lock());
        ports = listed;
    }
    MarkListed();
    std::vector<pollfd> fds{{wake, POLLIN, 0}};
    if (connected) {
        const int count = OnHandle(
            [](snd_seq_t* handle) { return snd_seq_poll_descriptors_count(handle, POLLIN); });
        fds.resize(1 + static_cast<std::size_t>(std::max(count, 0)));
        const int filled = count > 0 ? OnHandle([&](snd_seq_t* handle) {
            return snd_seq_poll_descriptors(handle, fds.data() + 1, static_cast<unsigned>(count),
                                            POLLIN);
        })
                                     : 0;
        fds.resize(1 + static_cast<std::size_t>(std::max(filled, 0)));
        if (filled <= 0)
            announced = false;
    }
    bool following = connected;
    for (;;) {
        const int timeout = follower.InDoubt() ? 20 : (following && !announced ? kLookEveryMs : -1);
        const int ready = wake >= 0 ? poll(fds.data(), fds.size(), timeout) : 0;
        if (ready < 0 && errno != EINTR) {
            problems.Report(std::string("stopped following the ALSA sequencer's outputs: ") +
                            std::strerror(errno) + "; an output that leaves stays gone");
            break;
        }
        std::uint64_t count;
        static_cast<void>(read(wake, &count, sizeof count));
        bool look = ready == 0 || follower.InDoubt();
        for (std::size_t i = 1; following && i < fds.size(); ++i) {
            if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                problems.Report("stopped following the ALSA sequencer's outputs: the sequencer "
                                "closed the client; an output that leaves stays gone");
                following = false;
                fds.resize(1);
            }
        }
        if (following) {
            const auto input = [](snd_seq_t* handle) {
                snd_seq_event_t* event = nullptr;
                return snd_seq_event_input(handle, &event);
            };
            int got;
            // -ENOSPC: announcements overflowed the input buffer and some were lost.
            while ((got = OnHandle(input)) >= 0 || got == -ENOSPC)
                look = true;
        }
        bool wantOpen;
        Port target;
        std::uint64_t request;
        {
            std::lock_guard guard(Lock());
            if (Stopping())
                break;
            wantOpen = wanted;
            target = want;
            request = Take();
        }
        if (request != 0) {
            if (connected) {
                Handle(wantOpen, target);
            } else {
                std::lock_guard guard(Lock());
                SetResult(OpenResult::Failed);
            }
            Answer(request);
            look = true;
        }
        if (look && connected) {
            listed = List();
            {
                std::lock_guard guard(Lock());
                ports = listed;
            }
            Follow(listed);
            Tell();
        }
    }
    if (follower.IsOpen())
        CloseOutput();
    Finish();
}

std::vector<Port> AlsaSeqBackend::Core::List()
{
    std::vector<Port> listed;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (OnHandle([&](snd_seq_t* handle) { return snd_seq_query_next_client(handle, client); }) >=
           0) {
        const int number = snd_seq_client_info_get_client(client);
        if (number == ownClient || number == SND_SEQ_CLIENT_SYSTEM)
            continue;
        snd_seq_port_info_set_client(port, number);
        snd_seq_port_info_set_port(port, -1);
        while (OnHandle([&](snd_seq_t* handle) { return snd_seq_query_next_port(handle, port); }) >=
               0) {
            const unsigned caps = snd_seq_port_info_get_capability(port);
            if ((caps & kWritable) != kWritable || (caps & SND_SEQ_PORT_CAP_NO_EXPORT))
                continue;
            listed.push_back({number, snd_seq_port_info_get_port(port),
                              snd_seq_client_info_get_name(client),
                              snd_seq_port_info_get_name(port)});
        }
    }
    return listed;
}

Port AlsaSeqBackend::Core::Lookup(int client, int port)
{
    snd_seq_client_info_t* clientInfo;
    snd_seq_port_info_t* portInfo;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    const int found = OnHandle([&](snd_seq_t* handle) {
        const int got = snd_seq_get_any_client_info(handle, client, clientInfo);
        return got < 0 ? got : snd_seq_get_any_port_info(handle, client, port, portInfo);
    });
    if (found < 0)
        return {};
    return {client, port, snd_seq_client_info_get_name(clientInfo),
            snd_seq_port_info_get_name(portInfo)};
}

// The ports that the output's port is subscribed to now.
std::vector<Port> AlsaSeqBackend::Core::Subscribers()
{
    std::vector<Port> found;
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    const snd_seq_addr_t root{static_cast<unsigned char>(ownClient),
                              static_cast<unsigned char>(outPort.load())};
    snd_seq_query_subscribe_set_root(query, &root);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    snd_seq_query_subscribe_set_index(query, 0);
    while (OnHandle([&](snd_seq_t* handle) {
               return snd_seq_query_port_subscribers(handle, query);
           }) >= 0) {
        const snd_seq_addr_t* to = snd_seq_query_subscribe_get_addr(query);
        const Port port = Lookup(to->client, to->port);
        if (port.client >= 0)
            found.push_back(port);
        snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
    }
    return found;
}

void AlsaSeqBackend::Core::Handle(bool wantOpen, const Port& target)
{
    if (follower.IsOpen())
        CloseOutput();
    if (!wantOpen)
        return;
    const OpenResult opening = OpenOutput(target);
    std::lock_guard guard(Lock());
    SetResult(opening);
}

OpenResult AlsaSeqBackend::Core::OpenOutput(const Port& target)
{
    const std::string name = Listed(target);
    const auto fail = [&](const std::string& why) {
        problems.Report("cannot open MIDI output \"" + name + "\": " + why);
        return OpenResult::Failed;
    };
    // The number may have passed to another client since the list was made.
    if (!SameNames(Lookup(target.client, target.port), target))
        return fail("the sequencer no longer has that port");
    const int own = OnHandle([](snd_seq_t* handle) {
        return snd_seq_create_simple_port(
            handle, kPortName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    });
    if (own < 0)
        return fail(std::string("the sequencer gave no port: ") + snd_strerror(own));
    const int subscribed = OnHandle([&](snd_seq_t* handle) {
        return snd_seq_connect_to(handle, own, target.client, target.port);
    });
    if (subscribed < 0) {
        OnHandle([&](snd_seq_t* handle) { return snd_seq_delete_simple_port(handle, own); });
        if (subscribed == -EBUSY) {
            problems.Report("cannot open MIDI output \"" + name + "\": another program holds it");
            return OpenResult::Busy;
        }
        return fail(std::string("the sequencer refused the subscription: ") +
                    snd_strerror(subscribed));
    }
    outPort.store(own);
    follower.Open(target);
    std::lock_guard guard(Lock());
    destination = target;
    PublishHeld(true, false, true);
    return OpenResult::Opened;
}

void AlsaSeqBackend::Core::CloseOutput()
{
    // Direct output has handed every message to the sequencer already.
    const int own = outPort.exchange(-1);
    if (own >= 0)
        OnHandle([&](snd_seq_t* handle) { return snd_seq_delete_simple_port(handle, own); });
    follower.Close();
    Publish(false, false);
}

// Follows the subscriptions of the output's port: a destination that left is subscribed to
// again once a port of its names is there; one the user unsubscribed stays so.
void AlsaSeqBackend::Core::Follow(const std::vector<Port>& listed)
{
    if (!follower.IsOpen())
        return;
    std::vector<Port> connections = Subscribers();
    // A client that starts again usually gets another number; its names are the same.
    follower.Follow(
        listed, connections, Clock::now(),
        [&](const Port& back) {
            if (OnHandle([&](snd_seq_t* handle) {
                    return snd_seq_connect_to(handle, outPort.load(), back.client, back.port);
                }) < 0)
                return false;
            connections.push_back(back);
            return true;
        },
        [&](const Port& gone) {
            problems.Report("the MIDI output \"" + Listed(gone) +
                            "\" has gone from the ALSA sequencer");
        },
        [&](const Port& back) {
            problems.Report("the MIDI output \"" + Listed(back) + "\" is back");
            std::lock_guard guard(Lock());
            destination = back;
        });
    const bool was = Reached();
    const bool reach = !connections.empty();
    if (reach != was)
        Publish(reach, reach);
}
