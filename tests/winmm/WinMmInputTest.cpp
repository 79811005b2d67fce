// The WinMM back end's input against the stand-in for WinMM (WinMmStandIn.h): a foot
// controller's messages through the input's callback flipping the switch, the message sent
// from the back end's thread, the feedback for the controller's light and its echo, and an
// input that goes and comes back.
#include "MidiText.h"
#include "Polling.h"
#include "SessionFixture.h"
#include "WinMmStandIn.h"
#include "midi/SwitchCore.h"
#include "midi/WinMmBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using namespace standin;

namespace {

const std::wstring kPedal = L"FCB1010";
const std::wstring kKeyboard = L"USB Keystation";

// A control change on channel 1 as a short-message word.
DWORD Cc(int controller, int value)
{
    return ShortMessageWord(
        {0xB0, static_cast<std::uint8_t>(controller), static_cast<std::uint8_t>(value)});
}

DWORD Value74(SwitchSide side)
{
    return Cc(74, side == SwitchSide::Post ? 127 : 0);
}

DWORD Light64(SwitchSide side)
{
    return Cc(64, side == SwitchSide::Post ? 127 : 0);
}

// The pedal's press and release, a debounce apart.
void Tread()
{
    Play(kPedal, Cc(64, 127));
    Sleep(30);
    Play(kPedal, Cc(64, 0));
    Sleep(30);
}

std::optional<MidiPort> Named(const std::vector<MidiPort>& ports, const std::wstring& name)
{
    for (const MidiPort& port : ports)
        if (port.name == std::string(name.begin(), name.end()))
            return port;
    return std::nullopt;
}

using Change = std::pair<SwitchSide, bool>;

class WinMmInput : public ::testing::Test
{
protected:
    void SetUp() override { Restart(); }

    // The stand-in afresh with the interface, the pedal's two sides and a keyboard; a new back
    // end, the output opened on the interface, the switch given with the trigger, controller 64
    // on channel 1.
    void Restart(TriggerMode mode = TriggerMode::EachPressFlips)
    {
        midi.reset();
        Fresh();
        ListOutputs({kWavetable, kInterface, kPedal});
        ListInputs({kKeyboard, kPedal});
        LastingProblems().Clear();
        {
            std::lock_guard lock(changesLock);
            changes.clear();
        }
        core = std::make_shared<SwitchCore>();
        midi = std::make_unique<WinMmBackend>(LastingProblems(), kWinMm);
        outputs = midi->Outputs();
        ASSERT_EQ(midi->Open(*Named(outputs, kInterface)), OpenResult::Opened);
        midi->SetSwitch(core, [this](SwitchSide side, bool sent) {
            std::lock_guard lock(changesLock);
            changes.emplace_back(side, sent);
        });
        midi->ChooseTrigger(Trigger{TriggerKind::Controller, 64, 1}, mode);
    }

    void ReadThePedal()
    {
        midi->OpenInput(Named(midi->Inputs(), kPedal));
        ASSERT_TRUE(PollUntil([] { return Reading(kPedal) == 1; }, 5s));
    }

    std::vector<Change> Changes()
    {
        std::lock_guard lock(changesLock);
        return changes;
    }

    void TearDown() override
    {
        midi.reset();
        EXPECT_EQ(OpenInputs(), 0u) << "every handle closed at the end";
        EXPECT_EQ(OpenOutputs(), 0u);
    }

    std::shared_ptr<SwitchCore> core;
    std::unique_ptr<WinMmBackend> midi;
    std::vector<MidiPort> outputs;
    std::mutex changesLock;
    std::vector<Change> changes;
};

} // namespace

