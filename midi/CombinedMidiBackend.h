// Several MIDI services as one list: the outputs of the first service, then those of the
// next, each in its service's own order. At most one output of them all is open.
#pragma once

#include "midi/MidiBackend.h"

#include <memory>
#include <vector>

class CombinedMidiBackend final : public MidiBackend
{
public:
    explicit CombinedMidiBackend(std::vector<std::unique_ptr<MidiBackend>> services);
    ~CombinedMidiBackend() override;

    std::vector<MidiPort> Outputs() override;
    // Every service is asked to open ahead; an Open has the others give it up.
    void Prepare(const std::string& stableName) override;
    // Reaches the service that listed \a port.
    OpenResult Open(const MidiPort& port) override;
    void Send(const MidiMessage& message) override;
    bool Reachable() override;
    std::optional<MidiPort> Destination() override;
    unsigned Returns() override;
    void SetListener(std::function<void()> changed) override;
    void Close() override;

private:
    std::vector<std::unique_ptr<MidiBackend>> services_;
    // For each service, the name its ports carry, as its last list showed it.
    std::vector<std::string> names_;
    MidiBackend* open_ = nullptr;
};
