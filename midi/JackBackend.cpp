#include "midi/JackBackend.h"

#include "midi/DestinationFollower.h"
#include "midi/JackTriggerInput.h"
#include "midi/PortName.h"
#include "midi/SequencerClient.h"
#include "midi/SwitchCore.h"
#include "midi/WorkerLink.h"
#include "session/Problems.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/ringbuffer.h>

#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kClientName = "Trelvo";
constexpr const char* kPortName = "Midi Out";
constexpr const char* kInputPortName = "Midi In";
constexpr const char* kFeedbackPortName = "Feedback Out";
// Room for the input's changes of the switch between JACK's process thread and the back end's.
constexpr std::size_t kActionBytes = 4096;
// A change in that ring, one byte: POST, and whether its message went out in its cycle.
constexpr char kChangedToPost = 1;
constexpr char kChangeSent = 2;
// How often the back end's thread looks for those changes while an input is chosen.
constexpr auto kHearChanges = std::chrono::milliseconds(8);
// The live epoch while the output cannot be reached.
constexpr std::uint32_t kNotLive = UINT32_MAX;
// Each message takes one entry: its three bytes, the switch's presses when it was handed over
// (their lowest byte), and the epoch it was handed over in.
struct Entry
{
    std::uint8_t bytes[3];
    std::uint8_t presses;
    std::uint32_t epoch;
};
constexpr std::size_t kEntry = sizeof(Entry);
// Room for 32,767 messages between the window's thread and JACK's (a ring holds one byte less
// than its size).
constexpr std::size_t kRingBytes = 256 * 1024;
// How long the closing of an output waits, at most, for a cycle under way to end.
constexpr auto kCycleEnds = std::chrono::milliseconds(100);
// How much of its stack JACK's process thread has in memory and locked before its first
// cycle.
constexpr std::size_t kProcessStack = 64 * 1024;
// The most messages one cycle carries; the rest wait for the next. PipeWire's JACK takes
// about a thousand in a cycle and, past its buffer, loses the whole cycle's and those of
// later cycles too, with no error from jack_midi_event_write.
constexpr int kMostPerCycle = 256;
// How long messages after a new connection wait for the server to carry it, at most; and at
// least, once it has told of it, besides three cycles: a server that catches up after a stop
// runs its cycles back to back.
constexpr auto kLinkSettles = std::chrono::milliseconds(1000);
constexpr auto kLinkCarries = std::chrono::milliseconds(150);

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

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The output of JACK's port \a name: its full name, shown and stable alike.
MidiPort Port(const std::string& name)
{
    return {name, name, PortDirection::Output, "JACK", 0};
}

// The input of JACK's port \a name, which sends to the program.
MidiPort Source(const std::string& name)
{
    return {name, name, PortDirection::Input, "JACK", 0};
}

// A new connection's wait until the server carries it (PipeWire a cycle or two after it tells
// of it): the back end's thread's own, but for told, which JACK's threads set.
struct LinkHold
{
    std::atomic<bool> told{false};
    bool settling = false;
    Clock::time_point since;
    Clock::time_point toldAt;
    std::uint64_t toldCycles = 0;

    void Begin(Clock::time_point now)
    {
        settling = true;
        since = now;
        toldAt = {};
    }
};

// JACK's ports, by their full names, as the follower of the output's destinations sees them.
struct PortTraits
{
    static bool Same(const std::string& a, const std::string& b) { return a == b; }
    static const std::string& Name(const std::string& port) { return port; }
};

} // namespace

struct JackBackend::Core final : WorkerLink
{
    // Under lock: the port to have open (empty for none), the ports listed, and the open
    // output's destination.
    std::string want;
    std::vector<std::string> ports;
    std::string destination;
    // The output to open ahead, while that is still to be done, and whether one opened
    // ahead is to be given up.
    std::string ahead;
    bool dropAhead = false;

    // Under lock: the input's source to read (empty for none) and whether that is new, the
    // sources listed, the feedback's port (empty for none) and whether that is new, who hears
    // the input's changes of the switch, and every switch set, kept while the process thread
    // may still read one.
    std::string inputWant;
    bool inputAsked = false;
    std::vector<std::string> sources;
    std::string feedbackWant;
    bool feedbackAsked = false;
    std::function<void(SwitchSide, bool)> changed;
    std::vector<std::shared_ptr<SwitchCore>> switches;

    // Where the back end's thread tells of problems.
    Problems& problems;
    // The program's client of ALSA's sequencer, when there is one beside.
    std::shared_ptr<const SequencerClient> sequencer;

    // Wakes the back end's thread; safe anywhere, JACK's callbacks included.
    sem_t wake;

    // Set by JACK's threads, read by the back end's.
    std::atomic<bool> shutdown{false};
    char shutdownReason[256] = {};
    std::atomic<bool> graphChanged{false};
    // Whether the server has told of a connection of the output's port since the last
    // connect; it carries data only from then on (PipeWire a cycle or two later still).
    LinkHold outputHold;
    std::atomic<jack_client_t*> told{nullptr};

    // Shared with the process thread, its only reader. Each client has a ring of its own,
    // made before it starts and freed after it is closed: what a server that stopped left
    // in it goes with it. The window's thread writes under ringLock, which the back end's
    // thread takes only to hand it a new ring or take the old one away.
    std::mutex ringLock;
    std::atomic<jack_ringbuffer_t*> ring{nullptr};
    bool dropping = false; // under ringLock: the last message found the ring full
    std::atomic<jack_port_t*> port{nullptr};
    // Messages of another epoch than this one are dropped: it changes when the output stops
    // or starts being reachable, and when the client opens again.
    std::atomic<std::uint32_t> epoch{0};
    std::atomic<bool> inCycle{false};
    std::atomic<std::uint64_t> cycles{0};
    // Messages wait until this cycle, which carries a new connection.
    std::atomic<std::uint64_t> firstCycle{0};
    std::atomic<std::uint64_t> lastWriteCycle{0};
    // The epoch in which the output can be reached, kNotLive while it cannot: the process
    // thread writes an input's change to it only then.
    std::atomic<std::uint32_t> liveEpoch{kNotLive};
    // The input's port, the trigger read from it, and the changes it made, which the process
    // thread writes and the back end's thread reads.
    std::atomic<jack_port_t*> inPort{nullptr};
    JackTriggerInput trigger;
    jack_ringbuffer_t* actions = nullptr;
    // The switch the input works, and the feedback: its port, whether it can be reached (its
    // connection carries), how often it came back, and requests to send it again or anew.
    std::atomic<SwitchCore*> switchCore{nullptr};
    std::atomic<jack_port_t*> feedbackPort{nullptr};
    std::atomic<bool> feedbackLive{false};
    std::atomic<unsigned> feedbackReturns{0};
    std::atomic<unsigned> feedbackAsks{0};
    std::atomic<unsigned> feedbackResets{0};

