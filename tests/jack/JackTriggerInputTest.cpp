// The trigger read in a real server's process callback, jackd's or PipeWire's: a sender client
// of the test's own plays a momentary pedal amid a flood of clock, active sensing, system
// exclusive and other channels' messages into a listening client that works a switch, writes
// its message and feedback in the same cycle, and a receiver records what comes out; a bounce
// settled in a later cycle; the feedback looped back into the input; learning. Then the back
// end's own input, "Trelvo:Midi In": there only while chosen, connected to its source, the
// patchbay followed, its own ports kept out; each press flipping the program's switch with its
// message at "Midi Out" and its feedback at "Trelvo:Feedback Out" in the trigger's own cycle.
#include "midi/JackTriggerInput.h"
#include "FollowedPresses.h"
#include "JackServer.h"
#include "Polling.h"
#include "RecordedProblems.h"
#include "SessionFixture.h"
#include "midi/JackBackend.h"
#include "midi/SwitchMessage.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr JackKind kKind = TRELVO_JACK_KIND;

using Bytes = std::vector<std::uint8_t>;

// An event that went through a port, stamped with the frame of the server's clock it was at.
struct Stamped
{
    jack_nframes_t frame = 0;
    std::array<std::uint8_t, 3> bytes{};
};

// What a process thread records, in room set aside before it runs.
class Record
{
public:
    explicit Record(std::size_t room = 4096) : entries_(room) {}
    void Add(jack_nframes_t frame, const std::uint8_t* bytes, std::size_t size)
    {
        const std::size_t i = count_.load(std::memory_order_relaxed);
        if (i == entries_.size())
            return;
        entries_[i].frame = frame;
        for (std::size_t b = 0; b < size && b < 3; ++b)
            entries_[i].bytes[b] = bytes[b];
        count_.store(i + 1, std::memory_order_release);
    }
    std::vector<Stamped> Entries() const
    {
        return {entries_.begin(), entries_.begin() + count_.load(std::memory_order_acquire)};
    }

private:
    std::vector<Stamped> entries_;
    std::atomic<std::size_t> count_{0};
};

// A client of the test's own with one or two MIDI ports, active from construction on.
class Client
{
public:
    Client(const JackServer& server, const std::string& role)
        : client_(jack_client_open(server.ClientName(role).c_str(), JackNoStartServer, nullptr))
    {
        if (!client_)
            throw std::runtime_error("no client " + role);
    }
    virtual ~Client() { jack_client_close(client_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    std::string Name(jack_port_t* port) const { return jack_port_name(port); }
    jack_nframes_t Period() const { return jack_get_buffer_size(client_); }
    jack_nframes_t Rate() const { return jack_get_sample_rate(client_); }

protected:
    jack_port_t* Register(const char* name, unsigned long flags)
    {
        jack_port_t* port = jack_port_register(client_, name, JACK_DEFAULT_MIDI_TYPE, flags, 0);
        if (!port)
            throw std::runtime_error(std::string("no port ") + name);
        return port;
    }
    void Activate()
    {
        if (jack_set_process_callback(client_, &Client::Process, this) != 0 ||
            jack_activate(client_) != 0)
            throw std::runtime_error("not active");
    }
    virtual void Cycle(jack_nframes_t frames) = 0;
    // Ends the cycles while the derived client is whole.
    void Deactivate() { jack_deactivate(client_); }

    jack_client_t* client_;

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        static_cast<Client*>(self)->Cycle(frames);
        return 0;
    }
};

// Plays a script, one list of events a cycle, once Play is called.
class Sender : public Client
{
public:
    explicit Sender(const JackServer& server) : Client(server, "sender")
    {
        port = Register("out", JackPortIsOutput);
        Activate();
    }
    ~Sender() override { Deactivate(); }

    // Plays \a cycles from the next cycle on; waits until they are played.
    bool Play(std::vector<std::vector<Bytes>> cycles)
    {
        script_ = std::move(cycles);
        next_ = 0;
        playing_.store(true, std::memory_order_release);
        return PollUntil([&] { return !playing_.load(std::memory_order_acquire); }, 20s);
    }

    jack_port_t* port;
    Record sent{100'000};

private:
    void Cycle(jack_nframes_t frames) override
    {
        void* buffer = jack_port_get_buffer(port, frames);
        jack_midi_clear_buffer(buffer);
        if (!playing_.load(std::memory_order_acquire))
            return;
        const std::vector<Bytes>& events = script_[next_];
        const jack_nframes_t start = jack_last_frame_time(client_);
        for (std::size_t i = 0; i < events.size(); ++i) {
            const auto offset = static_cast<jack_nframes_t>(i * frames / events.size());
            if (jack_midi_event_write(buffer, offset, events[i].data(), events[i].size()) == 0)
                sent.Add(start + offset, events[i].data(), events[i].size());
        }
        if (++next_ == script_.size())
            playing_.store(false, std::memory_order_release);
    }

    std::vector<std::vector<Bytes>> script_;
    std::size_t next_ = 0;
    std::atomic<bool> playing_{false};
};

// The switch worked from an input port in the process callback: each change writes the
// switch's message and the trigger's feedback to the output port at the frame it came at.
class Listener : public Client
{
public:
    explicit Listener(const JackServer& server) : Client(server, "listener")
    {
        in = Register("in", JackPortIsInput);
        out = Register("out", JackPortIsOutput);
        Activate();
    }
    ~Listener() override { Deactivate(); }

