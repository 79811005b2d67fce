// MIDI output through RtMidi, where the program has no back end of its own: CoreMIDI on macOS.
#pragma once

#include "midi/MidiBackend.h"

#include <RtMidi.h>

#include <chrono>
#include <memory>
#include <vector>

class RtMidiBackend final : public MidiBackend
{
public:
    // Uses the first of RtMidi's compiled services that lists an output, else the first one
    // that answers at all, else none.
    RtMidiBackend();
    // The same choice among \a apis, in their order.
    explicit RtMidiBackend(const std::vector<RtMidi::Api>& apis);
    ~RtMidiBackend() override;

    std::vector<MidiPort> Outputs() override;
    OpenResult Open(const MidiPort& port) override;
    void Send(const MidiMessage& message) override;
    bool Reachable() override;
    void Close() override;

    // The service in use; RtMidi::UNSPECIFIED when none could be reached.
    RtMidi::Api Api() const { return api_; }

private:
    // How many outputs RtMidi lists now.
    int Count();

    std::unique_ptr<RtMidiOut> out_;
    RtMidi::Api api_ = RtMidi::UNSPECIFIED;
    std::chrono::steady_clock::time_point openedAt_;
    std::chrono::steady_clock::time_point lastSend_;
};
