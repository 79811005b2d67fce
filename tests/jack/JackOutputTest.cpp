// The JACK back end against a real server, jackd's or PipeWire's (one build of these tests
// each), with receivers nobody here wrote (jack_midi_dump): the list, the bytes that arrive,
// an open the server refuses, a server that dies under the output, bursts, and closes that
// come at once after a send.
#include "FollowedPresses.h"
#include "JackServer.h"
#include "MidiText.h"
#include "SessionFixture.h"
#include "midi/JackBackend.h"
#include "midi/PlatformMidiBackend.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr JackKind kKind = TRELVO_JACK_KIND;

// Whether \a midi lists \a port now.
bool Lists(MidiBackend& midi, const std::string& port)
{
    const auto outputs = midi.Outputs();
    return std::any_of(outputs.begin(), outputs.end(),
                       [&](const MidiPort& output) { return output.name == port; });
}

// The output \a midi lists as \a port, or one of that name it does not list.
MidiPort Named(MidiBackend& midi, const std::string& port)
{
    for (const MidiPort& output : midi.Outputs())
        if (output.name == port)
            return output;
    return {port, port, PortDirection::Output, "JACK", 0};
}

// Runs \a work on a thread of its own; ends the whole test program if it has not returned
// after \a limit, since a send or close that never returns is the fault looked for.
template <typename Work>
void ReturnsWithin(std::chrono::seconds limit, const char* what, Work work)
{
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(limit) != std::future_status::ready) {
        std::fprintf(stderr, "%s did not return within %lld s\n", what,
                     static_cast<long long>(limit.count()));
        std::_Exit(1);
    }
    done.get();
}

// A receiver whose port is registered but whose client is not active yet.
class InactiveReceiver
{
public:
    explicit InactiveReceiver(const JackServer& server)
        : client_(
              jack_client_open(server.ClientName("inactive").c_str(), JackNoStartServer, nullptr)),
          port_(client_ ? jack_port_register(client_, "input", JACK_DEFAULT_MIDI_TYPE,
                                             JackPortIsInput, 0)
                        : nullptr)
    {
    }
    ~InactiveReceiver()
    {
        if (client_)
            jack_client_close(client_);
    }
    InactiveReceiver(const InactiveReceiver&) = delete;
    InactiveReceiver& operator=(const InactiveReceiver&) = delete;

    std::string Port() const { return port_ ? jack_port_name(port_) : ""; }

private:
    jack_client_t* client_;
    jack_port_t* port_;
};

// A receiver of the test's own with many MIDI inputs, "p0000" up, that counts what each
// port is handed and keeps the last value.
class ManyInputs
{
public:
    static constexpr int kPorts = 400;

    explicit ManyInputs(const JackServer& server)
        : client_(jack_client_open(server.ClientName("rx").c_str(), JackNoStartServer, nullptr))
    {
        if (!client_)
            return;
        for (int i = 0; i < kPorts; ++i) {
            char name[8];
            std::snprintf(name, sizeof name, "p%04d", i);
            ports_[i] = jack_port_register(client_, name, JACK_DEFAULT_MIDI_TYPE,
                                           JackPortIsInput, 0);
        }
        jack_set_process_callback(client_, &Process, this);
        jack_activate(client_);
    }
    ~ManyInputs()
    {
        if (client_)
            jack_client_close(client_);
    }
    ManyInputs(const ManyInputs&) = delete;
    ManyInputs& operator=(const ManyInputs&) = delete;

    std::string Port(int i) const { return ports_[i] ? jack_port_name(ports_[i]) : ""; }
    // How many messages port \a i was handed, and the value of the last.
    int Events(int i) const { return events_[i].load(); }
    int Last(int i) const { return last_[i].load(); }
    int AllEvents() const
    {
        int all = 0;
        for (const auto& count : events_)
            all += count.load();
        return all;
    }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto& rx = *static_cast<ManyInputs*>(self);
        for (int i = 0; i < kPorts; ++i) {
            if (!rx.ports_[i])
                continue;
            void* buffer = jack_port_get_buffer(rx.ports_[i], frames);
            const jack_nframes_t count = jack_midi_get_event_count(buffer);
            for (jack_nframes_t e = 0; e < count; ++e) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, e) == 0 && event.size == 3) {
                    rx.last_[i].store(event.buffer[2]);
                    rx.events_[i].fetch_add(1);
                }
            }
        }
        return 0;
    }

    jack_client_t* client_;
    jack_port_t* ports_[kPorts] = {};
    std::atomic<int> events_[kPorts] = {};
    std::atomic<int> last_[kPorts] = {};
};

