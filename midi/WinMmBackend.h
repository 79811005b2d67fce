// MIDI through Windows' multimedia MIDI functions (WinMM). One thread of the back end's own
// makes every WinMM call: it lists the devices, opens and closes the one open output, the one
// input and the feedback output, and sends what the window's thread hands it, so a driver that
// is slow to open or close never holds the window. Names are read in Unicode and kept in UTF-8.
//
// A device that goes (a send that WinMM refuses because the device is no longer there, or a
// device notice after which it is no longer listed under its name) makes the output
// unreachable. While it is gone the list is counted again on each device notice, and once a
// second; once a device of the same name is listed again, the old handle is closed and the
// new one opened.
//
// The input's callback only queues each short message with its time and wakes the thread,
// which reads the trigger, flips the switch, sends its message to the open output and the
// feedback to the feedback output. The input and the feedback output follow their devices by
// name the same way; the input is also looked for once a second while it is chosen, and a
// driver's MIM_CLOSE counts as its loss.
#pragma once

#include "midi/WorkerBackend.h"

class Problems;

#include <windows.h>

#include <mmsystem.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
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
    UINT(WINAPI* inGetNumDevs)();
    MMRESULT(WINAPI* inGetDevCaps)(UINT_PTR device, LPMIDIINCAPSW caps, UINT size);
    MMRESULT(WINAPI* inOpen)
    (LPHMIDIIN handle, UINT device, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
    MMRESULT(WINAPI* inStart)(HMIDIIN handle);
    MMRESULT(WINAPI* inReset)(HMIDIIN handle);
    MMRESULT(WINAPI* inClose)(HMIDIIN handle);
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

    // The input devices, each by its name, addressed by its device number.
    std::vector<MidiPort> Inputs() override;
    void OpenInput(const std::optional<MidiPort>& port) override;
    void ChooseTrigger(const std::optional<Trigger>& trigger, TriggerMode mode) override;
    void Learn() override;
    std::optional<Trigger> Learned() override;
    void SetSwitch(std::shared_ptr<SwitchCore> core,
                   std::function<void(SwitchSide side, bool sent)> changed) override;
    // A second handle of its own on \a port, or the output's own handle when that device is
    // the open output.
    void OpenFeedback(const std::optional<MidiPort>& port) override;
    void SwitchPressed() override;
    void ResendFeedback() override;

    // Tells the back end that devices may have come or gone, as Windows' device notice does.
    void DevicesChanged();

    // How often a gone device is looked for, at most and at least.
    static constexpr std::chrono::milliseconds kLookEvery{1000};

    struct Core;

private:
    explicit WinMmBackend(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core_;
    // Whether a feedback output is chosen, on the window's thread.
    bool feedbackChosen_ = false;
};

// How a result of midiOutOpen ends an open: a device allocated elsewhere is Busy.
OpenResult OpenResultFor(MMRESULT result);

// Whether a result of midiOutShortMsg says that the device has gone.
bool DeviceGone(MMRESULT result);

// The short-message word that midiOutShortMsg takes for \a message: status in the lowest
// byte, then data 1 and data 2, the top byte 0.
DWORD ShortMessageWord(const MidiMessage& message);

// The whole message in a short-message word of MIM_DATA: its status and the data bytes that
// status takes; nullopt for a word without a status.
std::optional<ShortMessage> ShortMessageOf(DWORD word);

// \a name, from a device's capabilities, in UTF-8.
std::string Utf8Name(const WCHAR* name, std::size_t size);