TEST_F(WinMmInput, FivePressesOfAPedalGiveFiveFlipsTheirMessagesAndTheLight)
{
    struct Case
    {
        const char* what;
        std::wstring feedback;
    };
    for (const Case& c :
         {Case{"the light on the pedal's own output", kPedal},
          Case{"the light on the output's device, through its one handle", kInterface}}) {
        SCOPED_TRACE(c.what);
        Restart();
        midi->OpenFeedback(Named(outputs, c.feedback));
        ReadThePedal();
        // The light starts right: the switch's state once its output is reachable.
        ASSERT_TRUE(PollUntil([&] { return !Received(c.feedback).empty(); }, 5s));

        for (int press = 0; press < 5; ++press)
            Tread();
        ASSERT_TRUE(PollUntil([&] { return Changes().size() >= 5; }, 5s));
        Sleep(100);

        std::vector<Change> flips;
        std::vector<DWORD> values, light{Light64(SwitchSide::Pre)}, both = light;
        for (int press = 0; press < 5; ++press) {
            const SwitchSide side = press % 2 == 0 ? SwitchSide::Post : SwitchSide::Pre;
            flips.emplace_back(side, true);
            values.push_back(Value74(side));
            light.push_back(Light64(side));
            both.push_back(Value74(side));
            both.push_back(Light64(side));
        }
        EXPECT_EQ(Changes(), flips);
        EXPECT_EQ(core->Side(), SwitchSide::Post);
        EXPECT_EQ(core->Presses(), 5u);
        if (c.feedback == kInterface) {
            EXPECT_EQ(Received(kInterface), both);
        } else {
            EXPECT_EQ(Received(kInterface), values);
            EXPECT_EQ(Received(kPedal), light);
        }
        EXPECT_TRUE(LastingProblems().Lines().empty())
            << ::testing::PrintToString(LastingProblems().Lines());
    }
}

TEST_F(WinMmInput, ADriverWhoseTimeStampsStandStillLosesNoPressAfterItsFirstSecond)
{
    StillStamps();
    ReadThePedal();
    Sleep(1100);
    for (int press = 0; press < 3; ++press)
        Tread();
    ASSERT_TRUE(PollUntil([&] { return Changes().size() >= 3; }, 5s)) << Changes().size();
    Sleep(100);
    EXPECT_EQ(Changes().size(), 3u);
}

TEST_F(WinMmInput, FollowingTheValueABounceSettlesOnItsLastStateWhenTheDebounceEnds)
{
    Restart(TriggerMode::FollowsTheValue);
    ReadThePedal();
    // A press and a release in one millisecond: the release is read inside the debounce, and
    // no message comes after it; its state is set once the debounce has passed.
    Play(kPedal, Cc(64, 127));
    Play(kPedal, Cc(64, 0));
    ASSERT_TRUE(PollUntil([&] { return Changes().size() >= 2; }, 5s));
    EXPECT_EQ(Changes(), (std::vector<Change>{{SwitchSide::Post, true}, {SwitchSide::Pre, true}}));
    EXPECT_EQ(Received(kInterface),
              (std::vector<DWORD>{Value74(SwitchSide::Post), Value74(SwitchSide::Pre)}));
}

TEST_F(WinMmInput, TheEchoOfTheLightFlipsNothing)
{
    // The pedal's thru sends everything its output gets back to its input.
    Thru(kPedal, kPedal);
    midi->OpenFeedback(Named(outputs, kPedal));
    ReadThePedal();
    ASSERT_TRUE(PollUntil([] { return Received(kPedal).size() == 1; }, 5s));

    Tread();
    ASSERT_TRUE(PollUntil([] { return Received(kPedal).size() == 2; }, 5s));
    // Presses in the window: the light follows them, and so does its echo.
    core->Press(SwitchSide::Pre);
    midi->SwitchPressed();
    ASSERT_TRUE(PollUntil([] { return Received(kPedal).size() == 3; }, 5s));
    Sleep(30);
    core->Press(SwitchSide::Post);
    midi->SwitchPressed();
    ASSERT_TRUE(PollUntil([] { return Received(kPedal).size() == 4; }, 5s));
    Sleep(30);
    midi->ResendFeedback();
    ASSERT_TRUE(PollUntil([] { return Received(kPedal).size() == 5; }, 5s));
    Sleep(200);

    EXPECT_EQ(Changes(), (std::vector<Change>{{SwitchSide::Post, true}}));
    EXPECT_EQ(core->Side(), SwitchSide::Post);
    EXPECT_EQ(core->Presses(), 3u);
    const SwitchSide pre = SwitchSide::Pre, post = SwitchSide::Post;
    EXPECT_EQ(Received(kPedal), (std::vector<DWORD>{Light64(pre), Light64(post), Light64(pre),
                                                    Light64(post), Light64(post)}));
}

