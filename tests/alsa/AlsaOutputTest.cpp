// The Linux MIDI output against ALSA's real sequencer (run in tools/alsa-guest), with a JACK
// server beside it: one list, the sequencer's outputs first as `aconnect -o` lists them, then
// JACK's; the bytes that arrive at receivers nobody here wrote, at aseqdump and, through a
// virtual raw MIDI port, on the raw side where a cable would be; a port another program holds;
// a receiver that goes.
#include "AlsaSequencer.h"
#include "FollowedPresses.h"
#include "JackClientLock.h"
#include "JackServer.h"
#include "MidiText.h"
#include "SessionFixture.h"
#include "midi/PlatformMidiBackend.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kPresses = {"b0 4a 7f", "b0 4a 00", "b0 4a 7f"};

// Sequencer clients that start, each with a port, and end at once: far more announcements
// than a client's input holds unread (200 events).
void FloodTheAnnouncements(int clients)
{
    for (int i = 0; i < clients; ++i) {
        snd_seq_t* seq = nullptr;
        ASSERT_GE(snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0), 0);
        snd_seq_create_simple_port(seq, "flood",
                                   SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
                                   SND_SEQ_PORT_TYPE_APPLICATION);
        snd_seq_close(seq);
    }
}

class AlsaOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveAlsaSequencer()) {
            // In the guest a missing sequencer is a broken guest, not a reason to run nothing.
            if (std::getenv("TRELVO_ALSA_GUEST"))
                FAIL() << "TRELVO_ALSA_GUEST is set but /dev/snd/seq cannot be read and "
                          "written: the guest has no ALSA sequencer";
            GTEST_SKIP() << "no ALSA sequencer here; tools/alsa-guest runs these tests";
        }
        midi = CreatePlatformMidiBackend(LastingProblems());
    }

    void TearDown() override
    {
        if (HasFailure())
            PrintLogs(logs.Path());
    }

    // The program's output that is \a port; one of no service when it is not listed.
    MidiPort Listed(const AlsaPort& port)
    {
        for (const MidiPort& output : midi->Outputs())
            if (output.name == port.ListedName())
                return output;
        return {port.ListedName(), {}, PortDirection::Output, {}, 0};
    }

    // The program's MIDI output on the platform's own services, opened on \a port.
    void OpenOutput(const AlsaPort& port)
    {
        session.emplace(*midi, LastingProblems());
        session->output.Count();
        const int index = IndexOf(session->output, port.ListedName());
        ASSERT_GE(index, 0) << port.ListedName() << " is not listed";
        ChooseAt(session->output, index);
        session->output.Open();
        ASSERT_TRUE(session->output.IsOpen());
        EXPECT_TRUE(session->messages.Messages().empty());
        EXPECT_TRUE(midi->Reachable());
        EXPECT_EQ(ProgramConnections(), std::vector<std::string>{port.Address()});
    }

    void PressThreeTimesAndExit()
    {
        session->toggle.Set(true);
        session->toggle.Set(false);
        session->toggle.Set(true);
        session->output.Close();
        session.reset();
    }

    // The program's own port, which sends and so is not among the outputs.
    static std::optional<AlsaPort> ProgramPort() { return FindPort(AlsaSenders(), "Trelvo"); }

    // Where the program's port sends to now; nowhere once the output is closed.
    static std::vector<std::string> ProgramConnections()
    {
        const auto own = ProgramPort();
        return own ? AlsaConnectionsFrom(own->Address()) : std::vector<std::string>{};
    }

    // Opens the output on \a receiver's port and sees one press arrive there.
    void OpenAndPressOnce(AseqDump& receiver)
    {
        ASSERT_EQ(midi->Open(Listed(receiver.Port())), OpenResult::Opened);
        midi->Send({0xB0, 0x4A, 0x7F});
        ASSERT_EQ(receiver.WaitForEvents(1, 5s).size(), 1u);
    }

    // What the program says when its output at \a old has gone and is back at \a back.
    static std::vector<std::string> GoneAndBack(const AlsaPort& old, const AlsaPort& back)
    {
        return {"Trelvo: the MIDI output \"" + old.ListedName() +
                    "\" has gone from the ALSA sequencer",
                "Trelvo: the MIDI output \"" + back.ListedName() + "\" is back"};
    }

    LogFolder logs{"trelvo-alsa"};
    std::unique_ptr<MidiBackend> midi;
    // The output's owner over midi, once a test opens an output through it.
    std::optional<OwnerFixture> session;
};

} // namespace