class JackOutput : public ::testing::Test
{
protected:
    JackOutput() { server.UseInThisProcess(); }

    void TearDown() override
    {
        if (HasFailure())
            PrintLogs(server.Folder());
    }

    // The program's client under the lock that keeps parallel tests' "Trelvo" clients apart.
    static std::unique_ptr<JackBackend> Connect()
    {
        JackClientLock lock;
        auto midi = std::make_unique<JackBackend>(LastingProblems());
        midi->Outputs();
        return midi;
    }

    // A connected output to \a port.
    std::unique_ptr<JackBackend> OpenOn(const std::string& port)
    {
        auto midi = Connect();
        EXPECT_TRUE(Lists(*midi, port)) << port << " is not listed";
        EXPECT_EQ(midi->Open(Named(*midi, port)), OpenResult::Opened);
        return midi;
    }

    // Waits until the server lists \a port, or no longer does: PipeWire tells its clients late.
    bool WaitUntilListed(const std::string& port, bool listed = true) const
    {
        return PollUntil(
            [&] {
                const auto ports = server.Ports();
                return (std::find(ports.begin(), ports.end(), port) != ports.end()) == listed;
            },
            5s);
    }
    bool WaitUntilGone(const std::string& port) const { return WaitUntilListed(port, false); }

    JackServer server{kKind};
    MidiDump receiver{server, server.ClientName("receiver")};
};

void SendAlternatingPresses(MidiBackend& midi, int count)
{
    for (int i = 0; i < count; ++i)
        midi.Send({0xB0, 0x4A, static_cast<std::uint8_t>(i % 2 ? 0x00 : 0x7F)});
}

} // namespace

TEST_F(JackOutput, ListsEveryMidiInputInTheServersOrderByItsFullName)
{
    MidiDump second(server, server.ClientName("second"));
    const auto midi = Connect();
    std::vector<std::string> listed;
    for (const MidiPort& output : midi->Outputs()) {
        listed.push_back(output.name);
        EXPECT_EQ(output.stableName, output.name) << "JACK hands out no numbers";
        EXPECT_EQ(output.direction, PortDirection::Output);
    }
    EXPECT_EQ(listed, server.MidiInputs()) << "the server's own list";
    const auto first = std::find(listed.begin(), listed.end(), receiver.Port());
    const auto then = std::find(listed.begin(), listed.end(), second.Port());
    EXPECT_TRUE(first < then && then != listed.end()) << "both receivers, in their order";

    ASSERT_EQ(midi->Open(Named(*midi, receiver.Port())), OpenResult::Opened);
    EXPECT_FALSE(Lists(*midi, "Trelvo:Midi Out")) << "its own port is no output";
}

TEST_F(JackOutput, TheExactBytesArriveInOrderAndNothingMore)
{
    const auto midi = Connect();
    OwnerFixture session(*midi, LastingProblems());
    ASSERT_TRUE(Lists(*midi, receiver.Port()));
    session.OpenNamed(receiver.Port());
    ASSERT_TRUE(session.output.IsOpen());
    EXPECT_TRUE(session.messages.Messages().empty());
    EXPECT_TRUE(midi->Reachable());
    std::vector<std::string> connections;
    PollUntil([&] { return !(connections = server.Connections("Trelvo:Midi Out")).empty(); }, 5s);
    EXPECT_EQ(connections, std::vector<std::string>{receiver.Port()}) << "and nothing else";

    session.toggle.Set(true);
    session.toggle.Set(false);
    session.output.SetChannel(15);
    session.toggle.Set(true);
    midi->Send({0x93, 0x3C, 0x40});
    midi->Send({0xE0, 0x00, 0x40});
    session.output.Close();

    const std::vector<std::string> expected{"b0 4a 7f", "b0 4a 00", "bf 4a 7f", "93 3c 40",
                                            "e0 00 40"};
    EXPECT_EQ(receiver.WaitForEvents(expected.size(), 5s), expected);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(receiver.Events(), expected) << "nothing more arrives, no reset at close";
    EXPECT_TRUE(WaitUntilGone("Trelvo:Midi Out")) << "the port goes with the close";
}