    // A press in the window, carried out in the next cycle.
    void Click() { clicks_.fetch_add(1); }
    // Active sensing on the output in the next cycle.
    void Probe() { probes_.fetch_add(1); }

    JackTriggerInput input;
    jack_port_t* in;
    jack_port_t* out;
    std::atomic<int> changes{0};
    std::atomic<int> read{0}; // the events the input port has carried
    Record changed;

private:
    void Cycle(jack_nframes_t frames) override
    {
        void* output = jack_port_get_buffer(out, frames);
        jack_midi_clear_buffer(output);
        void* input_ = jack_port_get_buffer(in, frames);
        read.fetch_add(static_cast<int>(jack_midi_get_event_count(input_)));
        const jack_nframes_t start = jack_last_frame_time(client_);
        input.Begin(start, Rate());
        const int probes = probes_.load();
        if (probes != probesSeen_) {
            probesSeen_ = probes;
            const std::uint8_t sensing = 0xFE;
            jack_midi_event_write(output, 0, &sensing, 1);
        }
        const int clicks = clicks_.load();
        if (clicks != clicksSeen_) {
            clicksSeen_ = clicks;
            Apply(TriggerAction::Flip, output, start, 0);
        }
        input.Read(input_, frames, [&](TriggerAction action, jack_nframes_t frame) {
            Apply(action, output, start, frame);
        });
    }

    void Apply(TriggerAction action, void* output, jack_nframes_t start, jack_nframes_t frame)
    {
        SwitchSide next = side_;
        if (action == TriggerAction::Flip)
            next = side_ == SwitchSide::Pre ? SwitchSide::Post : SwitchSide::Pre;
        else if (action == TriggerAction::Pre)
            next = SwitchSide::Pre;
        else if (action == TriggerAction::Post)
            next = SwitchSide::Post;
        if (next == side_)
            return;
        side_ = next;
        const auto message = SwitchMessage{}.Bytes(side_, 0);
        jack_midi_event_write(output, frame, message->data(), 3);
        if (const auto feedback = input.Feedback(side_, frame))
            jack_midi_event_write(output, frame, feedback->data(), 3);
        changed.Add(start + frame, message->data(), 3);
        changes.fetch_add(1);
    }

    SwitchSide side_ = SwitchSide::Pre;
    std::atomic<int> clicks_{0};
    int clicksSeen_ = 0;
    std::atomic<int> probes_{0};
    int probesSeen_ = 0;
};

// Records every event that arrives.
class Receiver : public Client
{
public:
    explicit Receiver(const JackServer& server, const std::string& role = "recorder")
        : Client(server, role)
    {
        in = Register("in", JackPortIsInput);
        Activate();
    }
    ~Receiver() override { Deactivate(); }

    jack_port_t* in;
    Record received{100'000};

private:
    void Cycle(jack_nframes_t frames) override
    {
        void* buffer = jack_port_get_buffer(in, frames);
        const jack_nframes_t start = jack_last_frame_time(client_);
        for (std::uint32_t i = 0, n = jack_midi_get_event_count(buffer); i < n; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) == 0)
                received.Add(start + event.time, event.buffer, event.size);
        }
    }
};

// A device's MIDI thru: what comes in goes out again.
class Thru : public Client
{
public:
    explicit Thru(const JackServer& server) : Client(server, "thru")
    {
        in = Register("in", JackPortIsInput);
        out = Register("out", JackPortIsOutput);
        Activate();
    }
    ~Thru() override { Deactivate(); }

    jack_port_t* in;
    jack_port_t* out;
    std::atomic<int> passed{0}; // the events it has sent on

private:
    void Cycle(jack_nframes_t frames) override
    {
        void* from = jack_port_get_buffer(in, frames);
        void* to = jack_port_get_buffer(out, frames);
        jack_midi_clear_buffer(to);
        for (std::uint32_t i = 0, n = jack_midi_get_event_count(from); i < n; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, from, i) == 0 &&
                jack_midi_event_write(to, event.time, event.buffer, event.size) == 0)
                passed.fetch_add(1);
        }
    }
};

class JackTrigger : public ::testing::Test
{
protected:
    JackTrigger() { server.UseInThisProcess(); }

    void SetUp() override
    {
        ASSERT_TRUE(server.Link(sender.Name(sender.port), listener.Name(listener.in)));
        ASSERT_TRUE(server.Link(listener.Name(listener.out), receiver.Name(receiver.in)));
        // PipeWire's links carry data some cycles after they are made.
        ASSERT_TRUE(PollUntil(
            [&] {
                sender.Play({{{0xFE}}});
                listener.Probe();
                return listener.read.load() > 0 && !receiver.received.Entries().empty();
            },
            10s));
    }
    void TearDown() override
    {
        if (HasFailure())
            PrintLogs(server.Folder());
    }

    // The cycles that \a ms take at least.
    std::size_t CyclesOf(int ms) const
    {
        const std::size_t frames = static_cast<std::size_t>(ms) * sender.Rate() / 1000;
        return (frames + sender.Period() - 1) / sender.Period();
    }

    JackServer server{kKind};
    Sender sender{server};
    Listener listener{server};
    Receiver receiver{server};
};