TEST_F(AlsaOutput, ListsTheSequencersOutputsAsAconnectShowsThemThenJacks)
{
    JackServer jack;
    MidiDump jackReceiver(jack, jack.ClientName("receiver"));
    AseqDump receiver(logs);
    {
        JackClientLock lock;
        midi = CreatePlatformMidiBackend(LastingProblems());
        midi->Outputs();
    }
    std::vector<std::string> expected, stable;
    for (const AlsaPort& port : AlsaOutputs()) {
        expected.push_back(port.ListedName());
        stable.push_back(port.clientName + ":" + port.portName);
    }
    const std::size_t alsa = expected.size();
    ASSERT_GE(alsa, 4u);
    for (const std::string& port : jack.MidiInputs()) {
        expected.push_back(port);
        stable.push_back(port);
    }
    const std::vector<MidiPort> outputs = midi->Outputs();
    std::vector<std::string> names, stableNames;
    for (const MidiPort& output : outputs) {
        names.push_back(output.name);
        stableNames.push_back(output.stableName);
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(stableNames, stable) << "the sequencer's numbers are left out";
    EXPECT_EQ(names[0], "Midi Through:Midi Through Port-0 14:0");
    EXPECT_EQ(stableNames[1], "Virtual Raw MIDI 0-0:VirMIDI 0-0");
    EXPECT_EQ(names[alsa - 1], receiver.Port().ListedName());
    EXPECT_EQ(names.back(), jackReceiver.Port());

    // Both services' outputs are there to choose, and each takes the presses.
    ASSERT_EQ(midi->Open(outputs[alsa - 1]), OpenResult::Opened);
    midi->Send({0xB0, 0x4A, 0x7F});
    midi->Close();
    ASSERT_EQ(midi->Open(outputs.back()), OpenResult::Opened);
    midi->Send({0xB0, 0x4A, 0x00});
    midi->Close();
    EXPECT_EQ(receiver.WaitForEvents(1, 5s), std::vector<std::string>{"b0 4a 7f"});
    EXPECT_EQ(jackReceiver.WaitForEvents(1, 5s), std::vector<std::string>{"b0 4a 00"});
    midi.reset(); // before its JACK server ends
}

TEST_F(AlsaOutput, PressesArriveAtAseqdumpInOrderOnTheChosenChannel)
{
    AseqDump receiver(logs);
    OpenOutput(receiver.Port());
    session->output.SetChannel(9);
    session->toggle.Set(true);
    session->output.SetChannel(0);
    PressThreeTimesAndExit();
    EXPECT_EQ(receiver.WaitForEvents(4, 5s),
              (std::vector<std::string>{"b9 4a 7f", "b0 4a 7f", "b0 4a 00", "b0 4a 7f"}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(receiver.Events().size(), 4u) << "nothing more: no reset at close";
    EXPECT_EQ(ProgramConnections(), std::vector<std::string>{}) << "connected after close";
}

TEST_F(AlsaOutput, TheExactBytesAndABurstOf1000ReachAVirtualCableWhole)
{
    RawMidiDump cable(logs, "hw:0,0");
    const auto virmidi = FindPort(AlsaOutputs(), "Virtual Raw MIDI 0-0");
    ASSERT_TRUE(virmidi);
    OpenOutput(*virmidi);
    midi->Send({0x93, 0x3C, 0x40});
    midi->Send({0xE0, 0x00, 0x40});
    LastingProblems().Clear();
    for (int i = 0; i < 1000; ++i)
        session->toggle.Set(i % 2 == 0);
    session->output.Close();
    session.reset();
    EXPECT_EQ(LastingProblems().Text(), "") << "nothing was dropped";
    std::vector<std::string> expected{"93 3c 40", "e0 00 40"};
    for (const std::string& press : AlternatingPresses(1000))
        expected.push_back(press);
    // Running status: the cable carries the status byte of a run of control changes once.
    const auto messages = MidiMessages(cable.WaitForBytes(6 + 1 + 2 * 1000, 10s));
    ASSERT_EQ(messages.size(), expected.size());
    EXPECT_EQ(messages, expected);
}

TEST_F(AlsaOutput, EverySendFollowedAtOnceByCloseArrives)
{
    AseqDump receiver(logs);
    const MidiPort listed = Listed(receiver.Port());
    ASSERT_FALSE(listed.service.empty());
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(midi->Open(listed), OpenResult::Opened);
        midi->Send({0xB0, 0x4A, static_cast<std::uint8_t>(round % 2 ? 0x00 : 0x7F)});
        midi->Close();
    }
    EXPECT_EQ(ProgramConnections(), std::vector<std::string>{});
    EXPECT_EQ(receiver.WaitForEvents(kRounds, 10s), AlternatingPresses(kRounds));
}

TEST_F(AlsaOutput, APortAnotherProgramHoldsIsAllocated)
{
    AseqDump receiver(logs);
    // aconnect's exclusive connection holds the receiver's port for Midi Through alone.
    ChildProcess hold({"aconnect", "-e", "14:0", receiver.Port().Address()}, CurrentEnvironment(),
                      logs.Path() / "aconnect.log");
    ASSERT_TRUE(PollUntil([&] { return !hold.Running(); }, 5s));
    ASSERT_EQ(hold.ExitCode(), 0) << TextOf(hold.Output());

    session.emplace(*midi, LastingProblems());
    session->output.Count();
    ChooseAt(session->output, IndexOf(session->output, receiver.Port().ListedName()));
    LastingProblems().Clear();
    session->output.Open();
    const auto lines = Lines(LastingProblems().Text());
    EXPECT_FALSE(session->output.IsOpen());
    EXPECT_EQ(session->messages.Texts(),
              std::vector<std::string>{"Midi Out port already allocated"});
    // The service's line on why, then the box's on what to do.
    const std::string output = "MIDI output \"" + receiver.Port().ListedName() + "\"";
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Trelvo: cannot open " + output + ": another program holds it",
                         "Trelvo: the " + output +
                             " is held by another program; close that program (or give both "
                             "programs a port of a loopback driver), then choose the output "
                             "again in Configure > Midi settings"}));
    session.reset();
}

