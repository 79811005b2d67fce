#include "midi/AlsaSeqBackend.h"

#include "midi/DestinationFollower.h"
#include "midi/SequencerClient.h"
#include "midi/SwitchCore.h"
#include "midi/TriggerRequest.h"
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
constexpr const char* kInputPortName = "Midi In";
constexpr const char* kFeedbackPortName = "Feedback Out";
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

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

// The output or input of \a port: shown as aconnect shows it, stable without the numbers,
// and addressed by its client and port.
MidiPort Value(const Port& port, PortDirection direction = PortDirection::Output)
{
    return {Listed(port), port.clientName + ":" + port.portName, direction, "ALSA",
            static_cast<std::uint64_t>(port.client) << 8 | static_cast<std::uint64_t>(port.port)};
}

std::vector<MidiPort> Values(const std::vector<Port>& ports, PortDirection direction)
{
    std::vector<MidiPort> values;
    for (const Port& port : ports)
        values.push_back(Value(port, direction));
    return values;
}

// The port of \a ports that \a chosen is, else the one its stable name finds; one known by
// its stable name alone, to be found by it once it is listed, when none is.
Port Resolve(const MidiPort& chosen, const std::vector<Port>& ports, PortDirection direction)
{
    const std::vector<MidiPort> values = Values(ports, direction);
    const auto same = std::find(values.begin(), values.end(), chosen);
    if (same != values.end())
        return ports[static_cast<std::size_t>(same - values.begin())];
    const int named = FindPort(values, chosen.stableName, -1);
    if (named >= 0)
        return ports[static_cast<std::size_t>(named)];
    const std::size_t colon = chosen.stableName.find(':');
    if (colon == std::string::npos)
        return {-1, -1, chosen.stableName, {}};
    return {-1, -1, chosen.stableName.substr(0, colon), chosen.stableName.substr(colon + 1)};
}

// The sequencer's \a event as the MIDI message it stands for: a controller, a note or a
// program change; nullopt for any other.
std::optional<ShortMessage> Message(const snd_seq_event_t& event)
{
    const auto byte = [](unsigned value) { return static_cast<std::uint8_t>(value & 0x7F); };
    const auto status = [](unsigned kind, unsigned channel) {
        return static_cast<std::uint8_t>(kind | (channel & 0x0F));
    };
    switch (event.type) {
    case SND_SEQ_EVENT_CONTROLLER:
        return ShortMessage{{status(0xB0, event.data.control.channel),
                             byte(event.data.control.param),
                             byte(static_cast<unsigned>(event.data.control.value))},
                            3};
    case SND_SEQ_EVENT_NOTEON:
    case SND_SEQ_EVENT_NOTEOFF:
        return ShortMessage{{status(event.type == SND_SEQ_EVENT_NOTEON ? 0x90 : 0x80,
                                    event.data.note.channel),
                             byte(event.data.note.note), byte(event.data.note.velocity)},
                            3};
    case SND_SEQ_EVENT_PGMCHANGE:
        return ShortMessage{{status(0xC0, event.data.control.channel),
                             byte(static_cast<unsigned>(event.data.control.value)), 0},
                            2};
    default:
        return std::nullopt;
    }
}

// \a message as the sequencer's event into \a event: made at once for the messages of the
// switch and its feedback (a controller, a note-on or a note-off), through \a encoder for any
// other. False when it is no whole message.
bool Encode(const MidiMessage& message, snd_midi_event_t* encoder, snd_seq_event_t& event)
{
    snd_seq_ev_clear(&event);
    const int channel = message[0] & 0x0F;
    switch (message[0] & 0xF0) {
    case 0xB0:
        snd_seq_ev_set_controller(&event, channel, message[1], message[2]);
        return true;
    case 0x90:
        snd_seq_ev_set_noteon(&event, channel, message[1], message[2]);
        return true;
    case 0x80:
        snd_seq_ev_set_noteoff(&event, channel, message[1], message[2]);
        return true;
    default:
        break;
    }
    if (!encoder)
        return false;
    snd_midi_event_reset_encode(encoder);
    return snd_midi_event_encode(encoder, message.data(), static_cast<long>(message.size()),
                                 &event) == static_cast<long>(message.size()) &&
           event.type != SND_SEQ_EVENT_NONE;
}