TEST_F(WinMmInput, AnInputThatGoesIsReadAgainWhenItIsBackAtAnotherIndex)
{
    struct Case
    {
        const char* what;
        bool unplugged; // listed no more, then again, first
        bool noticed;   // with Windows' device notices, else found by the look once a second
        bool closedByDriver;
        std::vector<std::string> lines;
    };
    const std::vector<std::string> lost{"the MIDI input \"FCB1010\" has gone (no longer listed)",
                                        "the MIDI input \"FCB1010\" is back"};
    for (const Case& c : {Case{"unplugged, with device notices", true, true, false, lost},
                          Case{"unplugged, found by looking", true, false, false, lost},
                          Case{"closed by its driver",
                               false,
                               false,
                               true,
                               {"the MIDI input \"FCB1010\" has gone (its driver closed it)",
                                "the MIDI input \"FCB1010\" is back"}},
                          Case{"unplugged and plugged in again between two looks, with a notice",
                               false,
                               true,
                               false,
                               {}}}) {
        SCOPED_TRACE(c.what);
        Restart();
        ReadThePedal();
        Tread();
        ASSERT_TRUE(PollUntil([&] { return Changes().size() == 1; }, 5s));

        if (c.unplugged) {
            ListInputs({kKeyboard});
            if (c.noticed)
                midi->DevicesChanged();
            ASSERT_TRUE(PollUntil([] { return OpenInputs() == 0; }, 5s));
            Tread();
            ListInputs({kPedal, kKeyboard});
        } else if (c.closedByDriver) {
            DriverCloses(kPedal);
            ASSERT_TRUE(PollUntil([&] { return LastingProblems().Lines().size() == 2; }, 5s));
        } else {
            ListInputs({kPedal, kKeyboard}, {kPedal});
        }
        if (c.noticed)
            midi->DevicesChanged();
        ASSERT_TRUE(PollUntil([] { return Reading(kPedal) == 1 && OpenInputs() == 1; }, 5s));
        Tread();
        ASSERT_TRUE(PollUntil([&] { return Changes().size() == 2; }, 5s));
        Sleep(100);
        EXPECT_EQ(Changes(),
                  (std::vector<Change>{{SwitchSide::Post, true}, {SwitchSide::Pre, true}}));
        EXPECT_EQ(LastingProblems().Lines(), c.lines);
    }
}

TEST_F(WinMmInput, AnInputKeptByItsNameAloneIsReadOnceListedAndOnlyAsWinMmsOwn)
{
    // A choice kept on another system, of another service: nothing of it is read.
    midi->OpenInput(MidiPort{"", "FCB1010", PortDirection::Input, "ALSA", 0});
    midi->Inputs();
    EXPECT_EQ(OpenInputs(), 0u);
    // As a choice kept in the settings comes: its stable name and service, while unplugged.
    ListInputs({kKeyboard});
    midi->OpenInput(MidiPort{"", "FCB1010", PortDirection::Input, "WinMM", 0});
    ASSERT_TRUE(PollUntil([] { return LastingProblems().Lines().size() == 1; }, 5s));
    EXPECT_EQ(OpenInputs(), 0u) << "never the device at its index";
    ListInputs({kKeyboard, kPedal});
    ASSERT_TRUE(PollUntil([] { return Reading(kPedal) == 1; }, 5s));
    Tread();
    ASSERT_TRUE(PollUntil([&] { return Changes().size() == 1; }, 5s));
    EXPECT_EQ(
        LastingProblems().Lines(),
        (std::vector<std::string>{"the MIDI input \"FCB1010\" is not listed; it is read once it is",
                                  "the MIDI input \"FCB1010\" is back"}));
}