bool IsSwitchMessage(const Stamped& event)
{
    return event.bytes[0] == 0xB0 && event.bytes[1] == 74;
}

} // namespace

TEST_F(JackTrigger, EachPressFlipsOnceInTheCycleItCameAmidAFloodOfOtherMessages)
{
    listener.input.Choose(Trigger{TriggerKind::Controller, 64, 1}, TriggerMode::EachPressFlips);
    std::mt19937 random(7);
    const auto below = [&](int n) { return static_cast<int>(random() % n); };
    // 10,000 messages a second, a press or a release every 30 ms or more.
    const std::size_t perCycle = 10'000 * sender.Period() / sender.Rate();
    const std::size_t apart = CyclesOf(30);
    constexpr int kPresses = 12;
    std::vector<std::vector<Bytes>> script;
    for (int t = 0; t < 2 * kPresses; ++t) {
        for (std::size_t c = 0; c < apart; ++c) {
            std::vector<Bytes> cycle;
            for (std::size_t i = 0; i < perCycle; ++i) {
                switch (below(6)) {
                case 0:
                    cycle.push_back({0xF8});
                    break;
                case 1:
                    cycle.push_back({0xFE});
                    break;
                case 2:
                    cycle.push_back({0xF0, 0x7E, std::uint8_t(below(128)), 0x01, 0xF7});
                    break;
                case 3:
                    cycle.push_back({0xB1, 64, 127});
                    break;
                case 4:
                    cycle.push_back({0xB0, 1, std::uint8_t(below(128))});
                    break;
                default:
                    cycle.push_back({0x90, 64, std::uint8_t(below(128))});
                }
            }
            if (c == 0) {
                // Every other one in running status, as some bridges send it.
                const std::uint8_t value = t % 2 ? 0 : 127;
                auto at = cycle.begin() + below(static_cast<int>(cycle.size()) + 1);
                if (t % 4 < 2) {
                    at = cycle.insert(at, Bytes{0xB0, 1, 0}) + 1;
                    cycle.insert(at, Bytes{64, value});
                } else {
                    cycle.insert(at, Bytes{0xB0, 64, value});
                }
            }
            script.push_back(std::move(cycle));
        }
    }
    ASSERT_TRUE(sender.Play(std::move(script)));
    ASSERT_TRUE(PollUntil([&] { return listener.changes.load() >= kPresses; }, 5s));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(listener.changes.load(), kPresses);

    std::vector<jack_nframes_t> pressed, changed, out;
    for (const Stamped& e : sender.sent.Entries())
        if (e.bytes == std::array<std::uint8_t, 3>{0xB0, 64, 127} ||
            (e.bytes[0] == 64 && e.bytes[1] == 127))
            pressed.push_back(e.frame);
    for (const Stamped& e : listener.changed.Entries())
        changed.push_back(e.frame);
    ASSERT_TRUE(PollUntil(
        [&] {
            out.clear();
            for (const Stamped& e : receiver.received.Entries())
                if (IsSwitchMessage(e))
                    out.push_back(e.frame);
            return out.size() >= kPresses;
        },
        5s));
    EXPECT_EQ(changed, pressed) << "each press flips the switch in the frame it came at";
    EXPECT_EQ(out, changed) << "and its message leaves in that cycle";
}

TEST_F(JackTrigger, FollowingTheValueABounceSettlesInALaterCycleThatCarriesNoEvent)
{
    listener.input.Choose(Trigger{TriggerKind::Controller, 64, 1}, TriggerMode::FollowsTheValue);
    ASSERT_TRUE(sender.Play({{{0xB0, 64, 127}, {0xB0, 64, 0}, {0xB0, 64, 127}, {0xB0, 64, 0}}}));
    ASSERT_TRUE(PollUntil([&] { return listener.changes.load() == 2; }, 5s))
        << listener.changes.load() << " changes, " << listener.read.load() << " events read";
    const std::vector<Stamped> changed = listener.changed.Entries();
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0].bytes, (std::array<std::uint8_t, 3>{0xB0, 74, 127}));
    EXPECT_EQ(changed[1].bytes, (std::array<std::uint8_t, 3>{0xB0, 74, 0})) << "where it settled";
    EXPECT_GE(changed[1].frame - changed[0].frame, sender.Rate() / 50) << "20 ms later at least";
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(listener.changes.load(), 2);
}

TEST_F(JackTrigger, AClicksFeedbackThatADevicesThruSendsBackDoesNotFlipTheSwitchBack)
{
    Thru thru(server);
    ASSERT_TRUE(server.Link(listener.Name(listener.out), thru.Name(thru.in)));
    ASSERT_TRUE(server.Link(thru.Name(thru.out), listener.Name(listener.in)));
    // A click's message is written once: the loop must carry before the first one.
    ASSERT_TRUE(PollUntil(
        [&, before = listener.read.load()] {
            listener.Probe();
            return listener.read.load() > before;
        },
        10s));
    std::this_thread::sleep_for(50ms); // the probes still in the loop come back
    listener.input.Choose(Trigger{TriggerKind::Controller, 64, kAnyChannel},
                          TriggerMode::EachPressFlips);
    constexpr int kClicks = 6;
    for (int i = 1; i <= kClicks; ++i) {
        const int read = listener.read.load();
        listener.Click();
        // Its message and feedback come back into the input.
        ASSERT_TRUE(PollUntil([&] { return listener.read.load() >= read + 2; }, 5s));
        std::this_thread::sleep_for(60ms);
        EXPECT_EQ(listener.changes.load(), i);
    }
}

