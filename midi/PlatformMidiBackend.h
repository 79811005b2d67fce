// The MIDI service of the platform the program was built for.
#pragma once

#include "midi/MidiBackend.h"

#include <memory>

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