// A time of a sequencer's queue as the trigger's reader counts it.
TriggerReader::Time QueueTime(const snd_seq_real_time_t& time)
{
    return std::chrono::duration_cast<TriggerReader::Time>(std::chrono::seconds(time.tv_sec) +
                                                           std::chrono::nanoseconds(time.tv_nsec));
}

// A time of the steady clock as the trigger's reader counts it.
TriggerReader::Time ReaderTime(Clock::time_point at)
{
    return std::chrono::duration_cast<TriggerReader::Time>(at.time_since_epoch());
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
    // A port of the program's own that the back end's thread keeps subscribed to one port
    // of another client, following it by name: the input's, the feedback's.
    struct Link
    {
        int own = -1;
        // The port chosen for it, as it was given.
        std::optional<MidiPort> chosen;
        DestinationFollower<Port, PortTraits> follower;
        // Whether its port's leaving has been told, so that its return is told too.
        bool goneTold = false;
    };

    // Under lock: the port to have open, if wanted, the ports listed, and the open output's
    // destination.
    bool wanted = false;
    Port want;
    std::vector<Port> ports;
    Port destination;
    // Under lock: the ports to read from listed; the input and the feedback output chosen,
    // each with whether that is new; the trigger and its mode chosen, a learning asked for
    // and what it learned; the switch and who hears of its changes; a feedback asked for.
    std::vector<Port> sources;
    std::optional<MidiPort> inputWant;
    bool inputAsked = false;
    std::optional<MidiPort> feedbackWant;
    bool feedbackAsked = false;
    TriggerRequest trigger;
    std::shared_ptr<SwitchCore> switchWant;
    std::function<void(SwitchSide, bool)> changedWant;
    bool switchAsked = false;
    bool resendAsked = false;

    // Set by the back end's thread before the first list, then read by the window's.
    std::atomic<snd_seq_t*> seq{nullptr};
    // alsa-lib makes no handle safe for two threads at once: once the handle is shared, each
    // call on it, the sends of every thread and the back end's thread's calls alike, is made
    // under this lock, held for that one call alone.
    std::mutex handleLock;
    // Under handleLock: the encoder of every send, and whether the last send from the output
    // or from the feedback was refused.
    snd_midi_event_t* encoder = nullptr;
    bool outDropping = false;
    bool feedbackDropping = false;
    std::atomic<int> outPort{-1};
    // Whether the window's side has the output open, for sends from any thread.
    std::atomic<bool> sendable{false};
    // Where the back end's threads tell of problems.
    Problems& problems;
    // An eventfd that wakes the back end's thread.
    int wake = -1;

    // The back end's thread's own, and its number for any thread.
    int ownClient = -1;
    const std::shared_ptr<SequencerClient> self = std::make_shared<SequencerClient>(kClientName);
    bool announced = false;
    // The open output's destinations: where it is subscribed, those away; whether it can be
    // reached, as this thread last published it.
    DestinationFollower<Port, PortTraits> follower;
    bool outReach = false;
    // "Midi In" and where it is subscribed from; "Feedback Out" and where it sends, whether
    // that can be reached now and how often it came back.
    Link input;
    Link feedback;
    bool feedbackReach = false;
    unsigned feedbackReturns = 0;
    // The trigger's reader, when its debounce ends, the switch it works and who hears of it;
    // when the feedback goes out, and the presses it has seen.
    TriggerReader reader;
    std::optional<Clock::time_point> dueAt;
    // The queue that stamps the input's events, and whether it runs and stamps them.
    int queue = -1;
    bool stamping = false;
    std::shared_ptr<SwitchCore> switchCore;
    std::function<void(SwitchSide, bool)> changed;
    FeedbackTiming timing;
    std::uint64_t seenPresses = 0;

    explicit Core(Problems& outlet) : problems(outlet), wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        if (snd_midi_event_new(16, &encoder) < 0)
            encoder = nullptr;
    }
    ~Core()
    {
        self->id.store(-1);
        if (snd_seq_t* handle = seq.load())
            snd_seq_close(handle);
        if (wake >= 0)
            close(wake);
        if (encoder)
            snd_midi_event_free(encoder);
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
    void List(std::vector<Port>& outputs, std::vector<Port>& readable);
    Port Lookup(int client, int port, unsigned* caps = nullptr);
    std::vector<Port> Subscriptions(int own, snd_seq_query_subs_type_t type);
    int Output(const MidiMessage& message, int from, bool& dropping);
    void Handle(bool wantOpen, const Port& target);
    OpenResult OpenOutput(const Port& target);
    void CloseOutput();
    void Follow(const std::vector<Port>& listed);
    bool TakeRequests(const std::vector<Port>& listed, const std::vector<Port>& readable);
    void OpenLink(Link& link, const char* name, const Port& target, bool reads);
    void CloseLink(Link& link);
    void FollowInput(const std::vector<Port>& readable);
    void FollowFeedback(const std::vector<Port>& listed);
    TriggerReader::Time Now();
    TriggerReader::Time ArrivedAt(const snd_seq_event_t& event);
    void Read(const snd_seq_event_t& event);
    void Act(TriggerAction action, TriggerReader::Time at);
    void Feed();
};