TEST_F(JackOutput, AnOpenTheServerRefusesOrAPortThatWentFailsAndSaysWhy)
{
    struct Case
    {
        const char* what;
        bool onPipeWire;
    };
    // PipeWire links to a client that is not active yet; jackd refuses.
    std::vector<std::string> delivered;
    for (const Case& c : {Case{"a receiver registered but not active", false},
                          Case{"a receiver that quit after the list was made", true}}) {
        SCOPED_TRACE(c.what);
        if (kKind == JackKind::PipeWire && !c.onPipeWire)
            continue;
        auto inactive = std::make_unique<InactiveReceiver>(server);
        auto leaving = std::make_unique<MidiDump>(server, server.ClientName("leaving"));
        const std::string port = c.onPipeWire ? leaving->Port() : inactive->Port();
        ASSERT_TRUE(WaitUntilListed(port));
        const auto midi = Connect();
        ASSERT_TRUE(Lists(*midi, port)) << "a registered port is listed";
        const MidiPort listed = Named(*midi, port);
        if (c.onPipeWire) {
            leaving.reset();
            ASSERT_TRUE(WaitUntilGone(port));
        }

        LastingProblems().Clear();
        const OpenResult result = midi->Open(listed);
        const auto lines = Lines(LastingProblems().Text());
        EXPECT_EQ(result, OpenResult::Failed);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("Trelvo: cannot open MIDI output \"" + port + "\": ", 0), 0u)
            << lines[0];
        EXPECT_FALSE(midi->Reachable());
        EXPECT_TRUE(WaitUntilGone("Trelvo:Midi Out"));

        // The back end goes on: the next open of a live receiver works.
        ASSERT_EQ(midi->Open(Named(*midi, receiver.Port())), OpenResult::Opened);
        midi->Send({0xB0, 0x4A, 0x7F});
        midi->Close();
        delivered.push_back("b0 4a 7f");
        EXPECT_EQ(receiver.WaitForEvents(delivered.size(), 5s), delivered);
    }
}