    // The process thread's own: when the feedback goes out, and what it has seen of the
    // switch and of the requests.
    FeedbackTiming timing;
    std::uint64_t pressesSeen = 0;
    // The presses after the last change of the input's that went out.
    std::uint64_t inputWritten = 0;
    unsigned asksSeen = 0;
    unsigned resetsSeen = 0;

    // The back end's thread's own.
    bool openedAhead = false; // the output is open ahead, and no Open has taken it yet
    jack_client_t* client = nullptr;
    std::string clientName;
    bool active = false;
    // The open output's destinations: where it is connected, those away.
    DestinationFollower<std::string, PortTraits> follower;
    // The input's source, and where the input's port is connected from.
    std::string inputSource;
    DestinationFollower<std::string, PortTraits> inputFollower;
    std::vector<std::string> inputLinks;
    // The feedback's port to, and where it sends.
    std::string feedbackTarget;
    DestinationFollower<std::string, PortTraits> feedbackFollower;
    LinkHold feedbackHold;
    bool feedbackReached = false;
    bool lossReported = false;
    std::uint64_t seenCycles = 0;
    Clock::time_point seenAt;
    Clock::time_point lastTry;

    explicit Core(Problems& outlet)
        : problems(outlet), actions(jack_ringbuffer_create(kActionBytes))
    {
        ::sem_init(&wake, 0, 0);
        if (actions)
            jack_ringbuffer_mlock(actions);
    }
    ~Core()
    {
        if (actions)
            jack_ringbuffer_free(actions);
        ::sem_destroy(&wake);
    }

    void Wake() override { ::sem_post(&wake); }
    void Run();
    bool OpenClient();
    void OpenAhead();
    void CloseClient();
    void LoseServer(const std::string& why);
    std::vector<std::string> ListPorts(unsigned long direction = JackPortIsInput);
    bool Own(const std::string& port) const;
    void OpenInputPort(bool again);
    void CloseInput();
    void FollowInput(const std::vector<std::string>& listed);
    // The port named in \a want, when \a asked tells of a new choice other than \a now.
    std::optional<std::string> NewChoice(const std::string& want, bool& asked,
                                         const std::string& now);
    void OpenFeedbackPort(bool again);
    void CloseFeedback();
    void FollowFeedback(const std::vector<std::string>& listed, Clock::time_point now);
    void DeliverChanges();
    // Waits for a wake, \a longest at most, telling meanwhile of the input's changes.
    void AwaitWake(std::chrono::milliseconds longest);
    // Hands \a message to the process thread for the output, in this epoch.
    void Enqueue(const MidiMessage& message);
    void Listen(jack_port_t* in, jack_port_t* feedback, void* out, bool outLive,
                std::uint64_t cycle, jack_nframes_t frames) noexcept;
    // Where \a own sends, among \a listed; a connection to one of the program's own ports is
    // taken away.
    std::vector<std::string> ConnectionsOf(jack_port_t* own,
                                           const std::vector<std::string>& listed);
    // Connects \a own to \a back again, which left and came back; what \a hold holds waits
    // for the server to carry it.
    bool ConnectAgain(jack_port_t* own, const std::string& back, LinkHold& hold,
                      Clock::time_point now);
    void Handle(const std::string& target);
    OpenResult OpenOutput(const std::string& target);
    void CloseOutput();
    // Waits, a bounded time, until no cycle that may have seen the port before it was taken
    // away is under way.
    void AwaitCycleEnd();
    void Drain();
    void Follow(bool listChanged);
    // Publishes the reach, in a new epoch.
    void Reach(bool now, bool back);
    void StopHolding(std::uint64_t after);
    void Settle(Clock::time_point now);
    // Whether the new connection of \a hold, \a shown in the graph, carries data by now.
    bool Settled(LinkHold& hold, bool shown, Clock::time_point now);

    static void ThreadStarts(void* self);
    static int Process(jack_nframes_t frames, void* self);
    static void Shutdown(jack_status_t code, const char* reason, void* self);
    static void PortRegistration(jack_port_id_t, int, void* self);
    static void PortConnection(jack_port_id_t, jack_port_id_t, int, void* self);
};

JackBackend::JackBackend(Problems& problems, std::shared_ptr<const SequencerClient> sequencer)
    : JackBackend(std::make_shared<Core>(problems))
{
    core_->sequencer = std::move(sequencer);
    jack_set_error_function(&Quiet);
    jack_set_info_function(&Quiet);
    // The client opens and starts while the program builds its windows.
    StartWorker(core_, problems, "JACK's");
}

JackBackend::JackBackend(std::shared_ptr<Core> core) : WorkerBackend(core), core_(std::move(core))
{
}

JackBackend::~JackBackend()
{
    std::unique_lock lock(core_->Lock());
    core_->want.clear();
    // A thread that does not end in time is left behind with the client it could not close;
    // it keeps what it uses alive itself.
    if (!core_->Stop(lock, kLetGo))
        core_->problems.Report("the JACK server does not answer; Trelvo's client is left to it");
}

