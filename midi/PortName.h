// How ports are matched by name: a port that comes back may carry other process numbers or
// client numbers, and a port renamed by the user may differ in case and spacing only. Used by the back ends that
// follow a port and by the output's owner alike.
#pragma once

#include "midi/MidiPort.h"

#include <string>
#include <vector>

// Whether \a a and \a b name the same port: the process numbers in parentheses, the client
// numbers in brackets ("a2j:USB Keystation [20] (capture): ..."), the case of ASCII letters
// and the amount of white space aside.
bool SameOutputName(const std::string& a, const std::string& b);

// The position in \a ports of the port whose stable name is \a name: \a preferred when it is
// one of them, else the first. A name that matches only without the process numbers that some
// programs put in their names ("FLUID Synth (4242)") or the client numbers that a2jmidid puts
// in its ports' ("[20]"), or in another case or spacing, comes
// after one that matches as it is. -1 for none.
int FindPort(const std::vector<MidiPort>& ports, const std::string& name, int preferred);

// Whether JACK's port \a port is one that a2jmidid made of a port of the sequencer's client
// named \a clientName with the number \a client: "a2j:Trelvo [130] (capture): Midi Out" and
// its "(playback)" ports, whatever the bridge's own JACK client is called. A client of the same
// name under another number is another program's.
bool BridgesSequencerClient(const std::string& port, const std::string& clientName, int client);
