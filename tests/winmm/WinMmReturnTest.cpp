// The WinMM back end's following of a device that goes and comes back, against a stand-in for
// WinMM that plays what Windows documents and Wine cannot: a device list that changes as USB
// devices are unplugged and plugged in again, sends that fail on a handle whose device has
// gone, device notices, and names beyond the ANSI code page.
#include "FollowedPresses.h"
#include "MidiText.h"
#include "SessionFixture.h"
#include "midi/WinMmBackend.h"
#include "settings/OutputNameFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The stand-in's devices and what reached each of them.
struct StandIn
{
    std::mutex lock;
    std::vector<std::wstring> devices;
    std::map<HMIDIOUT, std::wstring> open;
    std::map<std::wstring, std::vector<DWORD>> received;
    std::uintptr_t nextHandle = 0x100;
};

StandIn& Devices()
{
    static StandIn standIn;
    return standIn;
}

UINT WINAPI GetNumDevs()
{
    std::lock_guard lock(Devices().lock);
    return static_cast<UINT>(Devices().devices.size());
}

MMRESULT WINAPI GetDevCaps(UINT_PTR device, LPMIDIOUTCAPSW caps, UINT size)
{
    std::lock_guard lock(Devices().lock);
    if (device >= Devices().devices.size() || size < sizeof *caps)
        return MMSYSERR_BADDEVICEID;
    *caps = {};
    wcsncpy(caps->szPname, Devices().devices[device].c_str(), MAXPNAMELEN - 1);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI Open(LPHMIDIOUT handle, UINT device, DWORD_PTR, DWORD_PTR, DWORD)
{
    StandIn& standIn = Devices();
    std::lock_guard lock(standIn.lock);
    if (device >= standIn.devices.size())
        return MMSYSERR_BADDEVICEID;
    // A WinMM device before Windows MIDI Services has one client at a time.
    for (const auto& [other, name] : standIn.open)
        if (name == standIn.devices[device])
            return MMSYSERR_ALLOCATED;
    *handle = reinterpret_cast<HMIDIOUT>(standIn.nextHandle++);
    standIn.open[*handle] = standIn.devices[device];
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI ShortMsg(HMIDIOUT handle, DWORD message)
{
    StandIn& standIn = Devices();
    std::lock_guard lock(standIn.lock);
    const auto open = standIn.open.find(handle);
    if (open == standIn.open.end())
        return MMSYSERR_INVALHANDLE;
    // The handle of a device that was unplugged stays, and its sends fail.
    if (std::find(standIn.devices.begin(), standIn.devices.end(), open->second) ==
        standIn.devices.end())
        return MMSYSERR_NODRIVER;
    standIn.received[open->second].push_back(message);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI Close(HMIDIOUT handle)
{
    std::lock_guard lock(Devices().lock);
    return Devices().open.erase(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

const WinMmFunctions kStandIn{&GetNumDevs, &GetDevCaps, &Open, &ShortMsg, &Close};

const std::wstring kWavetable = L"Microsoft GS Wavetable Synth";
const std::wstring kInterface = L"USB MIDI Interface";

void List(std::vector<std::wstring> devices)
{
    std::lock_guard lock(Devices().lock);
    Devices().devices = std::move(devices);
}

std::vector<DWORD> Received(const std::wstring& device)
{
    std::lock_guard lock(Devices().lock);
    return Devices().received[device];
}

std::size_t OpenHandles()
{
    std::lock_guard lock(Devices().lock);
    return Devices().open.size();
}

// The stand-in as a test starts with it: two devices, nothing open or received.
bool Fresh()
{
    std::lock_guard lock(Devices().lock);
    Devices().open.clear();
    Devices().received.clear();
    Devices().devices = {kWavetable, kInterface};
    return true;
}

class WinMmReturn : public ::testing::Test
{
protected:

    // The program's output, opened on the interface.
    void OpenTheInterface()
    {
        SetMidiService(midi.get());
        CountDevices();
        Session().OutputPort = 1;
        OpenMidiOut();
        ASSERT_EQ(Output().State(), OutputState::Reachable);
    }

    void TearDown() override
    {
        CloseMidiOut();
        SetMidiService(nullptr);
    }

    bool fresh = Fresh();
    SessionFixture session;
    std::unique_ptr<WinMmBackend> midi = std::make_unique<WinMmBackend>(kStandIn);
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
        {
            std::lock_guard lock(Devices().lock);
            Devices().received.clear();
        }
        List({kWavetable, kInterface});
        midi = std::make_unique<WinMmBackend>(kStandIn);
        OpenTheInterface();
        ::testing::internal::CaptureStderr();
        int value = 0;
        Press(1, 0ms, value);
        ASSERT_TRUE(PollUntil([] { return Received(kInterface).size() == 1; }, 5s));

        // Unplugged: the next send fails, and the output is gone; nothing more is handed on.
        List({kWavetable});
        Press(1, 0ms, value);
        EXPECT_TRUE(FollowUntil([] { return Output().State() == OutputState::Unreachable; }, 5s));
        Press(2, 0ms, value);

        // Plugged in again, listed first now: the old handle is closed, the new one opened,
        // and the device hears the label's value once, then the next press.
        List({kInterface, kWavetable});
        if (c.noticed)
            midi->DevicesChanged();
        EXPECT_TRUE(FollowUntil([] { return Output().State() == OutputState::Reachable; }, 5s));
        Press(1, 0ms, value);
        EXPECT_TRUE(PollUntil([] { return Received(kInterface).size() == 3; }, 5s));
        EXPECT_EQ(Received(kInterface), (std::vector<DWORD>{kPost, kPre, kPost}));
        EXPECT_EQ(OpenHandles(), 1u);
        CountDevices();
        EXPECT_EQ(Session().OutputPort, 0) << "saved where it is listed now";
        CloseMidiOut();
        EXPECT_EQ(OpenHandles(), 0u);
        const auto lines = Lines(::testing::internal::GetCapturedStderr());
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "Trelvo: the MIDI output \"USB MIDI Interface\" has gone (WinMM "
                            "answers error " +
                                std::to_string(MMSYSERR_NODRIVER) + ")");
        EXPECT_EQ(lines[1], "Trelvo: the MIDI output \"USB MIDI Interface\" is back");
        SetMidiService(nullptr);
    }
}

TEST_F(WinMmReturn, ADeviceNoticeAfterWhichItIsNotListedMakesItUnreachable)
{
    OpenTheInterface();
    ::testing::internal::CaptureStderr();
    List({kWavetable});
    midi->DevicesChanged();
    EXPECT_TRUE(FollowUntil([] { return Output().State() == OutputState::Unreachable; }, 5s));
    EXPECT_FALSE(midi->Reachable());
    EXPECT_EQ(Lines(::testing::internal::GetCapturedStderr()),
              std::vector<std::string>{
                  "Trelvo: the MIDI output \"USB MIDI Interface\" has gone (no longer listed)"});
}

TEST_F(WinMmReturn, NamesBeyondTheAnsiCodePageAreKeptInUtf8)
{
    const std::wstring wide = L"Fl\u00fcgel \u03a9 \u65e5\u672c MIDI";
    const std::string utf8 = "Fl\xc3\xbc" "gel \xce\xa9 \xe6\x97\xa5\xe6\x9c\xac MIDI";
    List({kWavetable, wide});
    SetMidiService(midi.get());
    CountDevices();
    EXPECT_EQ(DeviceName(1), utf8);
    // Through the name file to the next start, and found there by it.
    ASSERT_TRUE(WriteOutputNameFile({1, DeviceStableName(1)}));
    const auto stored = ReadOutputNameFile();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->name, utf8);
    List({wide, kWavetable});
    CountDevices();
    EXPECT_EQ(FindDevice(stored->name, stored->port), 0);
}

TEST_F(WinMmReturn, APortRenamedOnlyInCaseOrSpacingIsFoundAgain)
{
    List({kWavetable, L"usb  midi interface"});
    SetMidiService(midi.get());
    CountDevices();
    EXPECT_EQ(FindDevice("USB MIDI Interface", 1), 1);
}

TEST_F(WinMmReturn, OfTwoDevicesOfOneNameTheOpenOneKeepsItsIndex)
{
    // Two interfaces of one model are listed under one name; the second is chosen.
    List({kInterface, kInterface});
    SetMidiService(midi.get());
    CountDevices();
    Session().OutputPort = 1;
    OpenMidiOut();
    ASSERT_EQ(Output().State(), OutputState::Reachable);
    CountDevices();
    EXPECT_EQ(Session().OutputPort, 1) << "the index saved is the open one's";
}
