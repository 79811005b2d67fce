// The WinMM back end against a real WinMM: Windows' own, or Wine's under the cross-build.
// Here Wine lists no MIDI outputs, so every open fails as on a computer without devices.
#include "midi/WinMmBackend.h"
#include "SessionFixture.h"

#include <gtest/gtest.h>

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
    EXPECT_EQ(MMSYSERR_ALLOCATED, 4u);
}

TEST(WinMm, ShortMessageWordIsStatusThenDataFromTheLowestByte)
{
    EXPECT_EQ(ShortMessageWord({0xB0, 0x4A, 0x7F}), 0x007F4AB0u);
    EXPECT_EQ(ShortMessageWord({0xBF, 0x4A, 0x00}), 0x00004ABFu);
    for (int channel : {0, 5, 15})
        for (int value : {0, 127})
            EXPECT_EQ(ShortMessageWord({static_cast<std::uint8_t>(0xB0 + channel), 74,
                                        static_cast<std::uint8_t>(value)}),
                      ControlChangeWord(channel, 74, value));
}

TEST(WinMm, CountAndNamesAreWinMmsOwn)
{
    WinMmBackend midi;
    ASSERT_EQ(midi.Count(), static_cast<int>(midiOutGetNumDevs()));
    for (int index = 0; index < midi.Count(); ++index) {
        MIDIOUTCAPSA caps{};
        ASSERT_EQ(midiOutGetDevCapsA(index, &caps, sizeof caps), MMSYSERR_NOERROR);
        EXPECT_EQ(midi.Name(index), caps.szPname);
        EXPECT_LE(midi.Name(index).size(), 31u);
    }
    EXPECT_EQ(midi.Name(midi.Count()), "") << "a device whose capabilities cannot be read";
    EXPECT_EQ(midi.Name(-1), "");
}

TEST(WinMm, WithoutDevicesTheProgramReportsTheOpenError)
{
    WinMmBackend midi;
    if (midi.Count() > 0)
        GTEST_SKIP() << "this machine has MIDI outputs";
    SessionFixture session;
    SetMidiService(&midi);
    CountDevices();
    EXPECT_EQ(Session().DeviceCount, 0);
    Session().OutputPort = 0;
    OpenMidiOut();
    EXPECT_EQ(session.messages.Messages(),
              (std::vector<MessageRecorder::Message>{
                  {"Error on opening Midi Out port.", MessageIcon::Warning}}));
    EXPECT_EQ(Session().OutputHandle, nullptr);
    SendControlChange(74, 127);
    CloseMidiOut();
    EXPECT_EQ(midi.Open(-1), OpenResult::Failed) << "never the MIDI mapper";
    SetMidiService(nullptr);
}