std::vector<MidiPort> JackBackend::Outputs()
{
    std::unique_lock lock(core_->Lock());
    // An open ahead would come after this list, as no open today could.
    if (!core_->AwaitList(lock, kFirstList))
        core_->ahead.clear();
    std::vector<MidiPort> outputs;
    for (const std::string& name : core_->ports)
        outputs.push_back(Port(name));
    return outputs;
}

void JackBackend::Prepare(const std::string& stableName)
{
    std::unique_lock lock(core_->Lock());
    if (stableName.empty()) {
        core_->ahead.clear();
        core_->dropAhead = true;
        core_->Wake();
    } else if (!core_->HasListed(lock)) {
        core_->ahead = stableName;
    }
}

OpenResult JackBackend::Open(const MidiPort& port)
{
    Close();
    const std::string target = port.name;
    if (target.empty())
        return OpenResult::Failed;
    std::unique_lock lock(core_->Lock());
    core_->want = target;
    // Given up, the back end's thread closes whatever it opens for it.
    return AskToOpen(
        lock, [this] { core_->want.clear(); }, core_->problems,
        "cannot open MIDI output " + Quoted(target) + ": the JACK server does not answer");
}

void JackBackend::Send(const MidiMessage& message)
{
    if (open_)
        core_->Enqueue(message);
}

void JackBackend::Core::Enqueue(const MidiMessage& message)
{
    const SwitchCore* core = switchCore.load();
    const auto presses = static_cast<std::uint8_t>(core ? core->Presses() : 0);
    const Entry entry{{message[0], message[1], message[2]}, presses, epoch.load()};
    std::lock_guard guard(ringLock);
    jack_ringbuffer_t* to = ring.load();
    // No client: the server has gone, and the message with it, as the output is unreachable.
    if (!to)
        return;
    if (jack_ringbuffer_write_space(to) >= kEntry) {
        jack_ringbuffer_write(to, reinterpret_cast<const char*>(&entry), kEntry);
        dropping = false;
    } else if (!std::exchange(dropping, true)) {
        // JACK has run no cycle for long; said once for each run of messages dropped.
        problems.Report("JACK has run no cycle for a while and its buffer is full; "
                        "messages are dropped until it runs again");
    }
}

std::optional<MidiPort> JackBackend::Destination()
{
    std::lock_guard lock(core_->Lock());
    if (!open_ || !Contains(core_->ports, core_->destination))
        return std::nullopt;
    return Port(core_->destination);
}

void JackBackend::Close()
{
    if (!open_)
        return;
    open_ = false;
    std::unique_lock lock(core_->Lock());
    core_->want.clear();
    // Everything handed over reaches JACK first, unless the server does not answer.
    core_->Ask(lock, kAnswer);
}

std::vector<MidiPort> JackBackend::Inputs()
{
    std::unique_lock lock(core_->Lock());
    core_->AwaitList(lock, kFirstList);
    std::vector<MidiPort> inputs;
    for (const std::string& name : core_->sources)
        inputs.push_back(Source(name));
    return inputs;
}

void JackBackend::OpenInput(const std::optional<MidiPort>& port)
{
    std::lock_guard lock(core_->Lock());
    core_->inputWant = port ? port->stableName : std::string();
    core_->inputAsked = true;
    core_->Wake();
}

void JackBackend::ChooseTrigger(const std::optional<::Trigger>& trigger, TriggerMode mode)
{
    core_->trigger.Choose(trigger, mode);
    // A new trigger's controller hears the state anew.
    core_->feedbackResets.fetch_add(1);
}

void JackBackend::Learn()
{
    core_->trigger.Learn();
}

std::optional<Trigger> JackBackend::Learned()
{
    return core_->trigger.Learned();
}

void JackBackend::SetSwitch(std::shared_ptr<SwitchCore> core,
                            std::function<void(SwitchSide, bool)> changed)
{
    std::lock_guard lock(core_->Lock());
    core_->switchCore.store(core.get());
    if (core)
        core_->switches.push_back(std::move(core));
    core_->changed = std::move(changed);
}

void JackBackend::OpenFeedback(const std::optional<MidiPort>& port)
{
    std::lock_guard lock(core_->Lock());
    core_->feedbackWant = port ? port->stableName : std::string();
    core_->feedbackAsked = true;
    core_->Wake();
}

void JackBackend::ResendFeedback()
{
    core_->feedbackAsks.fetch_add(1);
}

// The back end's thread: owns the client and does what the window's thread asks of it.
void JackBackend::Core::Run()
{
    pthread_setname_np(pthread_self(), "trelvo-jack");
    OpenClient();
    MarkListed();
    OpenAhead();
    Tell();
    for (;;) {
        const bool busy = outputHold.settling || follower.InDoubt() || feedbackHold.settling ||
                          feedbackFollower.InDoubt();
        AwaitWake(busy ? std::chrono::milliseconds(20) : std::chrono::milliseconds(100));
        std::string target;
        std::uint64_t request;
        bool stopping;
        bool drop;
        {
            std::lock_guard guard(Lock());
            stopping = Stopping();
            target = want;
            request = Take();
            drop = std::exchange(dropAhead, false);
        }
        if (stopping)
            break;
        if (drop && openedAhead) {
            openedAhead = false;
            CloseOutput();
        }

        const auto now = Clock::now();
        if (client) {
            const std::uint64_t seen = cycles.load();
            if (seen != seenCycles) {
                seenCycles = seen;
                seenAt = now;
            }
            if (shutdown.load()) {
                std::string why = "the JACK server has gone";
                if (shutdownReason[0])
                    why += std::string(" (") + shutdownReason + ")";
                LoseServer(why);
            } else if (active && follower.IsOpen() && now - seenAt >= kSilentServer) {
                // PipeWire tells of its end only when the client closes; it may run no cycles
                // for a client with no port, so only an open output's silence counts.
                LoseServer("the JACK server has run no cycle for a second: it has stopped or "
                           "hangs");
            }
        }
        if (!client && now - lastTry >= (follower.IsOpen() ? kReopenEvery : kLookForServerEvery)) {
            // The output again, on the new server: its port now, the connections once their
            // destinations are there.
            if (OpenClient() && follower.IsOpen())
                OpenOutput(std::string());
            if (client && !inputSource.empty())
                OpenInputPort(true);
            if (client && !feedbackTarget.empty())
                OpenFeedbackPort(true);
            Tell();
        }
        if (request != 0) {
            Handle(target);
            Answer(request);
            Tell();
        }
        if (const auto source = NewChoice(inputWant, inputAsked, inputSource)) {
            if (inPort.load())
                CloseInput();
            inputSource = *source;
            if (client && !source->empty())
                OpenInputPort(false);
        }
        if (const auto feedback = NewChoice(feedbackWant, feedbackAsked, feedbackTarget)) {
            if (feedbackPort.load())
                CloseFeedback();
            feedbackTarget = *feedback;
            feedbackResets.fetch_add(1);
            if (client && !feedback->empty())
                OpenFeedbackPort(false);
        }
        DeliverChanges();
        if (client)
            Follow(graphChanged.exchange(false));
    }
    if (inPort.load())
        CloseInput();
    if (feedbackPort.load())
        CloseFeedback();
    if (follower.IsOpen())
        CloseOutput();
    CloseClient();
    Finish();
}

