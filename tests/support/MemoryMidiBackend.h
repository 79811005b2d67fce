// An in-memory MIDI service for tests: a list of named devices, opens that can be told to
// fail, and a record of every open, send and close it was asked for.
#pragma once

#include "midi/MidiBackend.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

class MemoryMidiBackend final : public MidiBackend
{
public:
    struct Call
    {
        enum Kind
        {
            Open,
            Send,
            Close
        } kind;
        int index = -1;        // Open: where the device asked for is listed, -1 if nowhere
        MidiMessage message{}; // Send: the bytes

        bool operator==(const Call&) const = default;
    };

    // A service named \a service that lists \a devices; each port's handle is its place.
    explicit MemoryMidiBackend(std::vector<std::string> devices = {},
                               std::string service = "memory");

    std::vector<MidiPort> Outputs() override;
    OpenResult Open(const MidiPort& port) override;
    void Send(const MidiMessage& message) override;
    bool Reachable() override;
    // The open device as it is listed now, while it is reachable.
    std::optional<MidiPort> Destination() override;
    unsigned Returns() override { return returns_; }
    void SetListener(std::function<void()> changed) override { listener_ = std::move(changed); }
    void Close() override;
    void SwitchPressed() override { ++switchPresses_; }
    void ResendFeedback() override { ++feedbackResends_; }

    // The input side: the sources it lists, and what it was asked to read, learn and send,
    // each of those calls also kept in words ("OpenInput Pad", "Learn", "ChooseTrigger
    // Controller 64 on channel 1 eachPressFlips", "OpenFeedback -").
    std::vector<MidiPort> Inputs() override;
    void OpenInput(const std::optional<MidiPort>& port) override;
    void OpenFeedback(const std::optional<MidiPort>& port) override;
    void ChooseTrigger(const std::optional<Trigger>& trigger, TriggerMode mode) override;
    void Learn() override;
    std::optional<Trigger> Learned() override { return learned_; }
    void SetSwitch(std::shared_ptr<SwitchCore> core,
                   std::function<void(SwitchSide, bool)> changed) override
    {
        switch_ = std::move(core);
        changed_ = std::move(changed);
    }

    void SetInputs(std::vector<std::string> sources) { sources_ = std::move(sources); }
    void SetLearned(std::optional<Trigger> learned) { learned_ = learned; }
    const std::optional<MidiPort>& Input() const { return input_; }
    const std::optional<MidiPort>& Feedback() const { return feedback_; }
    const std::optional<Trigger>& ChosenTrigger() const { return trigger_; }
    TriggerMode Mode() const { return mode_; }
    int Learns() const { return learns_; }
    bool Learning() const { return learning_; }
    const std::vector<std::string>& InputCalls() const { return inputCalls_; }
    void ClearInputCalls() { inputCalls_.clear(); }
    // The next message from the input, while learning: \a trigger's; it is learned.
    void Teach(const Trigger& trigger);
    const std::shared_ptr<SwitchCore>& Switch() const { return switch_; }
    // As the back end's thread tells of an input's change.
    void Changed(SwitchSide side, bool sent) const
    {
        if (changed_)
            changed_(side, sent);
    }

    // How often the switch told of a press, and asked for the feedback again.
    int SwitchPresses() const { return switchPresses_; }
    int FeedbackResends() const { return feedbackResends_; }

    // Gives device \a index a stable name other than its name, as ALSA's numbers make it.
    void SetStableName(int index, std::string name) { stableNames_[index] = std::move(name); }

    // Makes every later open of device \a index end with \a result.
    void FailOpen(int index, OpenResult result);

    // Every call so far, in order, and the messages alone.
    const std::vector<Call>& Calls() const { return calls_; }
    std::vector<MidiMessage> Sent() const;
    void ClearCalls() { calls_.clear(); }

    // Makes the open device reachable or not, as its service coming and going would, and
    // tells the listener.
    void SetReachable(bool reachable);
    // The open device goes and comes back between two looks of the owner's.
    void GoAndComeBack();

    // Lists \a devices from the next count on, as when devices are plugged in or removed.
    void SetDevices(std::vector<std::string> devices) { ListNext(std::move(devices), -1); }

    // The device open now, or -1.
    int OpenDevice() const { return open_; }

    // Device \a index of the list as it is now, as a port.
    MidiPort Port(int index) const;

    // From the next count on, lists \a devices, the open device among them at \a openAt (-1
    // for none), as after it went and came back at another place.
    void ListNext(std::vector<std::string> devices, int openAt);

private:
    std::string service_;
    std::vector<std::string> devices_;
    std::map<int, std::string> stableNames_;
    std::map<int, OpenResult> failures_;
    std::vector<Call> calls_;
    int open_ = -1;
    int listedAt_ = -1;
    bool reachable_ = true;
    unsigned returns_ = 0;
    std::function<void()> listener_;
    std::vector<std::string> next_;
    int nextOpenAt_ = -1;
    bool listNext_ = false;
    int switchPresses_ = 0;
    int feedbackResends_ = 0;
    std::vector<std::string> sources_;
    std::optional<MidiPort> input_;
    std::optional<MidiPort> feedback_;
    std::optional<Trigger> trigger_;
    TriggerMode mode_ = TriggerMode::EachPressFlips;
    int learns_ = 0;
    std::optional<Trigger> learned_;
    std::shared_ptr<SwitchCore> switch_;
    std::function<void(SwitchSide, bool)> changed_;
    bool learning_ = false;
    std::vector<std::string> inputCalls_;
};
