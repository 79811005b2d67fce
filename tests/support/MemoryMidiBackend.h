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
};