bool JackBackend::Core::OpenClient()
{
    lastTry = Clock::now();
    jack_status_t status{};
    // libjack locks the server's shared memory as it opens, where the limits allow it.
    client = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!client)
        return false;
    jack_ringbuffer_t* fresh = jack_ringbuffer_create(kRingBytes);
    if (!fresh) {
        jack_client_close(client);
        client = nullptr;
        return false;
    }
    // Where the limits do not allow it, the ring is in memory all the same, as it is used.
    jack_ringbuffer_mlock(fresh);
    {
        std::lock_guard guard(ringLock);
        ring.store(fresh);
        dropping = false;
    }
    clientName = jack_get_client_name(client);
    told.store(client);
    shutdown.store(false);
    lossReported = false;
    jack_set_thread_init_callback(client, &Core::ThreadStarts, this);
    jack_set_process_callback(client, &Core::Process, this);
    jack_on_info_shutdown(client, &Core::Shutdown, this);
    jack_set_port_registration_callback(client, &Core::PortRegistration, this);
    jack_set_port_connect_callback(client, &Core::PortConnection, this);
    // The first list faults in a page of every port slot of the server's shared graph, some
    // milliseconds: it is read beside the activation's round trips to the server.
    std::future<std::vector<std::string>> listing;
    try {
        listing = std::async(std::launch::async, [this] { return ListPorts(); });
    } catch (const std::system_error&) {
        // No thread to spare: read after the activation.
    }
    active = jack_activate(client) == 0;
    seenCycles = cycles.load();
    seenAt = Clock::now();
    const auto listed = listing.valid() ? listing.get() : ListPorts();
    const auto listedSources = ListPorts(JackPortIsOutput);
    // A port that came between that list and the activation's callbacks is listed next.
    graphChanged.store(true);
    {
        std::lock_guard guard(Lock());
        ports = listed;
        sources = listedSources;
    }
    return true;
}

// Opens the output that the window is to open, when the first list holds it: the window's
// open then finds it open already.
void JackBackend::Core::OpenAhead()
{
    std::string name;
    bool listed;
    {
        std::lock_guard guard(Lock());
        name = std::exchange(ahead, std::string());
        listed = Contains(ports, name);
    }
    if (client && listed && OpenOutput(name) == OpenResult::Opened)
        openedAhead = true;
}

void JackBackend::Core::CloseClient()
{
    if (!client)
        return;
    // From here on the process thread writes no message, but goes on clearing the port's
    // buffer: a server that has stopped handles the close only some cycles after it runs
    // again, and until then it hands the buffer's last message to the destinations again in
    // every cycle the buffer is not cleared. The close deactivates the client before it
    // frees the port; its process thread has ended when it returns, and the ring, with what
    // is left in it, goes with the client.
    firstCycle.store(UINT64_MAX);
    told.store(nullptr);
    jack_client_close(client);
    port.store(nullptr);
    inPort.store(nullptr);
    feedbackPort.store(nullptr);
    client = nullptr;
    active = false;
    jack_ringbuffer_t* old;
    {
        std::lock_guard guard(ringLock);
        old = ring.exchange(nullptr);
    }
    jack_ringbuffer_free(old);
}

void JackBackend::Core::LoseServer(const std::string& why)
{
    if (!lossReported)
        problems.Report(why + "; its outputs cannot be reached");
    lossReported = true;
    // Told before the client is closed: a close on a stopped server waits until it runs.
    epoch.fetch_add(1);
    follower.LoseAll();
    inputFollower.LoseAll();
    inputLinks.clear();
    feedbackFollower.LoseAll();
    feedbackLive.store(false);
    feedbackHold.settling = false;
    feedbackReached = false;
    outputHold.settling = false;
    {
        std::lock_guard guard(Lock());
        ports.clear();
        sources.clear();
    }
    Reach(false, false);
    CloseClient();
    Tell();
}

// The MIDI ports of the server but our own that take messages (JackPortIsInput), or that send
// them (JackPortIsOutput).
std::vector<std::string> JackBackend::Core::ListPorts(unsigned long direction)
{
    std::vector<std::string> listed;
    if (const char** names = jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, direction)) {
        for (const char** name = names; *name; ++name)
            if (!Own(*name))
                listed.emplace_back(*name);
        jack_free(names);
    }
    return listed;
}

// Whether \a port is the program's own: its client's, or a2jmidid's of a port of the program's
// sequencer client.
bool JackBackend::Core::Own(const std::string& port) const
{
    if (port.compare(0, clientName.size() + 1, clientName + ":") == 0)
        return true;
    return sequencer && BridgesSequencerClient(port, sequencer->name, sequencer->id.load());
}