TEST_F(AlsaOutput, AReceiverThatQuitsIsUnreachableAndCannotBeOpenedAgain)
{
    auto receiver = std::make_unique<AseqDump>(logs);
    const AlsaPort port = receiver->Port();
    const MidiPort listed = Listed(port);
    ASSERT_FALSE(listed.service.empty());
    ASSERT_EQ(midi->Open(listed), OpenResult::Opened);
    EXPECT_TRUE(midi->Reachable());
    LastingProblems().Clear();
    receiver.reset();
    EXPECT_TRUE(PollUntil([&] { return !midi->Reachable(); }, 5s));
    EXPECT_FALSE(midi->Reachable());
    midi->Send({0xB0, 0x4A, 0x7F});
    midi->Close();
    EXPECT_EQ(Lines(LastingProblems().Text()),
              std::vector<std::string>{"Trelvo: the MIDI output \"" + port.ListedName() +
                                       "\" has gone from the ALSA sequencer"});

    LastingProblems().Clear();
    EXPECT_EQ(midi->Open(listed), OpenResult::Failed);
    const auto lines = Lines(LastingProblems().Text());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Trelvo: cannot open MIDI output \"" + port.ListedName() + "\": ", 0),
              0u)
        << lines[0];
    EXPECT_FALSE(ProgramPort().has_value()) << "no port is left after the failed open";
}

