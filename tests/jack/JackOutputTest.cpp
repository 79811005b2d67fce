// The MIDI output against a real JACK server (dummy driver) and a receiver nobody here wrote,
// jack_midi_dump: what the program sends is what arrives, in order, even when it closes at once.
#include "JackServer.h"
#include "SessionFixture.h"
#include "midi/RtMidiBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using namespace std::chrono_literals;

namespace {

// The index of \a port among \a midi's outputs, or -1.
int IndexOf(MidiBackend& midi, const std::string& port)
{
    for (int i = 0; i < midi.Count(); ++i)
        if (midi.Name(i) == port)
            return i;
    return -1;
}

class JackOutput : public ::testing::Test
{
protected:
    JackOutput() { server.UseInThisProcess(); }

    void TearDown() override
    {
        if (HasFailure())
            PrintLogs(server.Folder());
    }

    // The program's port is connected to the receiver and to nothing else: RtMidi reports an
    // open as a success even when JACK refused the connection. A new connection shows in
    // the graph from the server's next cycle on.
    void ExpectConnectedToReceiver()
    {
        const std::vector<std::string> expected{receiver.Port()};
        std::vector<std::string> connections;
        PollUntil([&] { return (connections = server.Connections("Trelvo:Midi Out")) == expected; },
                  5s);
        EXPECT_EQ(connections, expected);
    }

    // The program's client under the lock that keeps parallel tests' "Trelvo" clients apart.
    static std::unique_ptr<RtMidiBackend> Connect(const std::vector<RtMidi::Api>& apis)
    {
        JackClientLock lock;
        return std::make_unique<RtMidiBackend>(apis);
    }

    JackServer server;
    MidiDump receiver{server, server.ClientName("receiver")};
};

} // namespace

TEST_F(JackOutput, FindsJackOutputsWhereAlsaHasNoSequencer)
{
    if (std::filesystem::exists("/dev/snd/seq"))
        GTEST_SKIP() << "this machine has ALSA's sequencer, which comes first";
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    const auto midi = Connect(compiled);
    EXPECT_EQ(midi->Api(), RtMidi::UNIX_JACK);
    EXPECT_GE(IndexOf(*midi, receiver.Port()), 0);
}

TEST_F(JackOutput, PressesArriveInOrderAndASendRightBeforeExitIsDelivered)
{
    const auto midi = Connect({RtMidi::UNIX_JACK});
    SessionFixture session;
    SetMidiService(midi.get());
    CountDevices();
    const int index = IndexOf(*midi, receiver.Port());
    ASSERT_GE(index, 0);
    Session().OutputPort = static_cast<std::uint8_t>(index);
    OpenMidiOut();
    ASSERT_NE(Session().OutputHandle, nullptr);
    EXPECT_TRUE(session.messages.Messages().empty());
    ExpectConnectedToReceiver();

    SendControlChange(74, 127);
    SendControlChange(74, 0);
    SendControlChange(74, 127);
    CloseMidiOut();
    SetMidiService(nullptr);

    EXPECT_EQ(receiver.WaitForEvents(3, 5s),
              (std::vector<std::string>{"b0 4a 7f", "b0 4a 00", "b0 4a 7f"}));
}

TEST_F(JackOutput, EverySendFollowedAtOnceByCloseArrives)
{
    const auto midi = Connect({RtMidi::UNIX_JACK});
    const int index = IndexOf(*midi, receiver.Port());
    ASSERT_GE(index, 0);
    constexpr int kRounds = 50;
    std::vector<std::string> expected;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(midi->Open(index), OpenResult::Opened);
        ExpectConnectedToReceiver();
        const std::uint8_t value = round % 2 ? 0x00 : 0x7F;
        midi->Send({0xB0, 0x4A, value});
        midi->Close();
        expected.push_back(round % 2 ? "b0 4a 00" : "b0 4a 7f");
    }
    EXPECT_EQ(receiver.WaitForEvents(kRounds, 5s), expected);
}

TEST(JackOutputWithoutServer, CountsNoDevicesAndReportsEveryOpenAsAnError)
{
    ::setenv("JACK_DEFAULT_SERVER", ("trelvo-absent-" + std::to_string(::getpid())).c_str(), 1);
    RtMidiBackend midi({RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK});
    SessionFixture session;
    SetMidiService(&midi);
    CountDevices();
    EXPECT_EQ(Session().DeviceCount, 0);
    EXPECT_EQ(DeviceName(0), "");
    Session().OutputPort = 0;
    OpenMidiOut();
    EXPECT_EQ(session.messages.Texts(),
              std::vector<std::string>{"Error on opening Midi Out port."});
    SendControlChange(74, 127);
    CloseMidiOut();
    SetMidiService(nullptr);
}
