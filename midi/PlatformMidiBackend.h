// The MIDI service of the platform the program was built for.
#pragma once

#include "midi/MidiBackend.h"

class Problems;

#include <memory>
#include <string>

// WinMM on Windows; on Linux, ALSA's sequencer and JACK in one list; CoreMIDI through RtMidi
// on macOS. Its problems are told to \a problems, which outlives the back end's threads.
std::unique_ptr<MidiBackend> CreatePlatformMidiBackend(Problems& problems);

// The line on standard error after "No Midi Out port available": where the platform's
// service looked for outputs, and what the user can do.
std::string NoOutputsLine();