TEST_F(AlsaOutput, AfterAReturnEveryPressArrivesOnceInOrderAndTheDeviceHearsTheLabel)
{
    struct Case
    {
        const char* what;
        // Whether a client of another name takes the receiver's number while it is gone, so
        // that it comes back under a new one.
        bool numberTaken;
        // Whether so many clients come and go before its return that the program's unread
        // announcements overrun, the sequencer dropping them, that of the return among them.
        bool overrun;
    };
    for (const Case& c :
         {Case{"back under its old number", false, false},
          Case{"back under a new number, its old one taken by another client", true, false},
          Case{"back after more announcements than the program's client holds", false, true}}) {
        SCOPED_TRACE(c.what);
        // A client of its own for each case, which takes the number the last one freed.
        midi.reset();
        midi = CreatePlatformMidiBackend(LastingProblems());
        auto receiver = std::make_unique<AseqDump>(logs);
        const AlsaPort old = receiver->Port();
        OpenOutput(old);
        int value = 0;
        auto expected = Press(session->output, 3, 0ms, value);
        ASSERT_EQ(receiver->WaitForEvents(3, 5s), expected);

        LastingProblems().Clear();
        receiver.reset();
        EXPECT_TRUE(FollowUntil(session->output, [&] { return session->output.State() == OutputState::Unreachable; }, 5s));
        std::unique_ptr<AseqNet> other;
        if (c.numberTaken) {
            other = std::make_unique<AseqNet>(logs, "Other Synth");
            ASSERT_EQ(other->Port().Address(), old.Address()) << "it took the freed number";
        }
        // Dropped, never kept, and none of them for the client that has the number now.
        Press(session->output, 2, 0ms, value);
        if (c.overrun)
            FloodTheAnnouncements(300);
        receiver = std::make_unique<AseqDump>(logs);
        const AlsaPort back = receiver->Port();
        ASSERT_EQ(back.Address() != old.Address(), c.numberTaken) << back.Address();
        EXPECT_TRUE(FollowUntil(session->output, [&] { return session->output.State() == OutputState::Reachable; }, 5s))
            << "within 5 s of its return";
        EXPECT_EQ(ProgramConnections(), std::vector<std::string>{back.Address()});
        // The value the label shows, once; then every press, once and in order.
        expected = {"b0 4a 7f"};
        const auto next = Press(session->output, 20, 20ms, value);
        expected.insert(expected.end(), next.begin(), next.end());
        EXPECT_EQ(receiver->WaitForEvents(expected.size(), 5s), expected);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(receiver->Events(), expected);
        session->output.Close();
        EXPECT_EQ(Lines(LastingProblems().Text()), GoneAndBack(old, back));
        if (other) {
            EXPECT_EQ(other->Events(), std::vector<std::string>{})
                << "the client on the old number got the output's messages";
        }
        session.reset();
        midi.reset();
    }
}

TEST_F(AlsaOutput, AClientWithItsProcessNumberInItsNameIsFoundAgain)
{
    auto synth = std::make_unique<AseqNet>(logs, "FLUID Synth (4242)");
    OpenOutput(synth->Port());
    LastingProblems().Clear();
    synth.reset();
    EXPECT_TRUE(FollowUntil(session->output, [&] { return session->output.State() == OutputState::Unreachable; }, 5s));
    synth = std::make_unique<AseqNet>(logs, "FLUID Synth (5151)");
    EXPECT_TRUE(FollowUntil(session->output, [&] { return session->output.State() == OutputState::Reachable; }, 5s));
    EXPECT_EQ(ProgramConnections(), std::vector<std::string>{synth->Port().Address()});
    session->toggle.Set(true);
    EXPECT_TRUE(PollUntil([&] { return synth->Events().size() == 1; }, 5s));
    session->output.Close();
    session.reset();
    const auto lines = Lines(LastingProblems().Text());
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "Trelvo: the MIDI output \"" + synth->Port().ListedName() + "\" is back");
}

TEST_F(AlsaOutput, APatchbayMoveIsFollowedAndTheOldSubscriptionNotRestored)
{
    AseqDump first(logs);
    auto second = std::make_unique<AseqNet>(logs, "Second Synth");
    OpenOutput(first.Port());
    session->toggle.Set(true);
    ASSERT_EQ(first.WaitForEvents(1, 5s).size(), 1u);
    const std::string own = ProgramPort()->Address();
    const auto patch = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "aconnect");
        ChildProcess edit(args, CurrentEnvironment(), logs.Path() / "aconnect.log");
        ASSERT_TRUE(PollUntil([&] { return !edit.Running(); }, 5s));
        ASSERT_EQ(edit.ExitCode(), 0) << TextOf(edit.Output());
    };

    LastingProblems().Clear();
    patch({"-d", own, first.Port().Address()});
    EXPECT_TRUE(FollowUntil(session->output, [&] { return session->output.State() == OutputState::Unreachable; }, 5s))
        << "subscribed to nothing, it cannot be reached";
    patch({own, second->Port().Address()});
    EXPECT_TRUE(FollowUntil(session->output, [&] { return session->output.State() == OutputState::Reachable; }, 5s));
    session->toggle.Set(false);
    EXPECT_TRUE(PollUntil([&] { return !second->Events().empty(); }, 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(ProgramConnections(), std::vector<std::string>{second->Port().Address()})
        << "the subscription removed in the patchbay stays removed";
    EXPECT_EQ(first.Events(), std::vector<std::string>{"b0 4a 7f"});
    session->output.Close();
    session.reset();
    EXPECT_EQ(Lines(LastingProblems().Text()), std::vector<std::string>{})
        << "nothing has gone, and nothing is back";
}
