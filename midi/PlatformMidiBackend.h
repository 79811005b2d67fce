// The MIDI service of the platform the program was built for.
#pragma once

#include "midi/MidiBackend.h"

#include <memory>

// WinMM on Windows; RtMidi's ALSA or JACK on Linux, CoreMIDI on macOS.
std::unique_ptr<MidiBackend> CreatePlatformMidiBackend();