AlsaSeqBackend::AlsaSeqBackend(Problems& problems)
    : AlsaSeqBackend(std::make_shared<Core>(problems))
{
    snd_lib_error_set_handler(&Quiet);
    StartWorker(core_, problems, "the ALSA sequencer's");
}

AlsaSeqBackend::AlsaSeqBackend(std::shared_ptr<Core> core)
    : WorkerBackend(core), core_(std::move(core))
{
}

AlsaSeqBackend::~AlsaSeqBackend()
{
    Close();
    std::unique_lock lock(core_->Lock());
    core_->Stop(lock, kAnswer);
}

std::vector<MidiPort> AlsaSeqBackend::Outputs()
{
    std::unique_lock lock(core_->Lock());
    core_->AwaitList(lock, kAnswer);
    return Values(core_->ports, PortDirection::Output);
}

OpenResult AlsaSeqBackend::Open(const MidiPort& port)
{
    Close();
    const std::string name = port.name;
    if (!core_->encoder) {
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
    const OpenResult result = AskToOpen(
        lock, [this] { core_->wanted = false; }, core_->problems,
        "cannot open MIDI output \"" + name + "\": the ALSA sequencer does not answer");
    core_->sendable.store(open_);
    return result;
}

void AlsaSeqBackend::Send(const MidiMessage& message)
{
    const int outPort = core_->outPort.load();
    if (!core_->sendable.load() || outPort < 0)
        return;
    core_->Output(message, outPort, core_->outDropping);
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
    core_->sendable.store(false);
    std::unique_lock lock(core_->Lock());
    core_->wanted = false;
    core_->Ask(lock, kAnswer);
}

std::vector<MidiPort> AlsaSeqBackend::Inputs()
{
    std::unique_lock lock(core_->Lock());
    core_->AwaitList(lock, kAnswer);
    return Values(core_->sources, PortDirection::Input);
}

void AlsaSeqBackend::OpenInput(const std::optional<MidiPort>& port)
{
    std::lock_guard lock(core_->Lock());
    core_->inputWant = port;
    core_->inputAsked = true;
    core_->Wake();
}

void AlsaSeqBackend::ChooseTrigger(const std::optional<Trigger>& trigger, TriggerMode mode)
{
    std::lock_guard lock(core_->Lock());
    core_->trigger.Choose(trigger, mode);
    core_->Wake();
}

void AlsaSeqBackend::Learn()
{
    std::lock_guard lock(core_->Lock());
    core_->trigger.Learn();
    core_->Wake();
}

std::optional<Trigger> AlsaSeqBackend::Learned()
{
    std::lock_guard lock(core_->Lock());
    return core_->trigger.Learned();
}

void AlsaSeqBackend::SetSwitch(std::shared_ptr<SwitchCore> core,
                               std::function<void(SwitchSide, bool)> changed)
{
    std::lock_guard lock(core_->Lock());
    core_->switchWant = std::move(core);
    core_->changedWant = std::move(changed);
    core_->switchAsked = true;
    core_->Wake();
}

void AlsaSeqBackend::OpenFeedback(const std::optional<MidiPort>& port)
{
    feedbackChosen_ = port.has_value();
    std::lock_guard lock(core_->Lock());
    core_->feedbackWant = port;
    core_->feedbackAsked = true;
    core_->Wake();
}

void AlsaSeqBackend::SwitchPressed()
{
    // Without a feedback output a press has nothing for the back end's thread to do.
    if (feedbackChosen_)
        core_->Wake();
}

void AlsaSeqBackend::ResendFeedback()
{
    std::lock_guard lock(core_->Lock());
    core_->resendAsked = true;
    core_->Wake();
}

std::shared_ptr<const SequencerClient> AlsaSeqBackend::Client() const
{
    return core_->self;
}

bool AlsaSeqBackend::Core::Connect()
{
    snd_seq_t* handle = nullptr;
    // Duplex, so that the client can also take the sequencer's announcements.
    if (snd_seq_open(&handle, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        return false;
    snd_seq_set_client_name(handle, kClientName);
    ownClient = snd_seq_client_id(handle);
    self->id.store(ownClient);
    // Where the sequencer tells of clients and ports that come and go; no one else's to use.
    const int announcements = snd_seq_create_simple_port(
        handle, "Announcements", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
        SND_SEQ_PORT_TYPE_APPLICATION);
    announced =
        announcements >= 0 && snd_seq_connect_from(handle, announcements, SND_SEQ_CLIENT_SYSTEM,
                                                   SND_SEQ_PORT_SYSTEM_ANNOUNCE) == 0;
    queue = snd_seq_alloc_named_queue(handle, kClientName);
    seq.store(handle);
    return true;
}

// The back end's thread: owns the handle, does what the window's thread asks of it and reads
// the input.
void AlsaSeqBackend::Core::Run()
{
    pthread_setname_np(pthread_self(), "trelvo-alsa");
    const bool connected = wake >= 0 && Connect();
    std::vector<Port> listed;
    std::vector<Port> readable;
    if (connected)
        List(listed, readable);
    {
        std::lock_guard guard(Lock());
        ports = listed;
        sources = readable;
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
    auto nextLook = Clock::now() + std::chrono::milliseconds(kLookEveryMs);
    for (;;) {
        const bool inDoubt =
            follower.InDoubt() || input.follower.InDoubt() || feedback.follower.InDoubt();
        int timeout = inDoubt ? 20 : -1;
        if (following && !announced) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(nextLook - Clock::now());
            const int look = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
            timeout = timeout < 0 ? look : std::min(timeout, look);
        }
        if (dueAt) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*dueAt - Clock::now());
            const int due = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
            timeout = timeout < 0 ? due : std::min(timeout, due);
        }
        // Without an eventfd nothing wakes the thread: it looks for requests now and then.
        const int ready = poll(fds.data(), fds.size(), wake >= 0 ? timeout : 50);
        if (ready < 0 && errno != EINTR) {
            problems.Report(std::string("stopped following the ALSA sequencer's outputs: ") +
                            std::strerror(errno) + "; an output that leaves stays gone");
            break;
        }
        // Requests come with a wake; an input's event alone costs no more than its reading.
        const bool woken = wake < 0 || ready < 0 || (fds[0].revents & POLLIN);
        if (wake >= 0 && woken) {
            std::uint64_t count;
            static_cast<void>(read(wake, &count, sizeof count));
        }
        bool look = inDoubt;
        if (following && !announced && Clock::now() >= nextLook) {
            look = true;
            nextLook = Clock::now() + std::chrono::milliseconds(kLookEveryMs);
        }
        for (std::size_t i = 1; following && i < fds.size(); ++i) {
            if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                problems.Report("stopped following the ALSA sequencer's outputs: the sequencer "
                                "closed the client; an output that leaves stays gone");
                following = false;
                fds.resize(1);
            }
        }
        if (following) {
            snd_seq_event_t event;
            const auto take = [&](snd_seq_t* handle) {
                snd_seq_event_t* got = nullptr;
                const int left = snd_seq_event_input(handle, &got);
                if (left >= 0 && got)
                    event = *got;
                return left;
            };
            int got;
            // -ENOSPC: events overflowed the input buffer and some were lost.
            while ((got = OnHandle(take)) >= 0 || got == -ENOSPC) {
                if (got >= 0 && input.own >= 0 && event.dest.port == input.own)
                    Read(event);
                else
                    look = true;
            }
        }
        if (dueAt && Clock::now() >= *dueAt) {
            dueAt.reset();
            const TriggerReader::Time at = Now();
            Act(reader.Due(at), at);
        }
        bool wantOpen = false;
        Port target;
        std::uint64_t request = 0;
        if (woken) {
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
        if (woken && connected && TakeRequests(listed, readable))
            look = true;
        if (look && connected) {
            List(listed, readable);
            {
                std::lock_guard guard(Lock());
                ports = listed;
                sources = readable;
            }
            Follow(listed);
            FollowInput(readable);
            FollowFeedback(listed);
            Tell();
        }
        Feed();
    }
    CloseLink(input);
    CloseLink(feedback);
    if (follower.IsOpen())
        CloseOutput();
    Finish();
}

// The outputs, ports that take writes and subscriptions, into \a outputs, and the ports that
// can be read and subscribed to into \a readable; the program's own and the system's left out.
void AlsaSeqBackend::Core::List(std::vector<Port>& outputs, std::vector<Port>& readable)
{
    outputs.clear();
    readable.clear();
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
            if (caps & SND_SEQ_PORT_CAP_NO_EXPORT)
                continue;
            const Port found{number, snd_seq_port_info_get_port(port),
                             snd_seq_client_info_get_name(client),
                             snd_seq_port_info_get_name(port)};
            if ((caps & kWritable) == kWritable)
                outputs.push_back(found);
            if ((caps & kReadable) == kReadable)
                readable.push_back(found);
        }
    }
}

