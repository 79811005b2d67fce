// The program's one connection to a MIDI output device, kept in the session: counting and
// naming the devices, opening, switching and closing the output, sending control changes.
#pragma once

#include <cstdint>
#include <string>

class MidiBackend;

// Installs the MIDI service that the functions below use; not owned. nullptr means none.
void SetMidiService(MidiBackend* service);

// Sets the session's DeviceCount from the service.
void CountDevices();

// The name of device \a index as the service reports it.
std::string DeviceName(int index);

// The name of device \a index in the form that survives a replug (MidiBackend::StableName).
std::string DeviceStableName(int index);

// The device whose stable name is \a name: \a preferred when it is one of them, else the
// first; -1 when the service lists none.
int FindDevice(const std::string& name, int preferred);

// Opens device OutputPort, unless the chosen output is missing (OutputMissing); reports a
// failure, the missing output included, in a message box and leaves no output open.
void OpenMidiOut();

// Switches to device \a newPort (-1 for none): nothing at all when it is the current port,
// else the old output is closed before the new one is opened. A device chosen while the
// chosen output is missing is a change even at the same index.
void ChangeMidiOut(int newPort);

// Sends controller \a controller with \a value on the session's channel to the open output.
void SendControlChange(int controller, int value);

// Counts the devices again and moves OutputPort to the index the open output has among them
// now, which a return under a new ALSA client number, or after its JACK client registered
// again, may have changed. Nothing when no output is open or reachable, or when the service
// cannot tell; it changes the list the indexes refer to, so only for the session's end.
void FollowOpenOutput();

// Closes the open output, if any.
void CloseMidiOut();

// The short-message word of a control change: status, controller and value from the lowest
// byte up, the top byte 0 for controller and value from 0 to 127.
std::uint32_t ControlChangeWord(int channel, int controller, int value);
