// Several MIDI services as one list: the outputs of the first service, then those of the
// next, each in its service's own order, and their inputs likewise. At most one output of them
// all is open. An input's change that one service reads while another holds the open output
// has its message sent through that other service, from the reading service's thread.
#pragma once

#include "midi/MidiBackend.h"

#include <memory>
#include <mutex>
#include <vector>

class CombinedMidiBackend final : public MidiBackend
{
public:
    // \a names: the name each service's ports carry (MidiPort::service), known before it lists
    // any, so that a choice it does not list yet reaches it; empty: learned from the lists.
    explicit CombinedMidiBackend(std::vector<std::unique_ptr<MidiBackend>> services,
                                 std::vector<std::string> names = {});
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

    std::vector<MidiPort> Inputs() override;
    // Reach the service that listed \a port; the others read or send to none.
    void OpenInput(const std::optional<MidiPort>& port) override;
    void OpenFeedback(const std::optional<MidiPort>& port) override;
    void ChooseTrigger(const std::optional<Trigger>& trigger, TriggerMode mode) override;
    void Learn() override;
    // The first service's that has learned one.
    std::optional<Trigger> Learned() override;
    void SetSwitch(std::shared_ptr<SwitchCore> core,
                   std::function<void(SwitchSide, bool)> changed) override;
    void SwitchPressed() override;
    void ResendFeedback() override;

private:
    // The open output as the services' threads see it, under its lock: a send from one of
    // them never meets a service that is closing it or going.
    struct Routing
    {
        std::mutex lock;
        MidiBackend* open = nullptr;
    };

    void SetRoute(MidiBackend* open);
    // Has the service that lists \a port, by its name, take it, and the others none.
    template <typename Take>
    void ToLister(const std::optional<MidiPort>& port, Take take);

    std::vector<std::unique_ptr<MidiBackend>> services_;
    // For each service, the name its ports carry, as its last list showed it.
    std::vector<std::string> names_;
    MidiBackend* open_ = nullptr;
    std::shared_ptr<Routing> route_ = std::make_shared<Routing>();
};