TEST_F(JackOutput, SendsAfterTheServerDiedAllReturnAndSoDoesTheClose)
{
    auto midi = OpenOn(receiver.Port());
    midi->Send({0xB0, 0x4A, 0x7F});
    ASSERT_EQ(receiver.WaitForEvents(1, 5s).size(), 1u);

    LastingProblems().Clear();
    server.Kill();
    // More than the ring buffer holds, so that a send that waited for room would never end.
    ReturnsWithin(20s, "30,000 sends after the server's death",
                  [&] { SendAlternatingPresses(*midi, 30'000); });
    for (int i = 0; i < 250 && midi->Reachable(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(midi->Reachable()) << "within 5 s";
    ReturnsWithin(20s, "4,000 more sends", [&] { SendAlternatingPresses(*midi, 4'000); });
    ReturnsWithin(20s, "the close", [&] { midi->Close(); });
    ReturnsWithin(20s, "the end of the back end", [&] { midi.reset(); });
    const auto lines = Lines(LastingProblems().Text());

    // jackd tells its clients that it has gone; PipeWire only stops running cycles.
    int gone = 0;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.rfind("Trelvo: ", 0), 0u) << "a line that is not the program's: " << line;
        gone += line.find("the JACK server has") != std::string::npos &&
                line.find("its outputs cannot be reached") != std::string::npos;
    }
    EXPECT_EQ(gone, 1) << "one line says why; stderr had " << ::testing::PrintToString(lines);
}

TEST_F(JackOutput, ABurstOf1000RightAfterTheOpenArrivesWhole)
{
    // jack_midi_dump keeps at most 127 events until it has printed them: a synthesiser,
    // which takes each event in its cycle, is the receiver here.
    FluidSynth synth(server, server.ClientName("synth"));
    const auto midi = OpenOn(synth.Port());
    SendAlternatingPresses(*midi, 1000);
    midi->Close();
    const auto events = synth.WaitForControlChanges(1000, 10s);
    ASSERT_EQ(events.size(), 1000u);
    EXPECT_EQ(events, AlternatingPresses(1000));
}

TEST_F(JackOutput, EverySendFollowedAtOnceByCloseArrives)
{
    const auto midi = Connect();
    ASSERT_TRUE(Lists(*midi, receiver.Port()));
    const MidiPort listed = Named(*midi, receiver.Port());
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(midi->Open(listed), OpenResult::Opened);
        midi->Send({0xB0, 0x4A, static_cast<std::uint8_t>(round % 2 ? 0x00 : 0x7F)});
        midi->Close();
    }
    const auto events = receiver.WaitForEvents(kRounds, 10s);
    const auto expected = AlternatingPresses(kRounds);
    if (kKind == JackKind::Jackd || events == expected) {
        EXPECT_EQ(events, expected);
        return;
    }
    // On a loaded machine PipeWire 0.3 loses about one event in a few thousand on outputs
    // that come and go like these, after the process callback has written it into a cycle
    // that carried the connection, and whatever the receiver: PipeWire's own pw-mididump
    // loses them too, and waiting more cycles before the close changes nothing. A close that
    // cut off what was sent would lose most of them; one may be PipeWire's.
    bool oneMissing = false;
    for (std::size_t gap = 0; gap < expected.size() && !oneMissing; ++gap) {
        auto without = expected;
        without.erase(without.begin() + static_cast<std::ptrdiff_t>(gap));
        oneMissing = events == without;
    }
    EXPECT_TRUE(oneMissing) << ::testing::PrintToString(events);
}

TEST_F(JackOutput, AReceiverThatQuitsMakesTheOutputUnreachable)
{
    auto leaving = std::make_unique<MidiDump>(server, server.ClientName("leaving"));
    const auto midi = OpenOn(leaving->Port());
    EXPECT_TRUE(midi->Reachable());

    LastingProblems().Clear();
    const std::string port = leaving->Port();
    leaving.reset();
    for (int i = 0; i < 250 && midi->Reachable(); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(midi->Reachable());
    std::this_thread::sleep_for(200ms);
    const auto lines = Lines(LastingProblems().Text());
    EXPECT_EQ(lines, std::vector<std::string>{"Trelvo: the MIDI output \"" + port +
                                              "\" has gone from JACK"});
    midi->Send({0xB0, 0x4A, 0x7F});
    midi->Close();
    EXPECT_TRUE(WaitUntilGone("Trelvo:Midi Out"));
}

TEST_F(JackOutput, AfterEachReturnEveryPressArrivesOnceAndInOrderAndTheDeviceHearsTheLabel)
{
    struct Case
    {
        const char* what;
        bool serverRestarts;
        bool serverStops;
        int pressesWhileGone;
    };
    for (const Case& c :
         {Case{"the receiver starts again", false, false, 3},
          Case{"the server is killed and starts again under its name", true, false, 3},
          Case{"the server is stopped and runs on", false, true, 3},
          Case{"the receiver starts again, nothing pressed while it was gone", false, false, 0}}) {
        SCOPED_TRACE(c.what);
        const std::string role = "back";
        auto back = std::make_unique<MidiDump>(server, server.ClientName(role));
        const std::string port = back->Port();
        auto midi = Connect();
        OwnerFixture session(*midi, LastingProblems());
        session.OpenNamed(port);
        ASSERT_EQ(session.output.State(), OutputState::Reachable);
        int value = 0;
        auto expected = Press(session.output, 5, 20ms, value);
        ASSERT_EQ(back->WaitForEvents(expected.size(), 5s), expected);

        LastingProblems().Clear();
        if (c.serverRestarts)
            server.Kill();
        if (c.serverStops)
            server.Pause();
        else
            back.reset();
        EXPECT_TRUE(FollowUntil(session.output, [&] { return session.output.State() == OutputState::Unreachable; }, 5s));
        // Dropped, never kept: the value the switch shows comes once the output is back.
        Press(session.output, c.pressesWhileGone, 0ms, value);
        {
            // The back end's own thread opens its client on the new server.
            JackClientLock lock;
            if (c.serverRestarts)
                server.StartAgain();
            if (c.serverStops)
                server.Resume();
            else
                back = std::make_unique<MidiDump>(server, server.ClientName(role));
            EXPECT_TRUE(
                FollowUntil(session.output, [&] { return session.output.State() == OutputState::Reachable; }, 5s))
                << "within 5 s of its return";
        }
        // A receiver that was stopped with its server keeps what it had.
        if (!c.serverStops)
            expected.clear();
        expected.push_back(c.pressesWhileGone % 2 ? "b0 4a 00" : "b0 4a 7f");
        const auto next = Press(session.output, 20, 50ms, value);
        expected.insert(expected.end(), next.begin(), next.end());
        EXPECT_EQ(back->WaitForEvents(expected.size(), 5s), expected);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(back->Events(), expected) << "each once, in order, and the label's value last";
        session.output.Close();
        const auto lines = Lines(LastingProblems().Text());
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "Trelvo: the MIDI output \"" + port + "\" is back"),
                  lines.end())
            << ::testing::PrintToString(lines);
    }
}

// A server stopped in the cycles after a press, while the press is still in the port's
// buffer: once it runs on, the receiver has it once, then the label's value, then the next
// presses. A buffer left uncleared while the server was slow to let the old client go was
// handed to the receiver again in each cycle until then. Long cycles give the test time to
// stop the server before the next one.
TEST(JackOutputStoppedAtOnce, APressRightBeforeTheStopArrivesOnceAndTheLabelsValueLast)
{
    JackServer server{kKind, 48000, 2048};
    server.UseInThisProcess();
    MidiDump back{server, server.ClientName("back")};
    std::unique_ptr<JackBackend> midi;
    {
        JackClientLock lock;
        midi = std::make_unique<JackBackend>(LastingProblems());
        midi->Outputs();
    }
    OwnerFixture session(*midi, LastingProblems());
    session.OpenNamed(back.Port());
    ASSERT_EQ(session.output.State(), OutputState::Reachable);
    int value = 0;
    auto expected = Press(session.output, 3, 50ms, value);
    ASSERT_EQ(back.WaitForEvents(expected.size(), 5s), expected);

    LastingProblems().Clear();
    const auto last = Press(session.output, 1, 0ms, value);
    expected.insert(expected.end(), last.begin(), last.end());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (back.Events().size() < expected.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    server.Pause();
    EXPECT_TRUE(FollowUntil(session.output, [&] { return session.output.State() == OutputState::Unreachable; }, 5s));
    Press(session.output, 1, 0ms, value);
    {
        JackClientLock lock;
        server.Resume();
        EXPECT_TRUE(FollowUntil(session.output, [&] { return session.output.State() == OutputState::Reachable; }, 5s));
    }
    expected.push_back(value ? "b0 4a 7f" : "b0 4a 00");
    const auto next = Press(session.output, 4, 50ms, value);
    expected.insert(expected.end(), next.begin(), next.end());
    back.WaitForEvents(expected.size(), 5s);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(back.Events(), expected) << "each once, in order, and the label's value last";
    session.output.Close();
}

TEST_F(JackOutput, APatchbayMoveIsFollowedAndTheOldConnectionNotRestored)
{
    MidiDump other(server, server.ClientName("other"));
    auto midi = OpenOn(receiver.Port());
    midi->Send({0xB0, 0x4A, 0x7F});
    ASSERT_EQ(receiver.WaitForEvents(1, 5s).size(), 1u);

    ASSERT_TRUE(server.Link("Trelvo:Midi Out", receiver.Port(), false));
    EXPECT_TRUE(PollUntil([&] { return !midi->Reachable(); }, 5s))
        << "connected to nothing, it cannot be reached";
    ASSERT_TRUE(server.Link("Trelvo:Midi Out", other.Port()));
    EXPECT_TRUE(PollUntil([&] { return midi->Reachable(); }, 5s));
    midi->Send({0xB0, 0x4A, 0x00});
    EXPECT_EQ(other.WaitForEvents(1, 5s), std::vector<std::string>{"b0 4a 00"});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(server.Connections("Trelvo:Midi Out"), std::vector<std::string>{other.Port()})
        << "the connection removed in the patchbay stays removed";
    EXPECT_EQ(receiver.Events(), std::vector<std::string>{"b0 4a 7f"});
    midi->Close();
}

// Past 255 outputs the byte of Trelvo.ini cannot hold the place: the press goes to the output
// chosen, and the name file brings it back at the next start. The output at place 255, the
// byte's "none", opens too.
TEST_F(JackOutput, AnOutputPast255IsTheOneThatHearsThePressAndComesBackAtTheNextStart)
{
    ManyInputs rx(server);
    ASSERT_TRUE(WaitUntilListed(rx.Port(ManyInputs::kPorts - 1)));
    const auto midi = Connect();
    ASSERT_TRUE(PollUntil([&] { return midi->Outputs().size() > ManyInputs::kPorts; }, 5s));
    ScratchFolder folder;
    RecordedProblems& problems = LastingProblems();
    MessageRecorder messages(problems);
    // One run of the program, and the next start after it, with the same files.
    const auto run = [&](const std::function<void(OutputOwner&)> choose, int port, int value) {
        OutputOwner output(midi.get(), messages.Boxes());
        SwitchState toggle(output);
        Settings settings(output, problems);
        output.Count();
        settings.Load();
        choose(output);
        ASSERT_EQ(output.State(), OutputState::Reachable) << rx.Port(port);
        const int before = rx.AllEvents();
        toggle.Set(value != 0);
        EXPECT_TRUE(PollUntil([&] { return rx.AllEvents() > before; }, 5s));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(rx.AllEvents(), before + 1) << "one message, to one port";
        EXPECT_EQ(rx.Last(port), value) << "at " << rx.Port(port);
        output.Close();
        settings.Save();
    };
    const auto choosePort = [&](int port) {
        return [&, port](OutputOwner& output) {
            const int index = IndexOf(output, rx.Port(port));
            ASSERT_GE(index, 0);
            output.Change(output.Outputs()[static_cast<std::size_t>(index)]);
        };
    };
    const auto openStored = [](OutputOwner& output) { output.Open(); };

    run(choosePort(300), 300, 127);
    EXPECT_EQ(BytesOf(kSettingsFileName), (std::vector<std::uint8_t>{254, 0}));
    run(openStored, 300, 0);

    // The output listed at place 255.
    const auto outputs = midi->Outputs();
    const std::string at255 = outputs[255].name;
    const int port = std::stoi(at255.substr(at255.size() - 4));
    ASSERT_EQ(at255, rx.Port(port));
    run([&](OutputOwner& output) { output.Change(output.Outputs()[255]); }, port, 127);
    run(openStored, port, 0);
    EXPECT_TRUE(messages.Messages().empty());
}

TEST_F(JackOutput, AStoppedServerHoldsNoCallForLong)
{
    // Each call of the window's returns within a bound, whatever the server does.
    const auto bounded = [](const char* what, auto work) {
        const auto start = std::chrono::steady_clock::now();
        ReturnsWithin(20s, what, work);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << what;
    };
    {
        auto midi = OpenOn(receiver.Port());
        server.Pause();
        midi->Send({0xB0, 0x4A, 0x7F});
        bounded("the close", [&] { midi->Close(); });
        bounded("a count", [&] { midi->Outputs(); });
        bounded("an open", [&] { midi->Open(Named(*midi, receiver.Port())); });
        bounded("the end of the back end", [&] { midi.reset(); });
        server.Resume();
    }
}

// Presses that a stopped server leaves no room for are dropped, and one line says so for
// the whole run of them.
TEST_F(JackOutput, PressesBeyondTheRingAreDroppedAndOneLineSaysSo)
{
    auto midi = OpenOn(receiver.Port());
    server.Pause();
    LastingProblems().Clear();
    ReturnsWithin(20s, "40,000 sends to a stopped server",
                  [&] { SendAlternatingPresses(*midi, 40'000); });
    const auto lines = Lines(LastingProblems().Text());
    server.Resume();
    EXPECT_EQ(lines, std::vector<std::string>{"Trelvo: JACK has run no cycle for a while and its "
                                              "buffer is full; messages are dropped until it "
                                              "runs again"});
}

TEST_F(JackOutput, StartedWhileTheServerIsStoppedItListsAndOpensOnceTheServerRuns)
{
    const auto bounded = [](const char* what, auto work) {
        const auto start = std::chrono::steady_clock::now();
        ReturnsWithin(20s, what, work);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms) << what;
    };
    server.Pause();
    std::unique_ptr<JackBackend> midi;
    int count = -1;
    {
        JackClientLock lock;
        bounded("the start", [&] {
            midi = std::make_unique<JackBackend>(LastingProblems());
            count = static_cast<int>(midi->Outputs().size());
        });
    }
    EXPECT_EQ(count, 0);
    {
        JackClientLock lock;
        server.Resume();
        EXPECT_TRUE(PollUntil([&] { return Lists(*midi, receiver.Port()); }, 10s));
    }
    ASSERT_EQ(midi->Open(Named(*midi, receiver.Port())), OpenResult::Opened);
    midi->Send({0xB0, 0x4A, 0x00});
    midi->Close();
    EXPECT_EQ(receiver.WaitForEvents(1, 5s), std::vector<std::string>{"b0 4a 00"});
}

TEST(JackOutputWithoutServer, ListsNothingAndSaysNothingButWhyAnOpenFailed)
{
    ::setenv("JACK_DEFAULT_SERVER", ("trelvo-absent-" + std::to_string(::getpid())).c_str(), 1);
    ::setenv("JACK_NO_START_SERVER", "1", 1);
    ::setenv("XDG_RUNTIME_DIR", ("/tmp/trelvo-absent-" + std::to_string(::getpid())).c_str(), 1);
    RecordedProblems& problems = LastingProblems();
    const auto midi = CreatePlatformMidiBackend(problems);
    OwnerFixture session(*midi, problems);
    session.output.Count();
    EXPECT_TRUE(session.output.Outputs().empty());
    EXPECT_EQ(problems.Text(), "") << "an absent service says nothing";

    ChooseAt(session.output, 0);
    session.output.Open();
    session.toggle.Set(true);
    session.output.Close();
    EXPECT_EQ(session.messages.Texts(),
              std::vector<std::string>{"Error on opening Midi Out port."});
    // The service's line on why, then the box's on what to do.
    EXPECT_EQ(Lines(problems.Text()),
              (std::vector<std::string>{
                  "Trelvo: cannot open MIDI output 1: no MIDI outputs are listed",
                  "Trelvo: could not open MIDI output 1: no MIDI output is listed; choose an "
                  "output in Configure > Midi settings once yours is listed"}));
}

// The output the window is to open, opened ahead by the back end's thread: what the server
// shows before the window's open, and what that open or a choice of something else leaves.
TEST_F(JackOutput, AnOutputOpenedAheadIsTakenByItsOpenAndGivenUpOtherwise)
{
    MidiDump other(server, server.ClientName("other"));
    enum class Then { OpenIt, OpenTheOther, GiveUp, NotListed };
    for (const Then then : {Then::OpenIt, Then::OpenTheOther, Then::GiveUp, Then::NotListed}) {
        SCOPED_TRACE(static_cast<int>(then));
        std::unique_ptr<JackBackend> midi;
        {
            JackClientLock lock;
            midi = std::make_unique<JackBackend>(LastingProblems());
            midi->Prepare(then == Then::NotListed ? std::string("nobody:input") : receiver.Port());
            midi->Outputs();
        }
        if (then == Then::NotListed) {
            std::this_thread::sleep_for(300ms);
            const auto ports = server.Ports();
            EXPECT_EQ(std::count(ports.begin(), ports.end(), "Trelvo:Midi Out"), 0)
                << "nothing is registered for an output that is not listed";
            continue;
        }
        ASSERT_TRUE(PollUntil(
            [&] {
                return server.Connections("Trelvo:Midi Out") ==
                       std::vector<std::string>{receiver.Port()};
            },
            5s))
            << "opened ahead once the list holds it";
        if (then == Then::GiveUp) {
            midi->Prepare(std::string());
            EXPECT_TRUE(WaitUntilGone("Trelvo:Midi Out"));
            continue;
        }
        const MidiDump& target = then == Then::OpenIt ? receiver : other;
        const std::size_t atTarget = target.Events().size();
        const std::size_t atReceiver = receiver.Events().size();
        ASSERT_EQ(midi->Open(Named(*midi, target.Port())), OpenResult::Opened);
        // PipeWire tells the test's own client of the new link a little later.
        EXPECT_TRUE(PollUntil(
            [&] {
                return server.Connections("Trelvo:Midi Out") ==
                       std::vector<std::string>{target.Port()};
            },
            5s))
            << "connected to where the open points, and there alone";
        EXPECT_TRUE(midi->Reachable());
        midi->Send({0xB0, 0x4A, 0x7F});
        const auto events = target.WaitForEvents(atTarget + 1, 5s);
        ASSERT_EQ(events.size(), atTarget + 1) << "the press arrives where the open sends it";
        EXPECT_EQ(events.back(), "b0 4a 7f");
        midi->Close();
        EXPECT_TRUE(WaitUntilGone("Trelvo:Midi Out"));
        if (then == Then::OpenTheOther) {
            EXPECT_EQ(receiver.Events().size(), atReceiver) << "nothing for the one given up";
        }
    }
}

// Where the process may lock memory, all of what libjack locks is in memory and locked once
// the client has opened.
TEST_F(JackOutput, TheServersSharedMemoryEndsUpLockedWhole)
{
    const auto midi = OpenOn(receiver.Port());
    // The server's segments that this process has locked: their sizes, and how much of each
    // is in its memory, in KiB.
    const auto segments = [] {
        std::ifstream smaps("/proc/self/smaps");
        const std::regex mapping(R"(^[0-9a-f]+-[0-9a-f]+ .*)");
        std::vector<std::pair<long, long>> locked;
        bool jack = false;
        long size = 0, resident = 0;
        for (std::string line; std::getline(smaps, line);) {
            if (std::regex_match(line, mapping))
                jack = line.find("/dev/shm/jack-") != std::string::npos;
            else if (jack && line.rfind("Size:", 0) == 0)
                size = std::stol(line.substr(5));
            else if (jack && line.rfind("Rss:", 0) == 0)
                resident = std::stol(line.substr(4));
            else if (jack && line.rfind("VmFlags:", 0) == 0 && line.find(" lo") != std::string::npos)
                locked.emplace_back(size, resident);
        }
        return locked;
    };
    if (kKind != JackKind::Jackd)
        GTEST_SKIP() << "PipeWire's libjack maps no server segments of jackd's";
    rlimit limit{};
    ::getrlimit(RLIMIT_MEMLOCK, &limit);
    if (::geteuid() != 0 && limit.rlim_cur != RLIM_INFINITY)
        GTEST_SKIP() << "this process may not lock the server's memory";
    ASSERT_FALSE(segments().empty()) << "the server's segments are locked";
    EXPECT_TRUE(PollUntil(
        [&] {
            const auto now = segments();
            return std::all_of(now.begin(), now.end(),
                               [](auto segment) { return segment.second >= segment.first; });
        },
        5s))
        << "every page of them in memory";
}

namespace {

// The thread of this process called \a name, or 0.
pid_t ThreadNamed(const std::string& name)
{
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name)
            return static_cast<pid_t>(std::stol(task.path().filename().string()));
    }
    return 0;
}

// The minor page faults thread \a tid has taken: stat's tenth field, counted past the name.
long MinorFaults(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 10 && fields >> field; ++i) {
    }
    return std::stol(field);
}

} // namespace

// JACK's process thread takes no page fault once it runs cycles: not for the server's memory,
// the ring, its stack or the code of a press, from the client's activation through the first
// second and the first presses. PipeWire's libjack runs the cycles on its data thread, which
// also maps each new port's buffers from the server and sets the client up: there the count
// starts once the open has settled.
TEST_F(JackOutput, TheProcessThreadTakesNoPageFault)
{
    std::unique_ptr<JackBackend> midi;
    pid_t tid = 0;
    long before = 0;
    {
        JackClientLock lock;
        midi = std::make_unique<JackBackend>(LastingProblems());
        // Looked for closely: the count starts before the first cycle.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!(tid = ThreadNamed("trelvo-jack-rt")) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100us);
        ASSERT_NE(tid, 0) << "the process thread has started, under its name";
        before = MinorFaults(tid);
        midi->Outputs();
    }
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(Lists(*midi, receiver.Port()));
    ASSERT_EQ(midi->Open(Named(*midi, receiver.Port())), OpenResult::Opened);
    if (kKind == JackKind::PipeWire) {
        std::this_thread::sleep_for(300ms);
        before = MinorFaults(tid);
    }
    for (int press = 0; press < 20; ++press) {
        midi->Send({0xB0, 0x4A, static_cast<std::uint8_t>(press % 2 ? 0x00 : 0x7F)});
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(receiver.WaitForEvents(20, 5s).size(), 20u);
    std::this_thread::sleep_until(started + 1s);
    EXPECT_EQ(MinorFaults(tid) - before, 0) << "page faults on JACK's process thread";
}
