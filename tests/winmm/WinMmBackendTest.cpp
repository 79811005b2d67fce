// The WinMM back end against a real WinMM: Windows' own, or Wine's under the cross-build.
// On this machine Wine lists no MIDI outputs, so every open fails as on a computer without
// devices; in the ALSA guest it lists the sequencer's ports, real devices to open and send to.
#include "midi/WinMmBackend.h"
#include "AseqdumpText.h"
#include "Polling.h"
#include "SessionFixture.h"
#include "midi/SwitchCore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

TEST(WinMm, OpenResultsMapAllocatedToBusyAndEveryOtherErrorToFailed)
{
    struct Case
    {
        MMRESULT result;
        OpenResult expected;
    };
    for (const Case& c :
         {Case{MMSYSERR_NOERROR, OpenResult::Opened}, Case{MMSYSERR_ALLOCATED, OpenResult::Busy},
          Case{MMSYSERR_BADDEVICEID, OpenResult::Failed},
          Case{MMSYSERR_NODRIVER, OpenResult::Failed}, Case{MMSYSERR_NOMEM, OpenResult::Failed},
          Case{MMSYSERR_INVALPARAM, OpenResult::Failed}, Case{MMSYSERR_ERROR, OpenResult::Failed},
          Case{MIDIERR_NODEVICE, OpenResult::Failed}}) {
        SCOPED_TRACE(c.result);
        EXPECT_EQ(OpenResultFor(c.result), c.expected);
    }
    // Pins the number itself, since the comparisons above use only the symbol.
    EXPECT_EQ(MMSYSERR_ALLOCATED, 4u);
    // A send's result that says the device has gone, and those that do not.
    for (const MMRESULT gone :
         {MMSYSERR_NODRIVER, MIDIERR_NODEVICE, MMSYSERR_INVALHANDLE, MMSYSERR_ERROR})
        EXPECT_TRUE(DeviceGone(gone)) << gone;
    // These leave the device counted as present: a send that failed for want of memory or
    // readiness says nothing about unplugging.
    for (const MMRESULT other : {MMSYSERR_NOERROR, MIDIERR_NOTREADY, MMSYSERR_NOMEM})
        EXPECT_FALSE(DeviceGone(other)) << other;
}

TEST(WinMm, ShortMessageWordIsStatusThenDataFromTheLowestByte)
{
    // The status fills the lowest byte and the data bytes follow upwards: 0xB0, 0x4A << 8 and 0x7F
    // << 16 add up to 0x007F4AB0.
    EXPECT_EQ(ShortMessageWord({0xB0, 0x4A, 0x7F}), 0x007F4AB0u);
    EXPECT_EQ(ShortMessageWord({0xBF, 0x4A, 0x00}), 0x00004ABFu);
    // The two ways of building a word must agree at both ends of the channel and value ranges.
    // Channel 15 gives status 0xBF, and controller 74 is 0x4A.
    for (int channel : {0, 5, 15})
        for (int value : {0, 127})
            EXPECT_EQ(ShortMessageWord({static_cast<std::uint8_t>(0xB0 + channel), 74,
                                        static_cast<std::uint8_t>(value)}),
                      ControlChangeWord(channel, 74, value));
}

TEST(WinMm, AMessageFromAnInputTakesOnlyTheBytesItsStatusTakes)
{
    struct Case
    {
        DWORD word;
        std::optional<ShortMessage> message;
    };
    for (const Case& c : {
             Case{0x007F4090, ShortMessage{{0x90, 0x40, 0x7F}, 3}},
             // A byte above a program change's number is none of its own.
             Case{0x007F05C0, ShortMessage{{0xC0, 0x05, 0x00}, 2}},
             Case{0x000010D3, ShortMessage{{0xD3, 0x10, 0x00}, 2}},
             Case{0x000000F8, ShortMessage{{0xF8, 0x00, 0x00}, 1}},
             Case{0x00000040, std::nullopt},
         }) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(ShortMessageOf(c.word), c.message);
    }
}

namespace {

// WinMM's own list, each device's name in UTF-8. Read while no back end's thread calls WinMM:
// Wine loads its MIDI driver at a process's first WinMM call, and a call on another thread
// meanwhile found no devices, or crashed.
std::vector<std::string> WinMmsOwnNames()
{
    std::vector<std::string> names;
    const UINT count = midiOutGetNumDevs();
    for (UINT index = 0; index < count; ++index) {
        MIDIOUTCAPSW caps{};
        EXPECT_EQ(midiOutGetDevCapsW(index, &caps, sizeof caps), MMSYSERR_NOERROR);
        names.push_back(Utf8Name(caps.szPname, wcsnlen(caps.szPname, MAXPNAMELEN)));
    }
    return names;
}

} // namespace