// The port at \a client and \a port, with its capabilities in \a caps; none when there is
// no such port.
Port AlsaSeqBackend::Core::Lookup(int client, int port, unsigned* caps)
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
    if (caps)
        *caps = snd_seq_port_info_get_capability(portInfo);
    return {client, port, snd_seq_client_info_get_name(clientInfo),
            snd_seq_port_info_get_name(portInfo)};
}

// The ports that the program's port \a own is subscribed to now (SND_SEQ_QUERY_SUBS_READ: it
// sends to them), or that are subscribed to it (SND_SEQ_QUERY_SUBS_WRITE: they send to it).
// A port hidden from patchbays is another program's own, no destination or source of the
// user's: a2jmidid subscribes to every port there is from one such port.
std::vector<Port> AlsaSeqBackend::Core::Subscriptions(int own, snd_seq_query_subs_type_t type)
{
    std::vector<Port> found;
    snd_seq_query_subscribe_t* query;
    snd_seq_query_subscribe_alloca(&query);
    const snd_seq_addr_t root{static_cast<unsigned char>(ownClient),
                              static_cast<unsigned char>(own)};
    snd_seq_query_subscribe_set_root(query, &root);
    snd_seq_query_subscribe_set_type(query, type);
    snd_seq_query_subscribe_set_index(query, 0);
    while (OnHandle([&](snd_seq_t* handle) {
               return snd_seq_query_port_subscribers(handle, query);
           }) >= 0) {
        const snd_seq_addr_t* to = snd_seq_query_subscribe_get_addr(query);
        unsigned caps = 0;
        const Port port = Lookup(to->client, to->port, &caps);
        if (port.client >= 0 && !(caps & SND_SEQ_PORT_CAP_NO_EXPORT))
            found.push_back(port);
        snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
    }
    return found;
}

