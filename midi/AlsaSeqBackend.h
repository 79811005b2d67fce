// MIDI through ALSA's sequencer. Every port that accepts writes and subscriptions is an
// output, and every port that can be read and subscribed to is an input, except those of the
// program's own client and of the system client, named as aconnect shows them. The back end's
// client, "Trelvo", has its port "Midi Out" while an output is open, subscribed to that
// output; "Midi In" while an input is chosen, subscribed to that input; and "Feedback Out"
// while a feedback output is chosen, subscribed to it.
//
// One thread of the back end's own owns the sequencer handle: it opens the client, follows
// the sequencer's announcements on a private port, "Announcements", keeps the lists, creates,
// subscribes and deletes the ports, and reads the input. The window's thread posts its
// requests to it, waits a bounded time for an open, and reads a copy of the lists and of the
// output's reach. A send, from the window's thread or the back end's own, is one direct
// output of a channel message, a non-blocking write. alsa-lib makes no handle safe for two
// threads, so every call on the handle, from any thread, is made under one lock held for that
// call alone: a send waits at most for one call of another thread, never for the sequencer.
//
// The input's messages work the switch on the back end's thread: a change goes out at once to
// the open output and to the feedback output, and the window hears of it after. Messages from
// the program's own ports never work it.
//
// A message goes to whatever the port is subscribed to, and comes from whatever subscribed to
// it, so a subscription made or removed with aconnect or a patchbay counts. The back end's
// thread subscribes again only to a port that left and came back under the same client and
// port name (the numbers, and the process numbers some programs put in their names, aside).
#pragma once

#include "midi/WorkerBackend.h"

class Problems;
struct SequencerClient;

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AlsaSeqBackend final : public WorkerBackend
{
public:
    // Problems are told to \a problems, which outlives the back end's thread.
    explicit AlsaSeqBackend(Problems& problems);
    ~AlsaSeqBackend() override;

    // The outputs the back end's thread has listed, the first call waiting up to kAnswer for
    // its first list: shown as "client name:port name client:port", as aconnect -o shows
    // them; stable as "client name:port name", the numbers being the sequencer's to hand out
    // anew.
    std::vector<MidiPort> Outputs() override;
    // Busy when another program holds the port (the sequencer answers EBUSY).
    OpenResult Open(const MidiPort& port) override;
    // Safe from any thread but a real-time one.
    void Send(const MidiMessage& message) override;
    // The listed port at the address the output's destination has now.
    std::optional<MidiPort> Destination() override;
    void Close() override;

    // The ports to read from, as the back end's thread has listed them: shown and stable as
    // the outputs are.
    std::vector<MidiPort> Inputs() override;
    void OpenInput(const std::optional<MidiPort>& port) override;
    void ChooseTrigger(const std::optional<Trigger>& trigger, TriggerMode mode) override;
    void Learn() override;
    std::optional<Trigger> Learned() override;
    void SetSwitch(std::shared_ptr<SwitchCore> core,
                   std::function<void(SwitchSide side, bool sent)> changed) override;
    void OpenFeedback(const std::optional<MidiPort>& port) override;
    void SwitchPressed() override;
    void ResendFeedback() override;

    // The sequencer's client that the back end's thread opens, its number once it has one: for
    // the JACK back end beside it.
    std::shared_ptr<const SequencerClient> Client() const;

    // How often the back end's thread looks at the subscriptions when the sequencer's
    // announcements cannot be had.
    static constexpr int kLookEveryMs = 250;

    // A port of the sequencer, by its address and names.
    struct Port
    {
        int client = -1;
        int port = -1;
        std::string clientName;
        std::string portName;
    };

    // What the back end's thread shares with the window's.
    struct Core;

private:
    explicit AlsaSeqBackend(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core_;
    // Whether a feedback output is chosen, on the window's thread.
    bool feedbackChosen_ = false;
};