TEST_F(JackTrigger, LearnsTheNextControllerNoteOrProgramChangeAndFlipsWithIt)
{
    listener.input.Choose(Trigger{TriggerKind::Controller, 64, 1}, TriggerMode::EachPressFlips);
    listener.input.Learn();
    EXPECT_EQ(listener.input.Learned(), std::nullopt);
    ASSERT_TRUE(sender.Play({{{0xF8}, {0x95, 36, 0}, {0xC5, 7}}}));
    ASSERT_TRUE(PollUntil([&] { return listener.input.Learned().has_value(); }, 5s));
    EXPECT_EQ(TriggerWords(*listener.input.Learned()), "Program 7 on channel 6");
    EXPECT_EQ(listener.changes.load(), 0) << "learning works no switch";

    ASSERT_TRUE(sender.Play({{{0xC5, 7}}, {{0xB0, 64, 127}}}));
    ASSERT_TRUE(PollUntil([&] { return listener.changes.load() == 1; }, 5s));

    listener.input.Choose(*listener.input.Learned(), TriggerMode::EachPressFlips);
    EXPECT_EQ(listener.input.Learned(), std::nullopt) << "a new choice forgets what was learned";
}

namespace {

using Change = std::pair<SwitchSide, bool>;

class JackInput : public ::testing::Test
{
protected:
    JackInput()
    {
        server.UseInThisProcess();
        JackClientLock lock;
        midi = std::make_unique<JackBackend>(LastingProblems());
        midi->Outputs();
        midi->SetSwitch(core, [this](SwitchSide side, bool sent) {
            std::lock_guard guard(changesLock);
            changes.emplace_back(side, sent);
        });
        midi->ChooseTrigger(kPedal, TriggerMode::EachPressFlips);
    }
    void TearDown() override
    {
        if (HasFailure())
            PrintLogs(server.Folder());
    }

    bool Listed(const std::string& port) const
    {
        const auto ports = server.Ports();
        return std::find(ports.begin(), ports.end(), port) != ports.end();
    }
    // Waits until the input's port is connected from \a sources and nothing else.
    bool ConnectedFrom(const std::vector<std::string>& sources) const
    {
        return PollUntil([&] { return server.Connections(kMidiIn) == sources; }, 5s);
    }
    // Reads \a source from now on.
    void OpenInput(const std::string& source)
    {
        midi->OpenInput(MidiPort{source, source, PortDirection::Input, "JACK", 0});
    }
    // Waits until what the sender sends reaches the trigger: PipeWire's links carry data some
    // cycles after they are made. \a trigger is then chosen afresh. The probe, learned, is a
    // release: one still on its way once it is learned flips nothing.
    bool Carried(const Trigger& trigger = kPedal, TriggerMode mode = TriggerMode::EachPressFlips)
    {
        midi->ChooseTrigger(std::nullopt, TriggerMode::EachPressFlips);
        midi->Learn();
        const bool carried = PollUntil(
            [&] {
                sender->Play({{{0xBF, 0, 0}}});
                return midi->Learned().has_value();
            },
            10s);
        std::this_thread::sleep_for(50ms);
        midi->ChooseTrigger(trigger, mode);
        return carried;
    }
    // Plays \a messages, one a cycle, 30 ms apart at least.
    bool Play(const std::vector<Bytes>& messages)
    {
        std::vector<std::vector<Bytes>> script;
        const std::size_t apart = 30 * sender->Rate() / 1000 / sender->Period() + 1;
        for (const Bytes& message : messages) {
            script.push_back({message});
            script.resize(script.size() + apart);
        }
        return sender->Play(std::move(script));
    }
    // Presses and releases the pedal \a times.
    bool Press(int times)
    {
        std::vector<Bytes> messages;
        for (int i = 0; i < 2 * times; ++i)
            messages.push_back({0xB0, 64, std::uint8_t(i % 2 ? 0 : 127)});
        return Play(messages);
    }
    std::vector<Change> Changes()
    {
        std::lock_guard guard(changesLock);
        return changes;
    }
    // Waits until \a count changes are told, and a while for more.
    bool Told(std::size_t count)
    {
        const bool told = PollUntil([&] { return Changes().size() >= count; }, 5s);
        std::this_thread::sleep_for(100ms);
        return told && Changes().size() == count;
    }
    // The frames the sender sent a message of \a status and \a number at, and those of
    // \a receiver's events of them from the \a from th on, with their values.
    static std::vector<Stamped> Of(const std::vector<Stamped>& events, std::uint8_t status,
                                   std::uint8_t number, std::size_t from = 0)
    {
        std::vector<Stamped> found;
        for (const Stamped& e : events)
            if (e.bytes[0] == status && e.bytes[1] == number)
                found.push_back(e);
        found.erase(found.begin(),
                    found.begin() + static_cast<std::ptrdiff_t>(std::min(from, found.size())));
        return found;
    }
    static std::vector<int> Values(const std::vector<Stamped>& events)
    {
        std::vector<int> values;
        for (const Stamped& e : events)
            values.push_back(e.bytes[2]);
        return values;
    }
    static std::vector<jack_nframes_t> Frames(const std::vector<Stamped>& events)
    {
        std::vector<jack_nframes_t> frames;
        for (const Stamped& e : events)
            frames.push_back(e.frame);
        return frames;
    }
    // A receiver of the test's own, once the back end lists it.
    std::unique_ptr<Receiver> ListedReceiver(const std::string& role)
    {
        auto receiver = std::make_unique<Receiver>(server, role);
        const std::string name = receiver->Name(receiver->in);
        const bool listed = PollUntil(
            [&] {
                const auto outputs = midi->Outputs();
                return std::any_of(outputs.begin(), outputs.end(),
                                   [&](const MidiPort& p) { return p.name == name; });
            },
            5s);
        return listed ? std::move(receiver) : nullptr;
    }
    static MidiPort OutputPort(const std::string& name)
    {
        return {name, name, PortDirection::Output, "JACK", 0};
    }