// Sends \a message from the program's port \a from to what it is subscribed to, by direct
// output; \a dropping, under handleLock, says whether the last send from it was refused.
// What the sequencer answered.
int AlsaSeqBackend::Core::Output(const MidiMessage& message, int from, bool& dropping)
{
    int sent;
    bool tell;
    {
        std::lock_guard guard(handleLock);
        snd_seq_t* handle = seq.load();
        if (!handle)
            return -ENODEV;
        snd_seq_event_t event;
        if (!Encode(message, encoder, event))
            return -EINVAL;
        snd_seq_ev_set_source(&event, from);
        snd_seq_ev_set_subs(&event);
        snd_seq_ev_set_direct(&event);
        sent = snd_seq_event_output_direct(handle, &event);
        // Said once for each run of messages the sequencer does not take. With no subscriber
        // there is nobody to take it, and nothing to say.
        tell = sent < 0 && sent != -ENOENT && !dropping;
        dropping = sent < 0;
    }
    if (tell)
        problems.Report(std::string("the ALSA sequencer took no message: ") + snd_strerror(sent) +
                        "; messages are dropped until it does");
    return sent;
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
            handle, kPortName, kReadable,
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
    {
        std::lock_guard guard(handleLock);
        outDropping = false;
    }
    outPort.store(own);
    follower.Open(target);
    outReach = true;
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
    outReach = false;
    Publish(false, false);
}

