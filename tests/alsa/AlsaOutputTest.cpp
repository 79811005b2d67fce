// The MIDI output against ALSA's real sequencer (run in tools/alsa-guest): the outputs as
// `aconnect -o` lists them, and the bytes that arrive at receivers nobody here wrote, at
// aseqdump and, through a virtual raw MIDI port, on the raw side where a cable would be.
#include "AlsaSequencer.h"
#include "SessionFixture.h"
#include "midi/RtMidiBackend.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> kPresses = {"b0 4a 7f", "b0 4a 00", "b0 4a 7f"};

class AlsaOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveAlsaSequencer())
            GTEST_SKIP() << "no ALSA sequencer here; tools/alsa-guest runs these tests";
    }

    void TearDown() override
    {
        if (HasFailure())
            PrintLogs(logs.Path());
    }

    // The program's MIDI output on the platform's own service, opened on \a port.
    void OpenOutput(RtMidiBackend& midi, const AlsaPort& port)
    {
        SetMidiService(&midi);
        CountDevices();
        Session().OutputPort = 255;
        for (int i = 0; i < Session().DeviceCount; ++i)
            if (DeviceName(i) == port.ListedName())
                Session().OutputPort = static_cast<std::uint8_t>(i);
        ASSERT_NE(Session().OutputPort, 255) << port.ListedName() << " is not listed";
        OpenMidiOut();
        ASSERT_NE(Session().OutputHandle, nullptr);
        EXPECT_TRUE(session.messages.Messages().empty());
        const auto own = ProgramPort();
        ASSERT_TRUE(own) << "no client \"Trelvo\" on the sequencer";
        EXPECT_EQ(AlsaConnectionsFrom(own->Address()), std::vector<std::string>{port.Address()});
    }

    void PressThreeTimesAndExit()
    {
        SendControlChange(74, 127);
        SendControlChange(74, 0);
        SendControlChange(74, 127);
        CloseMidiOut();
        SetMidiService(nullptr);
    }

    // The program's own port, which sends and so is not among the outputs.
    static std::optional<AlsaPort> ProgramPort() { return FindPort(AlsaSenders(), "Trelvo"); }

    // Where the program's port sends to now; nowhere once the output is closed.
    static std::vector<std::string> ProgramConnections()
    {
        const auto own = ProgramPort();
        return own ? AlsaConnectionsFrom(own->Address()) : std::vector<std::string>{};
    }

    LogFolder logs{"trelvo-alsa"};
    SessionFixture session;
};

} // namespace

TEST_F(AlsaOutput, ListsEveryOutputAsAconnectShowsItMidiThroughFirst)
{
    AseqDump receiver(logs);
    const std::vector<AlsaPort> ports = AlsaOutputs();
    RtMidiBackend midi;
    EXPECT_EQ(midi.Api(), RtMidi::LINUX_ALSA) << "the sequencer comes before JACK";
    ASSERT_EQ(midi.Count(), static_cast<int>(ports.size()));
    for (int i = 0; i < midi.Count(); ++i)
        EXPECT_EQ(midi.Name(i), ports[i].ListedName()) << "output " << i;
    ASSERT_GE(ports.size(), 4u);
    EXPECT_EQ(midi.Name(0), "Midi Through:Midi Through Port-0 14:0");
    EXPECT_EQ(midi.Name(1), "Virtual Raw MIDI 0-0:VirMIDI 0-0 16:0");
    EXPECT_EQ(midi.Name(midi.Count() - 1), receiver.Port().ListedName());
    EXPECT_EQ(midi.Name(midi.Count()), "");
    EXPECT_EQ(midi.Open(midi.Count()), OpenResult::Failed);
}

TEST_F(AlsaOutput, PressesArriveAtAseqdumpInOrderOnTheChosenChannel)
{
    AseqDump receiver(logs);
    RtMidiBackend midi;
    OpenOutput(midi, receiver.Port());
    Session().Channel = 9;
    SendControlChange(74, 127);
    Session().Channel = 0;
    PressThreeTimesAndExit();
    EXPECT_EQ(receiver.WaitForEvents(4, 5s),
              (std::vector<std::string>{"b9 4a 7f", "b0 4a 7f", "b0 4a 00", "b0 4a 7f"}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(receiver.Events().size(), 4u) << "nothing more: no reset at close";
    EXPECT_EQ(ProgramConnections(), std::vector<std::string>{}) << "connected after close";
}

TEST_F(AlsaOutput, TheExactBytesReachAVirtualCable)
{
    RawMidiDump cable(logs, "hw:0,0");
    const auto virmidi = FindPort(AlsaOutputs(), "Virtual Raw MIDI 0-0");
    ASSERT_TRUE(virmidi);
    RtMidiBackend midi;
    OpenOutput(midi, *virmidi);
    PressThreeTimesAndExit();
    const auto bytes = cable.WaitForBytes(7, 5s);
    EXPECT_EQ(MidiMessages(bytes), kPresses);
}

TEST_F(AlsaOutput, ReopeningAfterCloseDeliversAgain)
{
    AseqDump receiver(logs);
    RtMidiBackend midi;
    int index = -1;
    for (int i = 0; i < midi.Count(); ++i)
        if (midi.Name(i) == receiver.Port().ListedName())
            index = i;
    ASSERT_GE(index, 0);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(midi.Open(index), OpenResult::Opened);
        midi.Send({0xB0, 0x4A, 0x7F});
        midi.Close();
        EXPECT_EQ(ProgramConnections(), std::vector<std::string>{}) << "round " << round;
    }
    EXPECT_EQ(receiver.WaitForEvents(3, 5s),
              (std::vector<std::string>{"b0 4a 7f", "b0 4a 7f", "b0 4a 7f"}));
}