    // What a pedal plays into: the output open on a receiver, which a press in the window has
    // reached; a light chosen, which has heard the state; the input reading the sender.
    struct Stage
    {
        std::unique_ptr<Receiver> receiver;
        std::unique_ptr<Receiver> light;
        std::unique_ptr<OwnerFixture> session;
    };
    // Sets up a Stage; nullopt, with the step that failed, when one did not happen in time.
    std::optional<Stage> SetUpStage()
    {
        const auto failed = [](const char* step) -> std::optional<Stage> {
            ADD_FAILURE() << step;
            return std::nullopt;
        };
        Stage stage{ListedReceiver("recorder"), ListedReceiver("light"), nullptr};
        if (!stage.receiver || !stage.light)
            return failed("the receivers are listed");
        stage.session = std::make_unique<OwnerFixture>(*midi, LastingProblems(), core);
        OwnerFixture& session = *stage.session;
        const Receiver& receiver = *stage.receiver;
        const Receiver& light = *stage.light;
        session.OpenNamed(receiver.Name(receiver.in));
        if (!PollUntil(
                [&] {
                    session.toggle.Set(false);
                    return !Of(receiver.received.Entries(), 0xB0, 74).empty();
                },
                10s))
            return failed("a press in the window reaches the receiver");
        midi->OpenFeedback(OutputPort(light.Name(light.in)));
        if (!PollUntil([&] { return !light.received.Entries().empty(); }, 10s))
            return failed("the light hears the state");
        OpenInput(sender->Name(sender->port));
        if (!ConnectedFrom({sender->Name(sender->port)}))
            return failed("the input is connected from the sender");
        return stage;
    }

    static constexpr const char* kMidiIn = "Trelvo:Midi In";
    static constexpr Trigger kPedal{TriggerKind::Controller, 64, 1};
    JackServer server{kKind};
    std::unique_ptr<Sender> sender = std::make_unique<Sender>(server);
    std::shared_ptr<SwitchCore> core = std::make_shared<SwitchCore>();
    std::unique_ptr<JackBackend> midi;
    std::mutex changesLock;
    std::vector<Change> changes;
};

} // namespace

TEST_F(JackInput, MidiInIsThereOnlyWhileAnInputIsChosenConnectedToItAndEachPressFlips)
{
    const std::string source = sender->Name(sender->port);
    std::vector<MidiPort> inputs;
    ASSERT_TRUE(PollUntil([&] { return !(inputs = midi->Inputs()).empty(); }, 5s));
    EXPECT_TRUE(std::any_of(inputs.begin(), inputs.end(), [&](const MidiPort& p) {
        return p.name == source && p.direction == PortDirection::Input;
    }));
    EXPECT_FALSE(Listed(kMidiIn)) << "no input chosen, no port";

    OpenInput(source);
    ASSERT_TRUE(ConnectedFrom({source}));
    ASSERT_TRUE(Carried());
    ASSERT_TRUE(Press(5));
    EXPECT_TRUE(Told(5)) << Changes().size();
    EXPECT_EQ(core->Side(), SwitchSide::Post);
    for (const Change& change : Changes())
        EXPECT_FALSE(change.second) << "no output open, nothing sent";

    midi->OpenInput(std::nullopt);
    EXPECT_TRUE(PollUntil([&] { return !Listed(kMidiIn); }, 5s)) << "the port goes with it";
    for (const MidiPort& input : midi->Inputs())
        EXPECT_NE(input.name.rfind("Trelvo:", 0), 0u) << "its own ports are no input";
}

TEST_F(JackInput, FollowsThePatchbayAndTakesAwayConnectionsFromItsOwnPorts)
{
    Receiver receiver(server);
    const std::string source = sender->Name(sender->port);
    OpenInput(source);
    ASSERT_TRUE(ConnectedFrom({source}));

    LastingProblems().Clear();
    sender.reset();
    const std::string gone = "the MIDI input \"" + source + "\" has gone from JACK";
    ASSERT_TRUE(PollUntil(
        [&] {
            const auto lines = LastingProblems().Lines();
            return std::find(lines.begin(), lines.end(), gone) != lines.end();
        },
        5s));
    sender = std::make_unique<Sender>(server);
    EXPECT_TRUE(ConnectedFrom({source})) << "a source that comes back is connected again";
    ASSERT_TRUE(Carried());
    ASSERT_TRUE(Press(2));
    EXPECT_TRUE(Told(2)) << Changes().size();

    ASSERT_EQ(midi->Open(OutputPort(receiver.Name(receiver.in))), OpenResult::Opened);
    ASSERT_TRUE(server.Link("Trelvo:Midi Out", kMidiIn));
    EXPECT_TRUE(ConnectedFrom({source})) << "its own output is taken away";

    ASSERT_TRUE(server.Link(source, kMidiIn, false));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.Connections(kMidiIn), std::vector<std::string>{})
        << "a connection the user removed stays removed";
}

