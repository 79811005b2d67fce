// MIDI output through Windows' multimedia MIDI functions (WinMM). One thread of the back
// end's own makes every WinMM call: it lists the devices, opens and closes the one open
// output, and sends what the window's thread hands it, so a driver that is slow to open or
// close never holds the window. Names are read in Unicode and kept in UTF-8.
//
// A device that goes (a send that WinMM refuses because the device is no longer there, or a
// device notice after which it is no longer listed under its name) makes the output
// unreachable. While it is gone the list is counted again on each device notice, and once a
// second; once a device of the same name is listed again, the old handle is closed and the
// new one opened.
#pragma once

#include "midi/WorkerBackend.h"

class Problems;

#include <windows.h>

#include <mmsystem.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// The WinMM functions the back end calls: Windows' own, or a test's stand-in.
struct WinMmFunctions
{
    UINT(WINAPI* getNumDevs)();
    MMRESULT(WINAPI* getDevCaps)(UINT_PTR device, LPMIDIOUTCAPSW caps, UINT size);
    MMRESULT(WINAPI* open)
    (LPHMIDIOUT handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    MMRESULT(WINAPI* shortMsg)(HMIDIOUT handle, DWORD message);
    MMRESULT(WINAPI* close)(HMIDIOUT handle);
};

// Windows' own.
const WinMmFunctions& WindowsWinMm();

class WinMmBackend final : public WorkerBackend
{
public:
    // Problems are told to \a problems, which outlives the back end's threads.
    explicit WinMmBackend(Problems& problems, const WinMmFunctions& winmm = WindowsWinMm());
    ~WinMmBackend() override;

    // Asks the back end's thread to list the devices afresh: each by its name, addressed by
    // its device number.
    std::vector<MidiPort> Outputs() override;
    OpenResult Open(const MidiPort& port) override;
    void Send(const MidiMessage& message) override;
    // The device listed under the open device's name in the last list.
    std::optional<MidiPort> Destination() override;
    void Close() override;

    // Tells the back end that devices may have come or gone, as Windows' device notice does.
    void DevicesChanged();

    // How often a gone device is looked for, at most and at least.
    static constexpr std::chrono::milliseconds kLookEvery{1000};

    struct Core;

private:
    explicit WinMmBackend(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core_;
};

// How a result of midiOutOpen ends an open: a device allocated elsewhere is Busy.
OpenResult OpenResultFor(MMRESULT result);

// Whether a result of midiOutShortMsg says that the device has gone.
bool DeviceGone(MMRESULT result);

// The short-message word that midiOutShortMsg takes for \a message: status in the lowest
// byte, then data 1 and data 2, the top byte 0.
DWORD ShortMessageWord(const MidiMessage& message);

// \a name, from a device's capabilities, in UTF-8.
std::string Utf8Name(const WCHAR* name, std::size_t size);
