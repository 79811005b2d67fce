// MIDI output through JACK: every MIDI input port of the running server but our own is an
// output, named by its full port name. One thread of the back end's own owns the client,
// "Trelvo": it opens it, starts it, lists the ports, registers and connects "Midi Out", and
// closes them. The window's thread only posts requests to it and reads a copy of what it has
// seen, and waits for an answer for a bounded time at most, so a server that is stopped, dead
// or slow never holds the window.
//
// Messages reach JACK's process thread through a lock-free ring buffer of the client's, which
// that thread alone reads, and each cycle writes what it finds there at its first frame, to
// whatever the port is connected to: a connection made or removed in a patchbay counts. The back
// end's thread connects the port again only to a destination that left and came back under the same
// name, and to the output's destination when the server itself comes back. A message handed over
// while the output was not reachable is dropped, never kept for later.
//
// An input, once chosen, is read through "Midi In" in the process callback: each cycle's
// events go through the trigger (JackTriggerInput), and each change it makes of the switch
// (SwitchCore) has its message written to "Midi Out" in that same cycle, at the frame the
// trigger came at, where the output can be reached, and the trigger's feedback to "Feedback Out",
// a port registered while a feedback output is chosen and followed as "Midi Out" is. The back
// end's thread then tells the switch's listener of the change, through a lock-free ring that it
// reads every few milliseconds while an input is chosen; it is woken at once only for a change
// whose message could not go out in its cycle, which it then sends itself where it can.
#pragma once

#include "midi/Trigger.h"
#include "midi/WorkerBackend.h"

class Problems;
struct SequencerClient;

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class JackBackend final : public WorkerBackend
{
public:
    // Problems are told to \a problems, which outlives the back end's thread. The ports that
    // a2jmidid makes of \a sequencer's, the program's own client of ALSA's sequencer, count as
    // the program's own, as "Trelvo"'s do.
    explicit JackBackend(Problems& problems,
                         std::shared_ptr<const SequencerClient> sequencer = nullptr);
    ~JackBackend() override;

    // The ports the back end's thread has listed, by their full names; the first call waits
    // up to kFirstList for its first list.
    std::vector<MidiPort> Outputs() override;
    // The port of that name is opened as soon as the first list holds it, unless a first
    // count came before that list.
    void Prepare(const std::string& stableName) override;
    OpenResult Open(const MidiPort& port) override;
    void Send(const MidiMessage& message) override;
    // The open output's destination, while it is listed.
    std::optional<MidiPort> Destination() override;
    void Close() override;

    // Every MIDI output port of the server but our own, by their full names, as the back end's
    // thread has listed them.
    std::vector<MidiPort> Inputs() override;
    // "Midi In" is registered only while an input is chosen; connections to it from the
    // program's own ports are taken away.
    void OpenInput(const std::optional<MidiPort>& port) override;
    void ChooseTrigger(const std::optional<::Trigger>& trigger, TriggerMode mode) override;
    void Learn() override;
    std::optional<::Trigger> Learned() override;
    void SetSwitch(std::shared_ptr<SwitchCore> core,
                   std::function<void(SwitchSide, bool)> changed) override;
    // "Feedback Out" is registered only while a feedback output is chosen. The process thread
    // watches the switch's presses itself, so a press needs no word of its own
    // (SwitchPressed).
    void OpenFeedback(const std::optional<MidiPort>& port) override;
    void ResendFeedback() override;

    // How long the process thread may run no cycle before the server counts as stopped or
    // hung: far longer than any period a server runs (8192 frames at 22.05 kHz is 372 ms).
    static constexpr std::chrono::milliseconds kSilentServer{1000};
    // How long the window's thread waits, at most: for the first list, for the back end's
    // thread to end.
    static constexpr std::chrono::milliseconds kFirstList{1000};
    static constexpr std::chrono::milliseconds kLetGo{500};
    // How often a server is looked for while there is none: while an output is open, and
    // otherwise, so that a server started later is listed.
    static constexpr std::chrono::milliseconds kReopenEvery{250};
    static constexpr std::chrono::milliseconds kLookForServerEvery{1000};

    // What the back end's thread and JACK's threads share; it lives as long as the longer
    // of the back end and its thread, which is left behind when its server does not answer.
    struct Core;

private:
    explicit JackBackend(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core_;
};