void JackBackend::Core::Handle(const std::string& target)
{
    if (follower.IsOpen() && target == follower.Destination()) {
        openedAhead = false;
        std::lock_guard guard(Lock());
        SetResult(OpenResult::Opened);
        return;
    }
    openedAhead = false;
    if (follower.IsOpen())
        CloseOutput();
    if (target.empty())
        return;
    const OpenResult opening = OpenOutput(target);
    std::lock_guard guard(Lock());
    SetResult(opening);
}

// Registers the port and connects it to \a target; with no target, to the output's
// destination once it is back (after the server came back).
OpenResult JackBackend::Core::OpenOutput(const std::string& target)
{
    const std::string name = target.empty() ? follower.Destination() : target;
    const auto fail = [&](const std::string& why) {
        problems.Report("cannot open MIDI output " + Quoted(name) + ": " + why);
        return OpenResult::Failed;
    };
    if (!client)
        return fail("the JACK server has gone");
    if (!target.empty() && !jack_port_by_name(client, target.c_str()))
        return fail("JACK no longer has that port");
    if (!active) {
        if (jack_activate(client) != 0)
            return fail("JACK did not start Trelvo's client");
        active = true;
    }
    jack_port_t* own =
        jack_port_register(client, kPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!own)
        return fail("JACK did not register the port " + Quoted(clientName + ":" + kPortName));
    // The process thread clears the new port's buffer from its next cycle on, and writes no
    // message until a cycle that carries the connection.
    lastWriteCycle.store(0);
    if (target.empty()) {
        firstCycle.store(0);
        port.store(own);
        outputHold.settling = false;
        return OpenResult::Opened;
    }
    firstCycle.store(UINT64_MAX);
    port.store(own);
    outputHold.told.store(false);
    const int connected = jack_connect(client, jack_port_name(own), target.c_str());
    if (connected != 0 && connected != EEXIST) {
        port.store(nullptr);
        AwaitCycleEnd();
        jack_port_unregister(client, own);
        return fail("JACK refused the connection from " + Quoted(clientName + ":" + kPortName) +
                    " (error " + std::to_string(connected) + ")");
    }
    follower.Open(target);
    Settle(Clock::now());
    // A connection that was there already is not told again.
    if (connected == EEXIST)
        StopHolding(2);
    {
        std::lock_guard guard(Lock());
        destination = target;
        PublishHeld(true, false, true);
    }
    liveEpoch.store(epoch.load());
    return OpenResult::Opened;
}

void JackBackend::Core::StopHolding(std::uint64_t after)
{
    outputHold.settling = false;
    firstCycle.store(cycles.load() + after);
}

void JackBackend::Core::Settle(Clock::time_point now)
{
    firstCycle.store(UINT64_MAX);
    outputHold.Begin(now);
}

bool JackBackend::Core::Settled(LinkHold& hold, bool shown, Clock::time_point now)
{
    if (now - hold.since >= kLinkSettles)
        return true;
    if (!shown || !hold.told.load()) {
        hold.toldAt = {};
        return false;
    }
    if (hold.toldAt == Clock::time_point{}) {
        hold.toldAt = now;
        hold.toldCycles = cycles.load();
        return false;
    }
    return cycles.load() >= hold.toldCycles + 3 && now - hold.toldAt >= kLinkCarries;
}