// Follows the subscriptions of the output's port: a destination that left is subscribed to
// again once a port of its names is there; one the user unsubscribed stays so.
void AlsaSeqBackend::Core::Follow(const std::vector<Port>& listed)
{
    if (!follower.IsOpen())
        return;
    std::vector<Port> connections = Subscriptions(outPort.load(), SND_SEQ_QUERY_SUBS_READ);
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
    const bool reach = !connections.empty();
    if (reach != outReach)
        Publish(reach, reach);
    outReach = reach;
}

// Takes what the window's thread asked for besides the output: the switch, the trigger, a
// learning, the input, the feedback output and a feedback again. \a listed and \a readable
// are the outputs and the inputs as last listed. Whether a port was opened or closed.
bool AlsaSeqBackend::Core::TakeRequests(const std::vector<Port>& listed,
                                        const std::vector<Port>& readable)
{
    std::optional<std::optional<MidiPort>> newInput, newFeedback;
    TriggerRequest::Asked asked;
    bool resend, newSwitch;
    {
        std::lock_guard guard(Lock());
        if (std::exchange(inputAsked, false))
            newInput = inputWant;
        if (std::exchange(feedbackAsked, false))
            newFeedback = feedbackWant;
        asked = trigger.Take();
        resend = std::exchange(resendAsked, false);
        newSwitch = std::exchange(switchAsked, false);
        if (newSwitch) {
            switchCore = switchWant;
            changed = changedWant;
        }
    }
    if (newSwitch && switchCore)
        seenPresses = switchCore->Presses();
    // A new trigger, or a new switch, sends its feedback anew.
    const bool newTrigger = asked.ApplyTo(reader);
    if (newTrigger)
        dueAt.reset();
    if (newTrigger || newSwitch || resend)
        timing.Reset();
    // The port chosen again keeps its port and the subscriptions the patchbay made to it.
    const auto again = [](const Link& link, const std::optional<MidiPort>& port) {
        return link.own >= 0 && port && port == link.chosen;
    };
    if (newInput && again(input, *newInput))
        newInput.reset();
    if (newFeedback && again(feedback, *newFeedback))
        newFeedback.reset();
    if (newInput) {
        CloseLink(input);
        if (*newInput) {
            OpenLink(input, kInputPortName, Resolve(**newInput, readable, PortDirection::Input),
                     true);
            input.chosen = *newInput;
        }
    }
    if (newFeedback) {
        CloseLink(feedback);
        feedbackReach = false;
        feedbackReturns = 0;
        timing.Reset();
        if (*newFeedback) {
            OpenLink(feedback, kFeedbackPortName,
                     Resolve(**newFeedback, listed, PortDirection::Output), false);
            feedback.chosen = *newFeedback;
        }
    }
    return newInput || newFeedback;
}

