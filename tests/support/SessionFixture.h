// A fresh session for one test: default SessionState, an in-memory MIDI service with the
// given devices, recorded message boxes, and an empty working directory.
#pragma once

#include "MemoryMidiBackend.h"
#include "MessageRecorder.h"
#include "ScratchFolder.h"
#include "session/SessionState.h"
#include "midi/MidiOutput.h"

#include <memory>
#include <string>
#include <vector>

class SessionFixture
{
public:
    explicit SessionFixture(std::vector<std::string> devices = {"Synth A", "Synth B"})
        : midi(std::move(devices))
    {
        Session() = SessionState{};
        SetMidiService(&midi);
    }
    ~SessionFixture()
    {
        SetMidiService(nullptr);
        Session() = SessionState{};
    }

    MemoryMidiBackend midi;
    MessageRecorder messages;
    ScratchFolder folder;
};