TEST(WinMm, CountAndNamesAreWinMmsOwn)
{
    const std::vector<std::string> names = WinMmsOwnNames();
    WinMmBackend midi(LastingProblems());
    const std::vector<MidiPort> outputs = midi.Outputs();
    ASSERT_EQ(outputs.size(), names.size());
    for (std::size_t index = 0; index < outputs.size(); ++index) {
        EXPECT_EQ(outputs[index].name, names[index]);
        EXPECT_FALSE(outputs[index].name.empty());
        EXPECT_EQ(outputs[index].handle, index);
    }
}

TEST(WinMm, WithoutDevicesTheProgramReportsTheOpenError)
{
    WinMmBackend midi(LastingProblems());
    if (!midi.Outputs().empty())
        GTEST_SKIP() << "this machine has MIDI outputs";
    OwnerFixture session(midi, LastingProblems());
    session.output.Count();
    EXPECT_TRUE(session.output.Outputs().empty());
    ChooseAt(session.output, 0);
    session.output.Open();
    EXPECT_EQ(session.messages.Messages(),
              (std::vector<MessageRecorder::Message>{
                  {"Error on opening Midi Out port.", MessageIcon::Warning}}));
    EXPECT_FALSE(session.output.IsOpen());
    session.toggle.Set(true);
    session.output.Close();
    const MidiPort mapper{"", "", PortDirection::Output, "WinMM", MIDI_MAPPER};
    EXPECT_EQ(midi.Open(mapper), OpenResult::Failed) << "never the MIDI mapper";
}

namespace {

// Real devices: Wine's WinMM lists ALSA's sequencer ports as MIDI outputs where there is a
// sequencer (tests/winmm/alsa-guest-wine runs these tests so, beside aseqdump).
class WinMmDevices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        outputs = midi.Outputs();
        if (outputs.empty())
            GTEST_SKIP() << "WinMM lists no MIDI outputs here";
    }

    // The device called \a name (or starting so, with \a prefix), or -1.
    int IndexOf(const std::string& name, bool prefix = false)
    {
        for (std::size_t index = 0; index < outputs.size(); ++index)
            if (prefix ? outputs[index].name.rfind(name, 0) == 0 : outputs[index].name == name)
                return static_cast<int>(index);
        return -1;
    }

    WinMmBackend midi{LastingProblems()};
    std::vector<MidiPort> outputs;
};

