// The WinMM back end's following of a device that goes and comes back, against the stand-in
// for WinMM (WinMmStandIn.h): a device list that changes as USB devices are unplugged and
// plugged in again, sends that fail on a handle whose device has gone, device notices, and
// names beyond the ANSI code page.
#include "FollowedPresses.h"
#include "MidiText.h"
#include "SessionFixture.h"
#include "WinMmStandIn.h"
#include "midi/PortName.h"
#include "midi/WinMmBackend.h"
#include "settings/OutputNameFile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

using namespace standin;

// The stand-in as a test starts with it.
bool StartFresh()
{
    Fresh();
    return true;
}

class WinMmReturn : public ::testing::Test
{
protected:
    // The program's output, opened on the interface.
    void OpenTheInterface()
    {
        session.emplace(*midi, LastingProblems());
        session->output.Count();
        ChooseAt(session->output, 1);
        session->output.Open();
        ASSERT_EQ(session->output.State(), OutputState::Reachable);
    }

    void TearDown() override
    {
        if (session)
            session->output.Close();
        session.reset();
    }

    bool fresh = StartFresh();
    ScratchFolder folder;
    std::unique_ptr<WinMmBackend> midi = std::make_unique<WinMmBackend>(LastingProblems(), kWinMm);
    // The output's owner over midi, once a test opens an output through it.
    std::optional<OwnerFixture> session;
};

constexpr DWORD kPost = 0x007F4AB0;
constexpr DWORD kPre = 0x00004AB0;

} // namespace

TEST_F(WinMmReturn, AnInterfaceUnpluggedAndPluggedInAgainComesBackWithTheLabelsValue)
{
    struct Case
    {
        const char* what;
        // Whether Windows tells of the replug, or only the look once a second finds it.
        bool noticed;
    };
    for (const Case& c : {Case{"with a device notice", true}, Case{"found by looking", false}}) {
        SCOPED_TRACE(c.what);
        Fresh();
        midi = std::make_unique<WinMmBackend>(LastingProblems(), kWinMm);
        OpenTheInterface();
        LastingProblems().Clear();
        int value = 0;
        Press(session->output, 1, 0ms, value);
        ASSERT_TRUE(PollUntil([] { return Received(kInterface).size() == 1; }, 5s));

        // Unplugged: the next send fails, and the output is gone; nothing more is handed on.
        ListOutputs({kWavetable});
        Press(session->output, 1, 0ms, value);
        EXPECT_TRUE(FollowUntil(
            session->output, [&] { return session->output.State() == OutputState::Unreachable; },
            5s));
        Press(session->output, 2, 0ms, value);

        // Plugged in again, listed first now: the old handle is closed, the new one opened,
        // and the device hears the label's value once, then the next press.
        ListOutputs({kInterface, kWavetable});
        if (c.noticed)
            midi->DevicesChanged();
        EXPECT_TRUE(FollowUntil(
            session->output, [&] { return session->output.State() == OutputState::Reachable; },
            5s));
        Press(session->output, 1, 0ms, value);
        EXPECT_TRUE(PollUntil([] { return Received(kInterface).size() == 3; }, 5s));
        EXPECT_EQ(Received(kInterface), (std::vector<DWORD>{kPost, kPre, kPost}));
        EXPECT_EQ(OpenOutputs(), 1u);
        session->output.Count();
        EXPECT_EQ(session->output.Place(), 0) << "saved where it is listed now";
        session->output.Close();
        EXPECT_EQ(OpenOutputs(), 0u);
        const auto lines = Lines(LastingProblems().Text());
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "Trelvo: the MIDI output \"USB MIDI Interface\" has gone (WinMM "
                            "answers error " +
                                std::to_string(MMSYSERR_NODRIVER) + ")");
        EXPECT_EQ(lines[1], "Trelvo: the MIDI output \"USB MIDI Interface\" is back");
        session.reset();
    }
}

TEST_F(WinMmReturn, ADeviceNoticeAfterWhichItIsNotListedMakesItUnreachable)
{
    OpenTheInterface();
    LastingProblems().Clear();
    ListOutputs({kWavetable});
    midi->DevicesChanged();
    EXPECT_TRUE(FollowUntil(
        session->output, [&] { return session->output.State() == OutputState::Unreachable; }, 5s));
    EXPECT_FALSE(midi->Reachable());
    EXPECT_EQ(Lines(LastingProblems().Text()),
              std::vector<std::string>{
                  "Trelvo: the MIDI output \"USB MIDI Interface\" has gone (no longer listed)"});
}

TEST_F(WinMmReturn, NamesBeyondTheAnsiCodePageAreKeptInUtf8)
{
    const std::wstring wide = L"Fl\u00fcgel \u03a9 \u65e5\u672c MIDI";
    const std::string utf8 = "Fl\xc3\xbc"
                             "gel \xce\xa9 \xe6\x97\xa5\xe6\x9c\xac MIDI";
    ListOutputs({kWavetable, wide});
    const auto outputs = midi->Outputs();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[1].name, utf8);
    // Through the name file to the next start, and found there by it.
    std::string why;
    ASSERT_TRUE(WriteOutputNameFile({1, outputs[1].stableName}, why)) << why;
    const auto stored = ReadOutputNameFile();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, utf8);
    ListOutputs({wide, kWavetable});
    EXPECT_EQ(FindPort(midi->Outputs(), stored->name, stored->port), 0);
}

TEST_F(WinMmReturn, APortRenamedOnlyInCaseOrSpacingIsFoundAgain)
{
    ListOutputs({kWavetable, L"usb  midi interface"});
    EXPECT_EQ(FindPort(midi->Outputs(), "USB MIDI Interface", 1), 1);
}

TEST_F(WinMmReturn, OfTwoDevicesOfOneNameTheOpenOneKeepsItsIndex)
{
    // Two interfaces of one model are listed under one name; the second is chosen.
    ListOutputs({kInterface, kInterface});
    OpenTheInterface();
    session->output.Count();
    EXPECT_EQ(session->output.Place(), 1) << "the index saved is the open one's";
}