TEST_F(WinMmInput, ALearnedTriggerWorksTheSwitch)
{
    ReadThePedal();
    midi->Learn();
    Play(kPedal, 0x00000EF8); // clock
    Play(kPedal, Cc(11, 127));
    ASSERT_TRUE(PollUntil([&] { return midi->Learned().has_value(); }, 5s));
    EXPECT_EQ(*midi->Learned(), (Trigger{TriggerKind::Controller, 11, 1}));
    EXPECT_TRUE(Changes().empty()) << "the learning message flips nothing";
    Sleep(30);
    Tread();
    Play(kPedal, Cc(11, 127));
    ASSERT_TRUE(PollUntil([&] { return Changes().size() == 1; }, 5s));
    Sleep(100);
    EXPECT_EQ(Changes(), (std::vector<Change>{{SwitchSide::Post, true}}));
}

TEST_F(WinMmInput, FivePressesInAFloodOfOtherMessagesGiveFiveFlips)
{
    ReadThePedal();
    // Clock, active sensing, the trigger's controller on another channel, another controller,
    // a note and a program change.
    const DWORD noise[] = {0xF8, 0xFE, 0x007F40B1, 0x006401B0, 0x00403C90, 0x00000AC0};
    // 10,000 of them, ten a millisecond at most (the emulated guest sends about half as fast),
    // and from 50 ms on a press or a release at least every 100 ms.
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto lastTread = start - 50ms;
    int sent = 0, treads = 0;
    while (sent < 10000 || treads < 10) {
        const auto now = Clock::now();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
        while (sent < std::min<long long>(ms * 10, 10000))
            Play(kPedal, noise[sent++ % 6]);
        // Timed after the noise, which may take long to send here.
        if (treads < 10 && Clock::now() - lastTread >= 100ms) {
            lastTread = Clock::now();
            Play(kPedal, Cc(64, treads % 2 == 0 ? 127 : 0));
            ++treads;
        }
        Sleep(1);
    }
    ASSERT_TRUE(PollUntil([&] { return Changes().size() >= 5; }, 5s))
        << Changes().size() << " flips; " << ::testing::PrintToString(LastingProblems().Lines());
    Sleep(200);
    EXPECT_EQ(Changes().size(), 5u);
    EXPECT_EQ(Received(kInterface).size(), 5u);
    EXPECT_TRUE(LastingProblems().Lines().empty())
        << ::testing::PrintToString(LastingProblems().Lines());
}

TEST_F(WinMmInput, TheLightThatComesBackGetsTheSwitchsState)
{
    midi->OpenFeedback(Named(outputs, kPedal));
    ReadThePedal();
    Tread();
    ASSERT_TRUE(PollUntil([] { return Received(kPedal).size() == 2; }, 5s));
    ListOutputs({kWavetable, kInterface});
    midi->DevicesChanged();
    ASSERT_TRUE(PollUntil([] { return OpenOutputs() == 1; }, 5s));
    // A flip while the light is gone reaches the output alone.
    Tread();
    ASSERT_TRUE(PollUntil([&] { return Changes().size() == 2; }, 5s));
    ListOutputs({kPedal, kWavetable, kInterface});
    midi->DevicesChanged();
    ASSERT_TRUE(PollUntil([] { return Received(kPedal).size() == 3; }, 5s));
    Sleep(100);
    const SwitchSide pre = SwitchSide::Pre, post = SwitchSide::Post;
    EXPECT_EQ(Received(kPedal), (std::vector<DWORD>{Light64(pre), Light64(post), Light64(pre)}));
    EXPECT_EQ(Received(kInterface), (std::vector<DWORD>{Value74(post), Value74(pre)}));
    EXPECT_EQ(LastingProblems().Lines(),
              (std::vector<std::string>{
                  "the MIDI feedback output \"FCB1010\" has gone (no longer listed)",
                  "the MIDI feedback output \"FCB1010\" is back"}));
}
