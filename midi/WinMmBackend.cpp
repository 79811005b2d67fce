#include "midi/WinMmBackend.h"

WinMmBackend::~WinMmBackend()
{
    Close();
}

int WinMmBackend::Count()
{
    return static_cast<int>(midiOutGetNumDevs());
}

std::string WinMmBackend::Name(int index)
{
    MIDIOUTCAPSA caps{};
    if (index < 0 ||
        midiOutGetDevCapsA(static_cast<UINT_PTR>(index), &caps, sizeof caps) != MMSYSERR_NOERROR)
        return {};
    return std::string(caps.szPname, strnlen(caps.szPname, sizeof caps.szPname));
}

OpenResult WinMmBackend::Open(int index)
{
    // A negative index would name the MIDI mapper, which is no device of the list.
    if (index < 0 || handle_)
        return OpenResult::Failed;
    HMIDIOUT handle = nullptr;
    const MMRESULT result = midiOutOpen(&handle, static_cast<UINT>(index), 0, 0, CALLBACK_NULL);
    if (result == MMSYSERR_NOERROR)
        handle_ = handle;
    return OpenResultFor(result);
}

void WinMmBackend::Send(const MidiMessage& message)
{
    if (handle_)
        midiOutShortMsg(handle_, ShortMessageWord(message));
}

bool WinMmBackend::Reachable()
{
    return handle_ != nullptr;
}

void WinMmBackend::Close()
{
    // midiOutClose only: a reset first would send the device controller resets.
    if (handle_) {
        midiOutClose(handle_);
        handle_ = nullptr;
    }
}

OpenResult OpenResultFor(MMRESULT result)
{
    switch (result) {
    case MMSYSERR_NOERROR:
        return OpenResult::Opened;
    case MMSYSERR_ALLOCATED:
        return OpenResult::Busy;
    default:
        return OpenResult::Failed;
    }
}

DWORD ShortMessageWord(const MidiMessage& message)
{
    return static_cast<DWORD>(message[0]) | (static_cast<DWORD>(message[1]) << 8) |
           (static_cast<DWORD>(message[2]) << 16);
}