// Reads the whole file anew at each call, so a log still being written can be polled. A file that
// cannot be opened gives an empty text.
std::string TextOf(const char* path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

TEST_F(WinMmDevices, EveryDeviceOpensAndASecondOpenOfItIsBusy)
{
    for (const MidiPort& output : outputs) {
        SCOPED_TRACE(output.name);
        ASSERT_EQ(midi.Open(output), OpenResult::Opened);
        EXPECT_TRUE(midi.Reachable());
        WinMmBackend other(LastingProblems());
        other.Outputs();
        EXPECT_EQ(other.Open(output), OpenResult::Busy);
        midi.Close();
        EXPECT_FALSE(midi.Reachable());
        EXPECT_EQ(other.Open(output), OpenResult::Opened) << "free again after close";
        other.Close();
    }
}

// How long WinMM's own open and close of each device take here: the reason they are made on
// a thread of the back end's own. Told, not checked; with no back end, so that no other
// thread calls WinMM meanwhile.
TEST(WinMmAlone, OpenAndCloseTimesAreTold)
{
    const std::vector<std::string> names = WinMmsOwnNames();
    if (names.empty())
        GTEST_SKIP() << "WinMM lists no MIDI outputs here";
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    for (std::size_t index = 0; index < names.size(); ++index) {
        HMIDIOUT handle = nullptr;
        const auto start = Clock::now();
        ASSERT_EQ(midiOutOpen(&handle, static_cast<UINT>(index), 0, 0, CALLBACK_NULL),
                  MMSYSERR_NOERROR);
        const auto opened = Clock::now();
        midiOutClose(handle);
        const auto closed = Clock::now();
        std::printf("midiOutOpen of \"%s\": %.1f ms, midiOutClose: %.1f ms\n", names[index].c_str(),
                    ms(opened - start), ms(closed - opened));
    }
}

TEST_F(WinMmDevices, TheProgramSaysTheHeldDeviceIsAllocated)
{
    ASSERT_EQ(midi.Open(outputs[0]), OpenResult::Opened);
    WinMmBackend program(LastingProblems());
    OwnerFixture session(program, LastingProblems());
    session.output.Count();
    ChooseAt(session.output, 0);
    session.output.Open();
    EXPECT_EQ(session.messages.Messages(),
              (std::vector<MessageRecorder::Message>{
                  {"Midi Out port already allocated", MessageIcon::Warning}}));
    EXPECT_FALSE(session.output.IsOpen());
    midi.Close();
}

TEST_F(WinMmDevices, TheSequencersPortsAreListedAndPressesArriveAtAseqdump)
{
    const char* log = std::getenv("TRELVO_ASEQDUMP_LOG");
    if (!log)
        GTEST_SKIP() << "no aseqdump here";
    for (const char* port : {"Midi Through Port-0", "VirMIDI 0-0", "VirMIDI 0-1"})
        EXPECT_GE(IndexOf(port), 0) << port;
    const int receiver = IndexOf("aseqdump", true);
    ASSERT_GE(receiver, 0);

    OwnerFixture session(midi, LastingProblems());
    session.output.Count();
    ChooseAt(session.output, receiver);
    session.output.SetChannel(15);
    session.output.Open();
    ASSERT_TRUE(session.output.IsOpen());
    session.toggle.Set(true);
    session.toggle.Set(false);
    session.toggle.Set(true);
    session.output.Close();
    EXPECT_TRUE(session.messages.Messages().empty());

    const std::vector<std::string> expected{"bf 4a 7f", "bf 4a 00", "bf 4a 7f"};
    std::vector<std::string> events;
    for (int i = 0; i < 250 && events.size() < expected.size(); ++i) {
        Sleep(20);
        events = AseqdumpEvents(TextOf(log));
    }
    Sleep(300);
    EXPECT_EQ(AseqdumpEvents(TextOf(log)), expected);
}

// A pedal's press from amidi on the raw side of a virtual port, through the sequencer to Wine's
// WinMM input: it flips the switch, whose message the back end's thread sends to aseqdump.
TEST_F(WinMmDevices, ATriggerFromAVirtualPortsRawSideFlipsTheSwitch)
{
    const char* log = std::getenv("TRELVO_ASEQDUMP_LOG");
    const char* ready = std::getenv("TRELVO_INPUT_READY");
    if (!log || !ready)
        GTEST_SKIP() << "no aseqdump and amidi here";
    std::optional<MidiPort> source;
    for (const MidiPort& input : midi.Inputs())
        if (input.name.rfind("VirMIDI 0-0", 0) == 0)
            source = input;
    ASSERT_TRUE(source.has_value()) << "VirMIDI 0-0 is not among the inputs";
    const int receiver = IndexOf("aseqdump", true);
    ASSERT_GE(receiver, 0);
    ASSERT_EQ(midi.Open(outputs[static_cast<std::size_t>(receiver)]), OpenResult::Opened);

    auto core = std::make_shared<SwitchCore>();
    std::mutex lock;
    std::vector<std::pair<SwitchSide, bool>> changes;
    midi.SetSwitch(core, [&](SwitchSide side, bool sent) {
        std::lock_guard guard(lock);
        changes.emplace_back(side, sent);
    });
    midi.ChooseTrigger(Trigger{TriggerKind::Controller, 64, 1}, TriggerMode::EachPressFlips);
    midi.OpenInput(source);
    // Its thread has opened the input once it answers a count asked after it.
    midi.Inputs();
    const std::size_t before = AseqdumpEvents(TextOf(log)).size();
    std::ofstream(ready) << "reading\n";

    const auto flips = [&] {
        std::lock_guard guard(lock);
        return changes;
    };
    ASSERT_TRUE(PollUntil([&] { return !flips().empty(); }, 30s)) << "amidi's press never came";
    ASSERT_TRUE(PollUntil([&] { return AseqdumpEvents(TextOf(log)).size() > before; }, 5s));
    Sleep(500);
    EXPECT_EQ(flips(), (std::vector<std::pair<SwitchSide, bool>>{{SwitchSide::Post, true}}));
    const auto events = AseqdumpEvents(TextOf(log));
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before),
                                       events.end()),
              std::vector<std::string>{"b0 4a 7f"});
    midi.OpenInput(std::nullopt);
    midi.Close();
}
