// MIDI output through Windows' multimedia MIDI functions (WinMM).
#pragma once

#include "midi/MidiBackend.h"

#include <windows.h>

#include <mmsystem.h>

class WinMmBackend final : public MidiBackend
{
public:
    WinMmBackend() = default;
    ~WinMmBackend() override;
    WinMmBackend(const WinMmBackend&) = delete;
    WinMmBackend& operator=(const WinMmBackend&) = delete;

    int Count() override;
    std::string Name(int index) override;
    OpenResult Open(int index) override;
    void Send(const MidiMessage& message) override;
    bool Reachable() override;
    void Close() override;

private:
    HMIDIOUT handle_ = nullptr;
};

// How a result of midiOutOpen ends an open: a device allocated elsewhere is Busy.
OpenResult OpenResultFor(MMRESULT result);

// The short-message word that midiOutShortMsg takes for \a message: status in the lowest
// byte, then data 1 and data 2, the top byte 0.
DWORD ShortMessageWord(const MidiMessage& message);
