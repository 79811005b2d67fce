// The MIDI service of the platform the program was built for.
#pragma once

#include "midi/MidiBackend.h"

#include <memory>
#include <string>

// How JACK's shared memory is locked on Linux (JackBackend).
enum class JackMemory
{
    LockedOnFirstTouch, // page by page, the window's thread never waiting for it
    LockedAtOpen,       // all of it as the client opens, as libjack does for any client
};

// WinMM on Windows; on Linux, ALSA's sequencer and JACK in one list; CoreMIDI through RtMidi
// on macOS.
std::unique_ptr<MidiBackend>
CreatePlatformMidiBackend(JackMemory jackMemory = JackMemory::LockedOnFirstTouch);

// The line on standard error after "No Midi Out port available": where the platform's
// service looked for outputs, and what the user can do.
std::string NoOutputsLine();
