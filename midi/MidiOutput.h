// The program's one connection to a MIDI output device: one owner of the chosen output and of
// its life, which the windows listen to. It counts and names the devices, opens the chosen
// output by its name, follows it while it goes and comes back, switches and closes it, and
// sends control changes. It runs on the window's thread; the MIDI service's own threads only
// wake it (SetWake).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class MidiBackend;

// Where the chosen output stands.
enum class OutputState
{
    NeverChosen, // no output was ever chosen: OutputPort is PortNone, and none is saved
    NoneChosen,  // "(None)" was chosen
    Closed,      // an output is chosen and not opened yet, or closed at the end
    Reachable,   // open, and connected to a destination that is there now
    Unreachable, // open, but its destination is gone or was disconnected
    Missing,     // chosen but not listed: opened as soon as the service lists it
    Failed,      // its open failed (held elsewhere, refused); opened again when chosen again
};

class OutputOwner
{
public:
    // Installs the MIDI service; not owned. nullptr means none.
    void SetService(MidiBackend* service);

    // Installs \a listener, called on the window's thread after every change of state.
    void SetListener(std::function<void()> listener) { listener_ = std::move(listener); }

    // Installs \a post, which the service's threads call (through Wake) to have Follow run on
    // the window's thread soon; nullptr stops that. Safe against those threads.
    void SetWake(std::function<void()> post);

    // Called from any thread: asks for a Follow on the window's thread.
    void Wake();

    // Counts the devices afresh into DeviceCount. An open output's OutputPort becomes the
    // index it has in the new list; a missing one is opened once it is listed.
    void Count();

    // Takes the choice that the settings files name: \a state NeverChosen, NoneChosen,
    // Closed (OutputPort is listed) or Missing (it is not), and the output's \a name.
    void Choose(OutputState state, std::string name);

    // Opens device OutputPort; a failure, a missing output included, is shown in a message
    // box and leaves no output open. A missing output is then looked for.
    void Open();

    // Switches to device \a newPort of the last count (-1 for none), whose stable name is
    // \a name (empty: the name the list has at newPort). Nothing when it is the output open
    // now, or "(None)" once more; an output that is not open is opened, the same one too.
    void Change(int newPort, const std::string& name);

    // Sends \a controller with \a value on the session's channel, while the output can be
    // reached; otherwise the press is dropped, and the last one is sent when the output is
    // back.
    void Send(int controller, int value);

    // Closes the open output, if any; everything sent reaches the service first.
    void Close();

    // Takes in what the service's threads have seen: an output back or gone, a missing
    // output listed. Run on the window's thread.
    void Follow();

    MidiBackend* Service() const { return service_; }
    OutputState State() const { return state_; }
    // The chosen output's stable name; empty when none is chosen or it is not known.
    const std::string& Name() const { return name_; }
    // Whether an output is open (reachable or not).
    bool IsOpen() const;

private:
    void SetState(OutputState state);
    // Sends the last press again, once, to an output that is back.
    void SendLast();
    // Opens OutputPort quietly for a missing output found again; true when it is open.
    bool TakeUp();
    // The line on standard error after an open's message box: which output could not be
    // opened (\a busy: another program holds it; \a missing: it is not listed), and what the
    // user can do.
    std::string OpenFailure(bool busy, bool missing) const;

    MidiBackend* service_ = nullptr;
    OutputState state_ = OutputState::NeverChosen;
    std::string name_;
    std::function<void()> listener_;
    // The last press of this run, as controller and value.
    std::optional<std::pair<int, int>> last_;
    unsigned returns_ = 0;
    bool following_ = false;

    std::mutex wakeLock_;
    std::function<void()> wake_;
    bool wakePending_ = false;
};

// The output of this run.
OutputOwner& Output();

// Installs the MIDI service that the functions below use; not owned. nullptr means none.
void SetMidiService(MidiBackend* service);

// Sets the session's DeviceCount from a fresh count of the service (OutputOwner::Count).
void CountDevices();

// The name of device \a index of the last count, as the service reports it.
std::string DeviceName(int index);

// The name of device \a index in the form that survives a replug (MidiBackend::StableName).
std::string DeviceStableName(int index);

// The device whose stable name is \a name: \a preferred when it is one of them, else the
// first. A name that matches only without the process numbers that some programs put in
// their names ("FLUID Synth (4242)"), or in another case or spacing, comes after one that
// matches as it is. -1 for none.
int FindDevice(const std::string& name, int preferred);

// Whether \a a and \a b name the same output: the process numbers in parentheses, the case
// of ASCII letters and the amount of white space aside.
bool SameOutputName(const std::string& a, const std::string& b);

// Opens device OutputPort (OutputOwner::Open).
void OpenMidiOut();

// Switches to device \a newPort, -1 for none (OutputOwner::Change).
void ChangeMidiOut(int newPort);

// Sends controller \a controller with \a value on the session's channel to the open output.
void SendControlChange(int controller, int value);

// Closes the open output, if any.
void CloseMidiOut();

// The short-message word of a control change: status, controller and value from the lowest
// byte up, the top byte 0 for controller and value from 0 to 127.
std::uint32_t ControlChangeWord(int channel, int controller, int value);