void JackBackend::Core::Drain()
{
    // The process thread has written it all, and the cycle that wrote the last of it has
    // ended; a second at most.
    const auto deadline = Clock::now() + kSilentServer;
    jack_port_t* own = port.load();
    while (client && !shutdown.load() && Clock::now() < deadline) {
        // Messages after the open wait for the connection, which the server may already
        // show without having told yet.
        if (outputHold.settling && Settled(outputHold, jack_port_connected(own) > 0, Clock::now()))
            StopHolding(0);
        const bool empty = jack_ringbuffer_read_space(ring.load()) < kEntry;
        if (empty && (lastWriteCycle.load() == 0 || cycles.load() > lastWriteCycle.load()))
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

void JackBackend::Core::CloseOutput()
{
    jack_port_t* own = port.load();
    if (own)
        Drain();
    // Disconnected while the process thread still clears its buffer, so that no destination
    // is handed the last message again while the server is slow to unregister the port.
    firstCycle.store(UINT64_MAX);
    if (own && client && !shutdown.load())
        jack_port_disconnect(client, own);
    port.store(nullptr);
    // What is left in the ring is of an earlier epoch now: the process thread drops it.
    liveEpoch.store(kNotLive);
    epoch.fetch_add(1);
    AwaitCycleEnd();
    if (own && client && !shutdown.load())
        jack_port_unregister(client, own);
    follower.Close();
    outputHold.settling = false;
    std::lock_guard guard(Lock());
    destination.clear();
    PublishHeld(false, false);
}

void JackBackend::Core::AwaitCycleEnd()
{
    const auto deadline = Clock::now() + kCycleEnds;
    while (inCycle.load() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

std::vector<std::string> JackBackend::Core::ConnectionsOf(jack_port_t* own,
                                                          const std::vector<std::string>& listed)
{
    std::vector<std::string> connections;
    if (const char** names = jack_port_get_all_connections(client, own)) {
        for (const char** name = names; *name; ++name) {
            if (Own(*name))
                jack_disconnect(client, jack_port_name(own), *name);
            else if (Contains(listed, *name))
                connections.emplace_back(*name);
        }
        jack_free(names);
    }
    return connections;
}

bool JackBackend::Core::ConnectAgain(jack_port_t* own, const std::string& back, LinkHold& hold,
                                     Clock::time_point now)
{
    if (!hold.settling)
        hold.Begin(now);
    hold.told.store(false);
    const int connected = jack_connect(client, jack_port_name(own), back.c_str());
    return connected == 0 || connected == EEXIST;
}

// Follows the graph: the list of ports, what the output's port is connected to, and
// destinations that leave and come back.
void JackBackend::Core::Follow(bool listChanged)
{
    std::vector<std::string> listed;
    // While a connection is in doubt the list is read afresh: the server may still have
    // listed a port when it told that the port has gone.
    std::vector<std::string> listedSources;
    if (listChanged || follower.InDoubt() || inputFollower.InDoubt() ||
        feedbackFollower.InDoubt()) {
        listed = ListPorts();
        listedSources = ListPorts(JackPortIsOutput);
        std::lock_guard guard(Lock());
        ports = listed;
        sources = listedSources;
    } else {
        std::lock_guard guard(Lock());
        listed = ports;
        listedSources = sources;
    }
    FollowInput(listedSources);
    const auto now = Clock::now();
    FollowFeedback(listed, now);
    jack_port_t* own = port.load();
    if (!own || !follower.IsOpen()) {
        if (listChanged)
            Tell();
        return;
    }
    std::vector<std::string> connections = ConnectionsOf(own, listed);
    // A connection gone: its destination left, or the user removed it in a patchbay. Back
    // under the same name: connected again, once the server carries it.
    follower.Follow(
        listed, connections, now,
        [&](const std::string& back) {
            // Messages wait for the server to carry the new connection.
            if (!outputHold.settling)
                firstCycle.store(UINT64_MAX);
            return ConnectAgain(own, back, outputHold, now);
        },
        [&](const std::string& gone) {
            problems.Report("the MIDI output " + Quoted(gone) + " has gone from JACK");
        },
        [&](const std::string& back) {
            problems.Report("the MIDI output " + Quoted(back) + " is back");
            std::lock_guard guard(Lock());
            destination = back;
        });
    if (outputHold.settling) {
        // The cycle running now may have begun before the connection; PipeWire makes a new
        // link carry data one or two cycles after it tells of it.
        if (!Settled(outputHold, !connections.empty(), now)) {
            if (listChanged)
                Tell();
            return;
        }
        StopHolding(0);
    }
    const bool was = Reached();
    const bool reach = !connections.empty();
    if (reach != was)
        Reach(reach, reach);
    else if (listChanged)
        Tell();
}

// Registers the input's port and connects the source to it; \a again after the server came
// back, when the source is connected once it is there.
void JackBackend::Core::OpenInputPort(bool again)
{
    const std::string name = clientName + ":" + kInputPortName;
    if (!active) {
        if (jack_activate(client) != 0) {
            problems.Report("cannot open MIDI input " + Quoted(inputSource) +
                            ": JACK did not start Trelvo's client");
            return;
        }
        active = true;
    }
    jack_port_t* own =
        jack_port_register(client, kInputPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!own) {
        problems.Report("cannot open MIDI input " + Quoted(inputSource) +
                        ": JACK did not register the port " + Quoted(name));
        return;
    }
    trigger.SourceLeft();
    inPort.store(own);
    inputLinks.clear();
    // Chosen while there was no server, it is connected as a new choice.
    if (again && inputFollower.IsOpen())
        return;
    // A source not there yet is connected once it is listed.
    inputFollower.Open(inputSource);
    const int connected = jack_connect(client, inputSource.c_str(), name.c_str());
    if (connected != 0 && connected != EEXIST)
        inputFollower.LoseAll();
}

void JackBackend::Core::CloseInput()
{
    jack_port_t* own = inPort.exchange(nullptr);
    AwaitCycleEnd();
    if (own && client && !shutdown.load())
        jack_port_unregister(client, own);
    inputFollower.Close();
    inputLinks.clear();
}

// Follows where the input's port is connected from, \a listed the sources there now: a
// source that leaves and comes back is connected again, a connection the user removed stays
// removed, and one from the program's own ports is taken away.
void JackBackend::Core::FollowInput(const std::vector<std::string>& listed)
{
    jack_port_t* own = inPort.load();
    if (!own || !inputFollower.IsOpen())
        return;
    std::vector<std::string> connections;
    if (const char** names = jack_port_get_all_connections(client, own)) {
        for (const char** name = names; *name; ++name) {
            if (Own(*name))
                jack_disconnect(client, *name, jack_port_name(own));
            else if (Contains(listed, *name))
                connections.emplace_back(*name);
        }
        jack_free(names);
    }
    // A source gone or disconnected may have left a message half sent.
    if (connections != inputLinks)
        trigger.SourceLeft();
    const std::string name = jack_port_name(own);
    inputFollower.Follow(
        listed, connections, Clock::now(),
        [&](const std::string& back) {
            const int connected = jack_connect(client, back.c_str(), name.c_str());
            return connected == 0 || connected == EEXIST;
        },
        [&](const std::string& gone) {
            problems.Report("the MIDI input " + Quoted(gone) + " has gone from JACK");
        },
        [&](const std::string& back) {
            problems.Report("the MIDI input " + Quoted(back) + " is back");
        });
    inputLinks = connections;
}

std::optional<std::string> JackBackend::Core::NewChoice(const std::string& want, bool& asked,
                                                        const std::string& now)
{
    std::lock_guard guard(Lock());
    if (!std::exchange(asked, false) || want == now)
        return std::nullopt;
    return want;
}

// Registers the feedback's port and connects it to its output; \a again after the server came
// back, when it is connected once the output is there.
void JackBackend::Core::OpenFeedbackPort(bool again)
{
    const std::string name = clientName + ":" + kFeedbackPortName;
    const auto fail = [&](const std::string& why) {
        problems.Report("cannot send the feedback to " + Quoted(feedbackTarget) + ": " + why);
    };
    if (!active) {
        if (jack_activate(client) != 0)
            return fail("JACK did not start Trelvo's client");
        active = true;
    }
    jack_port_t* own =
        jack_port_register(client, kFeedbackPortName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!own)
        return fail("JACK did not register the port " + Quoted(name));
    feedbackLive.store(false);
    feedbackReached = false;
    feedbackPort.store(own);
    if (again && feedbackFollower.IsOpen())
        return;
    // An output not there yet is connected once it is listed.
    feedbackFollower.Open(feedbackTarget);
    feedbackHold.Begin(Clock::now());
    feedbackHold.told.store(false);
    const int connected = jack_connect(client, name.c_str(), feedbackTarget.c_str());
    if (connected != 0 && connected != EEXIST)
        feedbackFollower.LoseAll();
}

void JackBackend::Core::CloseFeedback()
{
    jack_port_t* own = feedbackPort.load();
    feedbackLive.store(false);
    // Disconnected while the process thread still clears its buffer, as the output is.
    if (own && client && !shutdown.load())
        jack_port_disconnect(client, own);
    feedbackPort.store(nullptr);
    AwaitCycleEnd();
    if (own && client && !shutdown.load())
        jack_port_unregister(client, own);
    feedbackFollower.Close();
    feedbackHold.settling = false;
    feedbackReached = false;
}

// Follows where the feedback's port sends, \a listed the ports that take messages now, as the
// output's destinations are followed; it counts as reachable once a connection carries.
void JackBackend::Core::FollowFeedback(const std::vector<std::string>& listed,
                                       Clock::time_point now)
{
    jack_port_t* own = feedbackPort.load();
    if (!own || !feedbackFollower.IsOpen())
        return;
    std::vector<std::string> connections = ConnectionsOf(own, listed);
    feedbackFollower.Follow(
        listed, connections, now,
        [&](const std::string& back) { return ConnectAgain(own, back, feedbackHold, now); },
        [&](const std::string& gone) {
            problems.Report("the MIDI feedback output " + Quoted(gone) + " has gone from JACK");
        },
        [&](const std::string& back) {
            problems.Report("the MIDI feedback output " + Quoted(back) + " is back");
        });
    if (feedbackHold.settling) {
        if (!Settled(feedbackHold, !connections.empty(), now))
            return;
        feedbackHold.settling = false;
    }
    const bool reach = !connections.empty();
    // Each time it is reached again, the feedback goes out once more.
    if (reach && !feedbackReached)
        feedbackReturns.fetch_add(1);
    feedbackReached = reach;
    feedbackLive.store(reach);
}

// While an input is chosen, its changes whose messages went out wake no one: they are told of
// every kHearChanges, within a frame of the screen's.
void JackBackend::Core::AwaitWake(std::chrono::milliseconds longest)
{
    const auto end = Clock::now() + longest;
    for (;;) {
        const bool hearing = inPort.load() != nullptr;
        const auto until = hearing ? std::min(end, Clock::now() + kHearChanges) : end;
        const timespec at = MonotonicIn(std::max(until - Clock::now(), Clock::duration::zero()));
        if (::sem_clockwait(&wake, CLOCK_MONOTONIC, &at) == 0 || !hearing || until >= end)
            break;
        DeliverChanges();
    }
    while (::sem_trywait(&wake) == 0) {
    }
}

// Tells of the input's changes of the switch. A change whose message could not go out in its
// cycle (a new connection still settling) is sent now, as the switch shows it now, while the
// output can be reached.
void JackBackend::Core::DeliverChanges()
{
    if (!actions || jack_ringbuffer_read_space(actions) == 0)
        return;
    std::function<void(SwitchSide, bool)> tell;
    {
        std::lock_guard guard(Lock());
        tell = changed;
    }
    SwitchCore* core = switchCore.load();
    bool resent = false;
    char byte;
    while (jack_ringbuffer_read(actions, &byte, 1) == 1) {
        bool sent = (byte & kChangeSent) != 0;
        if (!sent && !resent && core && port.load() && liveEpoch.load() == epoch.load()) {
            if (const std::optional<MidiMessage> bytes = core->Bytes(core->Side()))
                Enqueue(*bytes);
            resent = true;
        }
        sent = sent || resent;
        if (tell)
            tell((byte & kChangedToPost) != 0 ? SwitchSide::Post : SwitchSide::Pre, sent);
    }
}

// In the process thread: the feedback for a press elsewhere, the first reach, a return or a
// request, at the cycle's first frame; then the trigger read from the input's events of this
// cycle, each change of the switch written to the output (\a out, while \a outLive) and to the
// feedback at the frame it came at. The back end's thread, which looks at the changes often
// while an input is chosen, is woken only for a message that did not go out: a wake is a system
// call, which would hold up the clients after this one in the cycle.
void JackBackend::Core::Listen(jack_port_t* in, jack_port_t* feedback, void* out, bool outLive,
                               std::uint64_t cycle, jack_nframes_t frames) noexcept
{
    jack_client_t* own = told.load();
    if (!own)
        return;
    trigger.Begin(jack_last_frame_time(own), jack_get_sample_rate(own));
    SwitchCore* core = switchCore.load();
    void* back = feedback ? jack_port_get_buffer(feedback, frames) : nullptr;
    if (back)
        jack_midi_clear_buffer(back);
    const bool backLive = back && feedbackLive.load();
    const unsigned returns = feedbackReturns.load();
    const auto sendBack = [&](SwitchSide side, jack_nframes_t frame) {
        if (const auto bytes = trigger.Feedback(side, frame))
            jack_midi_event_write(back, frame, bytes->data(), 3);
    };
    if (core && back) {
        const unsigned resets = feedbackResets.load();
        if (resets != resetsSeen) {
            resetsSeen = resets;
            timing.Reset();
        }
        const std::uint64_t presses = core->Presses();
        const unsigned asks = feedbackAsks.load();
        const bool asked = presses != pressesSeen || asks != asksSeen;
        pressesSeen = presses;
        asksSeen = asks;
        const SwitchSide side = core->Side();
        const bool due = timing.Due(side, backLive, returns);
        if (backLive && (due || asked))
            sendBack(side, 0);
    }
    if (!in)
        return;
    bool unsent = false;
    trigger.Read(
        jack_port_get_buffer(in, frames), frames, [&](TriggerAction action, jack_nframes_t frame) {
            const std::optional<SwitchSide> side = core ? core->Apply(action) : std::nullopt;
            if (!side)
                return;
            ++pressesSeen;
            const auto bytes = core->Bytes(*side);
            bool sent = false;
            if (outLive && bytes) {
                sent = jack_midi_event_write(out, frame, bytes->data(), 3) == 0;
                if (sent) {
                    lastWriteCycle.store(cycle);
                    inputWritten = core->Presses();
                }
            }
            // Every change goes back to the controller: Due notes it as sent.
            timing.Due(*side, backLive, returns);
            if (backLive)
                sendBack(*side, frame);
            char byte = *side == SwitchSide::Post ? kChangedToPost : 0;
            if (sent)
                byte |= kChangeSent;
            if (jack_ringbuffer_write_space(actions) >= 1)
                jack_ringbuffer_write(actions, &byte, 1);
            // A message that did not go out may yet, from the back end's thread or another
            // service's.
            unsent = unsent || (bytes && !sent);
        });
    if (unsent)
        Wake();
}

void JackBackend::Core::Reach(bool now, bool back)
{
    const std::uint32_t next = epoch.fetch_add(1) + 1;
    liveEpoch.store(now ? next : kNotLive);
    Publish(now, back);
    Tell();
}

namespace {

// Brings the stack below the caller's frame, as much as the cycles reach, into memory and
// locks it there.
void LockStack()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void* low = nullptr;
    std::size_t size = 0;
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    // The stack grows down from here; what lies below is what the cycles reach.
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto floor = reinterpret_cast<std::uintptr_t>(low);
    if (here <= floor)
        return;
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t top = (here + page - 1) & ~(page - 1);
    const std::uintptr_t bottom =
        std::max(floor, (here - std::min(here - floor, kProcessStack)) & ~(page - 1));
    // Where the limits allow no lock, the pages are at least in memory now. A KiB below the
    // frame nothing is in use yet; written to, each page is the thread's own.
    if (::mlock(reinterpret_cast<void*>(bottom), top - bottom) != 0)
        for (std::uintptr_t at = bottom; at + 1024 <= here; at += page)
            *reinterpret_cast<volatile char*>(at) = 0;
}

} // namespace

// Runs once on JACK's process thread before its first cycle, where it may take its time: the
// stack its cycles use is brought into memory and locked, and then the thread is named, ready.
void JackBackend::Core::ThreadStarts(void*)
{
    LockStack();
    pthread_setname_np(pthread_self(), "trelvo-jack-rt");
}

int JackBackend::Core::Process(jack_nframes_t frames, void* self)
{
    auto& core = *static_cast<Core*>(self);
    core.inCycle.store(true);
    const std::uint64_t cycle = core.cycles.load(std::memory_order_relaxed) + 1;
    jack_ringbuffer_t* ring = core.ring.load();
    jack_port_t* port = core.port.load();
    const std::uint32_t epoch = core.epoch.load();
    Entry entry;
    void* buffer = nullptr;
    if (port) {
        buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        int written = 0;
        while (cycle >= core.firstCycle.load() && written < kMostPerCycle &&
               jack_ringbuffer_read_space(ring) >= kEntry) {
            jack_ringbuffer_peek(ring, reinterpret_cast<char*>(&entry), kEntry);
            // A message handed over before a change of the input's that has gone out already
            // (a press in the window just as the pedal came) would undo it at the receiver.
            bool overtaken = false;
            if (const SwitchCore* sw = core.switchCore.load()) {
                // Its presses' lowest byte: one that waited through 256 presses or more looks
                // newer than it is, and goes out as before.
                const std::uint64_t now = sw->Presses();
                const std::uint64_t handed =
                    now - static_cast<std::uint8_t>(static_cast<std::uint8_t>(now) - entry.presses);
                overtaken = core.inputWritten > handed;
            }
            if (entry.epoch == epoch && !overtaken) {
                // A full port buffer keeps the rest for the next cycle.
                if (jack_midi_event_write(buffer, 0, entry.bytes, 3) != 0)
                    break;
                // Noted before the message leaves the ring, so that a close that finds the
                // ring empty also finds the cycle that has to end.
                core.lastWriteCycle.store(cycle);
                ++written;
            }
            jack_ringbuffer_read_advance(ring, kEntry);
        }
    } else {
        // No output: what is in the ring was handed over for one that has closed.
        jack_ringbuffer_read_advance(ring, jack_ringbuffer_read_space(ring) / kEntry * kEntry);
    }
    jack_port_t* in = core.inPort.load();
    jack_port_t* feedback = core.feedbackPort.load();
    if ((in || feedback) && core.actions) {
        // The switch's message of an input's change goes out in this cycle only where the
        // window's would: reachable in this epoch, once the connection carries.
        const bool live =
            buffer && cycle >= core.firstCycle.load() && core.liveEpoch.load() == epoch;
        core.Listen(in, feedback, buffer, live, cycle, frames);
    }
    core.cycles.store(cycle);
    core.inCycle.store(false);
    return 0;
}

void JackBackend::Core::Shutdown(jack_status_t, const char* reason, void* self)
{
    // As in a signal handler: a copy into room of its own, a flag, a wake.
    auto& core = *static_cast<Core*>(self);
    if (reason && !core.shutdown.load()) {
        std::size_t i = 0;
        for (; reason[i] && i + 1 < sizeof core.shutdownReason; ++i)
            core.shutdownReason[i] = reason[i];
        core.shutdownReason[i] = '\0';
    }
    core.shutdown.store(true);
    core.Wake();
}

void JackBackend::Core::PortRegistration(jack_port_id_t, int, void* self)
{
    auto& core = *static_cast<Core*>(self);
    core.graphChanged.store(true);
    core.Wake();
}

void JackBackend::Core::PortConnection(jack_port_id_t a, jack_port_id_t b, int connected,
                                       void* self)
{
    auto& core = *static_cast<Core*>(self);
    jack_client_t* client = core.told.load();
    if (connected && client) {
        jack_port_t* ends[] = {jack_port_by_id(client, a), jack_port_by_id(client, b)};
        for (jack_port_t* end : ends) {
            if (end && end == core.port.load())
                core.outputHold.told.store(true);
            if (end && end == core.feedbackPort.load())
                core.feedbackHold.told.store(true);
        }
    }
    core.graphChanged.store(true);
    core.Wake();
}