// A momentary pedal, as a performer plays it, and its light: each press flips the switch, whose
// message leaves "Midi Out" and whose feedback leaves "Feedback Out" at the press's own frame.
TEST_F(JackInput, EachPressOfAPedalFlipsTheSwitchAndItsMessageAndLightLeaveInItsCycle)
{
    const auto receiver = ListedReceiver("recorder");
    const auto light = ListedReceiver("light");
    ASSERT_TRUE(receiver && light);
    OwnerFixture session(*midi, LastingProblems(), core);
    session.OpenNamed(receiver->Name(receiver->in));
    ASSERT_EQ(session.output.State(), OutputState::Reachable);
    // A press in the window, once the connection carries: what follows is the input's.
    ASSERT_TRUE(PollUntil(
        [&] {
            session.toggle.Set(false);
            return !Of(receiver->received.Entries(), 0xB0, 74).empty();
        },
        10s));
    EXPECT_FALSE(Listed("Trelvo:Feedback Out")) << "no feedback chosen, no port";
    midi->OpenFeedback(OutputPort(light->Name(light->in)));
    ASSERT_TRUE(PollUntil([&] { return !light->received.Entries().empty(); }, 10s))
        << "the light hears the state once it is reachable";
    EXPECT_EQ(Values(Of(light->received.Entries(), 0xB0, 64)), std::vector<int>{0});
    EXPECT_EQ(server.Connections("Trelvo:Feedback Out"),
              std::vector<std::string>{light->Name(light->in)});
    const std::size_t before = Of(receiver->received.Entries(), 0xB0, 74).size();
    OpenInput(sender->Name(sender->port));
    ASSERT_TRUE(ConnectedFrom({sender->Name(sender->port)}));
    ASSERT_TRUE(Carried());
    // The trigger chosen anew sends the light its state again.
    ASSERT_TRUE(PollUntil([&] { return light->received.Entries().size() > 1; }, 5s));
    std::this_thread::sleep_for(50ms);
    const std::size_t lit = Of(light->received.Entries(), 0xB0, 64).size();

    ASSERT_TRUE(Press(5));
    ASSERT_TRUE(Told(5)) << Changes().size();
    EXPECT_EQ(Changes(), (std::vector<Change>{{SwitchSide::Post, true},
                                              {SwitchSide::Pre, true},
                                              {SwitchSide::Post, true},
                                              {SwitchSide::Pre, true},
                                              {SwitchSide::Post, true}}));
    EXPECT_TRUE(session.toggle.IsPost());
    std::vector<jack_nframes_t> pressed;
    for (const Stamped& e : Of(sender->sent.Entries(), 0xB0, 64))
        if (e.bytes[2] == 127)
            pressed.push_back(e.frame);
    std::vector<Stamped> out, back;
    ASSERT_TRUE(PollUntil(
        [&] {
            out = Of(receiver->received.Entries(), 0xB0, 74, before);
            back = Of(light->received.Entries(), 0xB0, 64, lit);
            return out.size() >= 5 && back.size() >= 5;
        },
        5s));
    const std::vector<int> pattern{127, 0, 127, 0, 127};
    EXPECT_EQ(Values(out), pattern);
    EXPECT_EQ(Values(back), pattern);
    EXPECT_EQ(Frames(out), pressed) << "each message at its press's frame, in its cycle";
    EXPECT_EQ(Frames(back), pressed) << "and the light's too";

    midi->OpenFeedback(std::nullopt);
    EXPECT_TRUE(PollUntil([&] { return !Listed("Trelvo:Feedback Out"); }, 5s));
}

// The pedal and the window at once, as a performer and a script might: each press of the pedal
// flips the switch once, and the receiver and the light end on what the switch shows.
TEST_F(JackInput, ThePedalAndTheWindowPressingAtOnceNeverDisagree)
{
    auto stage = SetUpStage();
    ASSERT_TRUE(stage);
    const auto& receiver = stage->receiver;
    const auto& light = stage->light;
    OwnerFixture& session = *stage->session;
    // A pedal on channel 2 for a trigger of any channel, whose light is on channel 1: no press
    // looks like the light's echo, which a press within its echo window would be taken for.
    ASSERT_TRUE(Carried(Trigger{TriggerKind::Controller, 64, kAnyChannel}));
    std::this_thread::sleep_for(2 * TriggerReader::kEchoWindow);
    const std::uint64_t before = core->Presses();

    constexpr int kPresses = 20;
    std::vector<Bytes> pedal;
    for (int i = 0; i < 2 * kPresses; ++i)
        pedal.push_back({0xB1, 64, std::uint8_t(i % 2 ? 0 : 127)});
    std::atomic<bool> pressing{true};
    int clicks = 0;
    // The window's thread: a click every millisecond or so while the pedal plays.
    std::thread window([&] {
        while (pressing.load()) {
            session.toggle.Toggle();
            ++clicks;
            std::this_thread::sleep_for(1ms);
        }
    });
    const bool played = Play(pedal);
    pressing.store(false);
    window.join();
    ASSERT_TRUE(played);
    EXPECT_TRUE(Told(kPresses)) << Changes().size();
    EXPECT_EQ(core->Presses(), before + static_cast<std::uint64_t>(kPresses + clicks))
        << "every press and click, one flip each";
    const int shown = core->Side() == SwitchSide::Post ? 127 : 0;
    EXPECT_TRUE(PollUntil(
        [&] {
            const auto out = Values(Of(receiver->received.Entries(), 0xB0, 74));
            const auto back = Values(Of(light->received.Entries(), 0xB0, 64));
            return !out.empty() && out.back() == shown && !back.empty() && back.back() == shown;
        },
        5s))
        << "the receiver and the light end on " << shown;
}