// Creates the program's port \a name for \a link and subscribes it to \a target: from it
// when the port \a reads, else to it. A target not there now is subscribed once it is listed.
void AlsaSeqBackend::Core::OpenLink(Link& link, const char* name, const Port& target, bool reads)
{
    const std::string what = reads ? "MIDI input" : "MIDI feedback output";
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, name);
    snd_seq_port_info_set_capability(info, reads ? kWritable : kReadable);
    snd_seq_port_info_set_type(info,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    // The input's events are stamped with the real time of a queue that runs while it is there.
    const bool stamped = reads && queue >= 0;
    if (stamped) {
        snd_seq_port_info_set_timestamping(info, 1);
        snd_seq_port_info_set_timestamp_real(info, 1);
        snd_seq_port_info_set_timestamp_queue(info, queue);
    }
    const int created =
        OnHandle([&](snd_seq_t* handle) { return snd_seq_create_port(handle, info); });
    const int own = created < 0 ? created : snd_seq_port_info_get_port(info);
    if (stamped && own >= 0)
        stamping = OnHandle([&](snd_seq_t* handle) {
                       return snd_seq_start_queue(handle, queue, nullptr) >= 0 &&
                              snd_seq_drain_output(handle) >= 0;
                   });
    if (own < 0) {
        problems.Report("cannot open " + what + " \"" + PortTraits::Name(target) +
                        "\": the sequencer gave no port: " + snd_strerror(own));
        return;
    }
    link.own = own;
    link.goneTold = false;
    link.follower.Open(target);
    const int subscribed = target.client < 0 ? -ENOENT : OnHandle([&](snd_seq_t* handle) {
        return reads ? snd_seq_connect_from(handle, own, target.client, target.port)
                     : snd_seq_connect_to(handle, own, target.client, target.port);
    });
    if (subscribed < 0)
        link.follower.LoseAll();
}

void AlsaSeqBackend::Core::CloseLink(Link& link)
{
    if (link.own >= 0) {
        const int own = std::exchange(link.own, -1);
        OnHandle([&](snd_seq_t* handle) { return snd_seq_delete_simple_port(handle, own); });
    }
    if (&link == &input && stamping) {
        stamping = false;
        OnHandle([&](snd_seq_t* handle) {
            return snd_seq_stop_queue(handle, queue, nullptr) >= 0 &&
                   snd_seq_drain_output(handle) >= 0;
        });
    }
    link.chosen.reset();
    link.follower.Close();
}

// Follows where "Midi In" is subscribed from, \a readable the inputs there now: a source
// that leaves and comes back is subscribed to again, a subscription the user removed stays
// removed, and one from the program's own ports is taken away.
void AlsaSeqBackend::Core::FollowInput(const std::vector<Port>& readable)
{
    if (input.own < 0 || !input.follower.IsOpen())
        return;
    std::vector<Port> connections;
    for (const Port& from : Subscriptions(input.own, SND_SEQ_QUERY_SUBS_WRITE)) {
        if (from.client == ownClient)
            OnHandle([&](snd_seq_t* handle) {
                return snd_seq_disconnect_from(handle, input.own, from.client, from.port);
            });
        else
            connections.push_back(from);
    }
    input.follower.Follow(
        readable, connections, Clock::now(),
        [&](const Port& back) {
            return OnHandle([&](snd_seq_t* handle) {
                       return snd_seq_connect_from(handle, input.own, back.client, back.port);
                   }) >= 0;
        },
        [&](const Port& gone) {
            problems.Report("the MIDI input \"" + Listed(gone) +
                            "\" has gone from the ALSA sequencer");
            input.goneTold = true;
        },
        [&](const Port& back) {
            if (std::exchange(input.goneTold, false))
                problems.Report("the MIDI input \"" + Listed(back) + "\" is back");
        });
}

