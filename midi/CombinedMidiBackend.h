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

    // Asks every service for its list; names and opens then refer to the lists of this count.
    int Count() override;
    std::string Name(int index) override;
    std::string StableName(int index) override;
    // Every service is asked to open ahead; an Open has the others give it up.
    void Prepare(const std::string& stableName) override;
    OpenResult Open(int index) override;
    void Send(const MidiMessage& message) override;
    bool Reachable() override;
    int OpenIndex() override;
    unsigned Returns() override;
    void SetListener(std::function<void()> changed) override;
    void Close() override;

private:
    struct Place
    {
        MidiBackend* service = nullptr;
        int index = -1;
    };
    // The service that lists output \a index of the whole list, and its index there.
    Place Find(int index);

    std::vector<std::unique_ptr<MidiBackend>> services_;
    std::vector<int> counts_;
    bool counted_ = false;
    MidiBackend* open_ = nullptr;
};