// The output and the light gone while the pedal and the window press: nothing is sent, and
// each hears the state the switch shows once when it is back.
TEST_F(JackInput, WhileTheOutputAndTheLightAreGoneNothingIsSentAndEachHearsTheStateOnceBack)
{
    auto receiver = ListedReceiver("recorder");
    auto light = ListedReceiver("light");
    ASSERT_TRUE(receiver && light);
    const std::string to = receiver->Name(receiver->in);
    const std::string lightName = light->Name(light->in);
    OwnerFixture session(*midi, LastingProblems(), core);
    session.OpenNamed(to);
    midi->OpenFeedback(OutputPort(lightName));
    ASSERT_TRUE(PollUntil([&] { return !light->received.Entries().empty(); }, 10s));
    OpenInput(sender->Name(sender->port));
    ASSERT_TRUE(ConnectedFrom({sender->Name(sender->port)}));
    ASSERT_TRUE(Carried());

    receiver.reset();
    light.reset();
    ASSERT_TRUE(FollowUntil(
        session.output, [&] { return session.output.State() == OutputState::Unreachable; }, 5s));
    ASSERT_TRUE(Press(3));
    ASSERT_TRUE(Told(3));
    for (const Change& change : Changes())
        EXPECT_FALSE(change.second) << "nothing sent while the output is gone";
    session.toggle.Set(false);
    ASSERT_TRUE(Press(1));
    ASSERT_TRUE(Told(4));
    EXPECT_EQ(core->Side(), SwitchSide::Post);

    receiver = std::make_unique<Receiver>(server, "recorder");
    light = std::make_unique<Receiver>(server, "light");
    ASSERT_EQ(receiver->Name(receiver->in), to);
    ASSERT_EQ(light->Name(light->in), lightName);
    EXPECT_TRUE(FollowUntil(
        session.output, [&] { return !receiver->received.Entries().empty(); }, 10s));
    EXPECT_TRUE(PollUntil([&] { return !light->received.Entries().empty(); }, 10s));
    std::this_thread::sleep_for(200ms);
    session.output.Follow();
    EXPECT_EQ(Values(receiver->received.Entries()), std::vector<int>{127}) << "once, as shown";
    EXPECT_EQ(Values(light->received.Entries()), std::vector<int>{127});
}

// The server killed and started again: the input is connected again to its source, and a light
// chosen while the server was gone is connected once it runs and hears the state; a press
// then works as before.
TEST_F(JackInput, AfterTheServerCameBackTheInputAndALightChosenMeanwhileAreConnected)
{
    auto receiver = ListedReceiver("recorder");
    ASSERT_TRUE(receiver);
    const std::string to = receiver->Name(receiver->in);
    const std::string source = sender->Name(sender->port);
    OwnerFixture session(*midi, LastingProblems(), core);
    session.OpenNamed(to);
    OpenInput(source);
    ASSERT_TRUE(ConnectedFrom({source}));

    // The clients of the test's own end first, seen gone, as a process of their own would.
    LastingProblems().Clear();
    receiver.reset();
    sender.reset();
    ASSERT_TRUE(PollUntil(
        [&] {
            const auto lines = LastingProblems().Lines();
            return std::find(lines.begin(), lines.end(),
                             "the MIDI input \"" + source + "\" has gone from JACK") != lines.end();
        },
        5s));
    server.Kill();
    ASSERT_TRUE(FollowUntil(
        session.output, [&] { return session.output.State() == OutputState::Unreachable; }, 5s));
    const std::string lightName = server.ClientName("light") + ":in";
    midi->OpenFeedback(OutputPort(lightName));
    session.toggle.Set(true);
    std::unique_ptr<Receiver> light;
    {
        // The back end's own thread opens its client on the new server.
        JackClientLock lock;
        server.StartAgain();
        sender = std::make_unique<Sender>(server);
        receiver = std::make_unique<Receiver>(server, "recorder");
        light = std::make_unique<Receiver>(server, "light");
    }
    ASSERT_EQ(light->Name(light->in), lightName);
    EXPECT_TRUE(FollowUntil(
        session.output, [&] { return session.output.State() == OutputState::Reachable; }, 10s));
    EXPECT_TRUE(ConnectedFrom({source})) << "the input's source, connected again";
    EXPECT_TRUE(PollUntil(
        [&] { return Values(Of(light->received.Entries(), 0xB0, 64)) == std::vector<int>{127}; },
        10s))
        << "the light, connected, hears the state";
    EXPECT_TRUE(FollowUntil(
        session.output, [&] { return !receiver->received.Entries().empty(); }, 10s));
    ASSERT_TRUE(Carried());
    // The trigger chosen anew sends the light its state again; a press as its echo would come
    // is taken for that echo.
    ASSERT_TRUE(PollUntil([&] { return Of(light->received.Entries(), 0xB0, 64).size() > 1; }, 5s));
    std::this_thread::sleep_for(2 * TriggerReader::kEchoWindow);
    const std::size_t sent = Of(receiver->received.Entries(), 0xB0, 74).size();
    const std::size_t lit = Of(light->received.Entries(), 0xB0, 64).size();
    ASSERT_TRUE(Press(1));
    ASSERT_TRUE(Told(1)) << Changes().size();
    EXPECT_TRUE(PollUntil(
        [&] {
            return Values(Of(receiver->received.Entries(), 0xB0, 74, sent)) ==
                       std::vector<int>{0} &&
                   Values(Of(light->received.Entries(), 0xB0, 64, lit)) == std::vector<int>{0};
        },
        5s));
}