// Follows where "Feedback Out" sends, as the output's port is followed: the feedback goes out
// when it is first reachable and at every return.
void AlsaSeqBackend::Core::FollowFeedback(const std::vector<Port>& listed)
{
    if (feedback.own < 0 || !feedback.follower.IsOpen())
        return;
    std::vector<Port> connections = Subscriptions(feedback.own, SND_SEQ_QUERY_SUBS_READ);
    feedback.follower.Follow(
        listed, connections, Clock::now(),
        [&](const Port& back) {
            if (OnHandle([&](snd_seq_t* handle) {
                    return snd_seq_connect_to(handle, feedback.own, back.client, back.port);
                }) < 0)
                return false;
            connections.push_back(back);
            return true;
        },
        [&](const Port& gone) {
            problems.Report("the MIDI feedback output \"" + Listed(gone) +
                            "\" has gone from the ALSA sequencer");
            feedback.goneTold = true;
        },
        [&](const Port& back) {
            if (std::exchange(feedback.goneTold, false))
                problems.Report("the MIDI feedback output \"" + Listed(back) + "\" is back");
        });
    const bool reach = !connections.empty();
    if (reach && !feedbackReach)
        ++feedbackReturns;
    feedbackReach = reach;
}

// Reads \a event, which reached the input's port: the trigger's message works the switch,
// unless it came from the program's own client.
void AlsaSeqBackend::Core::Read(const snd_seq_event_t& event)
{
    if (event.source.client == ownClient)
        return;
    const std::optional<ShortMessage> message = Message(event);
    if (!message)
        return;
    const TriggerReader::Time arrived = ArrivedAt(event);
    const TriggerAction action = reader.Take(*message, arrived);
    // In "Follows the value" a state read inside the debounce is set at its end.
    if (reader.Current() && reader.Mode() == TriggerMode::FollowsTheValue)
        dueAt = Clock::now() + TriggerReader::kDebounce + std::chrono::milliseconds(1);
    Act(action, arrived);
}

// Carries out \a action of the trigger: what was learned is kept for Learned; a change of
// the switch goes out at once to the open output and to the feedback, then is told.
void AlsaSeqBackend::Core::Act(TriggerAction action, TriggerReader::Time at)
{
    if (action == TriggerAction::Learned) {
        std::lock_guard guard(Lock());
        trigger.SetLearned(reader.Current());
        timing.Reset();
        return;
    }
    if (!switchCore)
        return;
    const std::optional<SwitchSide> side = switchCore->Apply(action);
    if (!side)
        return;
    bool sent = false;
    const int own = outPort.load();
    if (follower.IsOpen() && own >= 0 && outReach) {
        sent = true;
        if (const std::optional<MidiMessage> bytes = switchCore->Bytes(*side)) {
            Output(*bytes, own, outDropping);
            reader.Sent(*bytes, at);
        }
    }
    Feed();
    if (changed)
        changed(*side, sent);
}

// Sends the feedback when it is due: at every press or change of the switch, when its output
// is first reachable, at every return of it, and when asked again.
void AlsaSeqBackend::Core::Feed()
{
    if (!switchCore || feedback.own < 0)
        return;
    const std::uint64_t presses = switchCore->Presses();
    if (presses != seenPresses) {
        seenPresses = presses;
        timing.Reset();
    }
    const SwitchSide side = switchCore->Side();
    if (!timing.Due(side, feedbackReach, feedbackReturns))
        return;
    if (const std::optional<MidiMessage> bytes = reader.Feedback(side, Now()))
        Output(*bytes, feedback.own, feedbackDropping);
}

// Now, on the clock of the input's times: the real time of the queue that stamps the input's
// events while it runs, else the steady clock.
TriggerReader::Time AlsaSeqBackend::Core::Now()
{
    if (stamping) {
        snd_seq_queue_status_t* status;
        snd_seq_queue_status_alloca(&status);
        if (OnHandle([&](snd_seq_t* handle) {
                return snd_seq_get_queue_status(handle, queue, status);
            }) >= 0)
            return QueueTime(*snd_seq_queue_status_get_real_time(status));
    }
    return ReaderTime(Clock::now());
}

// When \a event reached the input's port: the sequencer's stamp, taken as it arrived however
// late the thread reads it, so that two presses read at once are not taken for a bounce.
TriggerReader::Time AlsaSeqBackend::Core::ArrivedAt(const snd_seq_event_t& event)
{
    if (stamping && (event.flags & SND_SEQ_TIME_STAMP_MASK) == SND_SEQ_TIME_STAMP_REAL)
        return QueueTime(event.time.time);
    return Now();
}
