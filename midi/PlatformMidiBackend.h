// The MIDI service of the platform the program was built for.
#pragma once

#include "midi/MidiBackend.h"

#include <memory>

// WinMM on Windows; on Linux, ALSA's sequencer and JACK in one list; CoreMIDI through RtMidi
// on macOS.
std::unique_ptr<MidiBackend> CreatePlatformMidiBackend();