// The other kinds of trigger: a controller followed by its value, a note whose release is a
// note-on of velocity 0 or a note-off; the light shows each as the trigger's own message.
TEST_F(JackInput, FollowingTheValueAndANoteWithItsReleasesSetTheSwitchAsPlayed)
{
    struct Case
    {
        const char* what;
        Trigger trigger;
        TriggerMode mode;
        std::vector<Bytes> played;
        std::vector<int> values;   // of the switch's message, as it changed
        std::vector<Bytes> lights; // the feedback, as it changed
    };
    const std::vector<Case> cases{
        {"a controller that follows the value",
         kPedal,
         TriggerMode::FollowsTheValue,
         {{0xB0, 64, 127}, {0xB0, 64, 100}, {0xB0, 64, 0}, {0xB0, 64, 30}, {0xB0, 64, 64}},
         {127, 0, 127},
         {{0xB0, 64, 127}, {0xB0, 64, 0}, {0xB0, 64, 127}}},
        {"a note, released by velocity 0 and by a note-off",
         Trigger{TriggerKind::Note, 36, 10},
         TriggerMode::EachPressFlips,
         {{0x99, 36, 100},
          {0x99, 36, 0},
          {0x99, 36, 90},
          {0x89, 36, 64},
          {0x99, 37, 90},
          {0x99, 36, 1}},
         {0, 127, 0},
         {{0x89, 36, 0}, {0x99, 36, 127}, {0x89, 36, 0}}},
    };
    auto stage = SetUpStage();
    ASSERT_TRUE(stage);
    const auto& receiver = stage->receiver;
    const auto& light = stage->light;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t shown = light->received.Entries().size();
        ASSERT_TRUE(Carried(c.trigger, c.mode));
        // A new trigger's light hears the state anew.
        ASSERT_TRUE(PollUntil([&] { return light->received.Entries().size() > shown; }, 5s));
        std::this_thread::sleep_for(50ms);
        const std::size_t told = Changes().size();
        const std::size_t sent = Of(receiver->received.Entries(), 0xB0, 74).size();
        const std::size_t lit = light->received.Entries().size();
        ASSERT_TRUE(Play(c.played));
        EXPECT_TRUE(Told(told + c.values.size())) << Changes().size() - told;
        std::vector<Stamped> out;
        std::vector<Bytes> lights;
        EXPECT_TRUE(PollUntil(
            [&] {
                out = Of(receiver->received.Entries(), 0xB0, 74, sent);
                lights.clear();
                const auto all = light->received.Entries();
                for (std::size_t i = lit; i < all.size(); ++i)
                    lights.push_back({all[i].bytes.begin(), all[i].bytes.end()});
                return out.size() >= c.values.size() && lights.size() >= c.lights.size();
            },
            5s));
        EXPECT_EQ(Values(out), c.values);
        EXPECT_EQ(lights, c.lights);
    }
}

// A device's thru merges the pedal with the feedback sent back to it: neither a pedal's press
// nor a press in the window is flipped back by its echo.
TEST_F(JackInput, TheFeedbackLoopedBackIntoTheInputFlipsNothing)
{
    Thru thru(server);
    OpenInput(thru.Name(thru.out));
    ASSERT_TRUE(ConnectedFrom({thru.Name(thru.out)}));
    ASSERT_TRUE(server.Link(sender->Name(sender->port), thru.Name(thru.in)));
    ASSERT_TRUE(Carried());
    OwnerFixture session(*midi, LastingProblems(), core);
    midi->OpenFeedback(OutputPort(thru.Name(thru.in)));
    // The loop carries the feedback before the first press.
    ASSERT_TRUE(PollUntil(
        [&, passed = thru.passed.load()] {
            midi->ResendFeedback();
            return thru.passed.load() > passed;
        },
        10s));
    std::this_thread::sleep_for(100ms);
    const std::size_t told = Changes().size();

    // Each round's first press and its click set POST, whose light is a press of the pedal.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Press(2));
        session.toggle.Toggle();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(Told(told + 6)) << Changes().size() - told;
    EXPECT_EQ(core->Side(), SwitchSide::Post) << "six presses and three clicks";
    EXPECT_EQ(core->Presses(), 9u);
}
