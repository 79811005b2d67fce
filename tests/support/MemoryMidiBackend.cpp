/*
 * Plays a MIDI service out of plain containers, so that a test can script what is listed, how an
 * open ends and when the output goes, and then read back what was asked of it. Calls on the output
 * side go into one record, calls on the input side into another kept in words. A list given to
 * ListNext waits until the next Outputs call swaps it in; until then ports are matched against the
 * old one. open_ keeps the index a device was opened at, while listedAt_ follows its place after
 * such a swap, and Destination answers from listedAt_.
 */
#include "MemoryMidiBackend.h"

#include "midi/InputChoice.h"

#include <utility>

namespace {

// A port in the input's record of calls: its stable name, "-" for none.
std::string Named(const std::optional<MidiPort>& port)
{
    return port ? port->stableName : "-";
}

} // namespace

MemoryMidiBackend::MemoryMidiBackend(std::vector<std::string> devices, std::string service)
    : service_(std::move(service)), devices_(std::move(devices))
{
}

std::vector<MidiPort> MemoryMidiBackend::Outputs()
{
    if (listNext_) {
        devices_ = std::move(next_);
        // An open device moves to the place given to ListNext, where -1 means that it is no longer
        // listed; with none open there is no place to keep.
        listedAt_ = open_ >= 0 ? nextOpenAt_ : -1;
        listNext_ = false;
    }
    std::vector<MidiPort> ports;
    for (int index = 0; index < static_cast<int>(devices_.size()); ++index)
        ports.push_back(Port(index));
    return ports;
}

void MemoryMidiBackend::ListNext(std::vector<std::string> devices, int openAt)
{
    next_ = std::move(devices);
    nextOpenAt_ = openAt;
    listNext_ = true;
}

MidiPort MemoryMidiBackend::Port(int index) const
{
    // at() throws for an index outside the list, so a wrong index ends the test there.
    const std::string& name = devices_.at(static_cast<std::size_t>(index));
    const auto stable = stableNames_.find(index);
    return {name, stable != stableNames_.end() ? stable->second : name, PortDirection::Output,
            service_, static_cast<std::uint64_t>(index)};
}

OpenResult MemoryMidiBackend::Open(const MidiPort& port)
{
    int index = -1;
    for (int i = 0; i < static_cast<int>(devices_.size()) && index < 0; ++i)
        if (Port(i) == port)
            index = i;
    calls_.push_back({Call::Open, index, {}});
    if (open_ >= 0)
        return OpenResult::Failed;
    // Looked up before the check for an unlisted port, so a result set for index -1 decides how
    // opening an unlisted port ends.
    if (const auto failure = failures_.find(index); failure != failures_.end())
        return failure->second;
    if (index < 0)
        return OpenResult::Failed;
    open_ = index;
    listedAt_ = index;
    // Returns are counted from the latest open on.
    returns_ = 0;
    return OpenResult::Opened;
}

void MemoryMidiBackend::Send(const MidiMessage& message)
{
    calls_.push_back({Call::Send, open_, message});
}

bool MemoryMidiBackend::Reachable()
{
    return open_ >= 0 && reachable_;
}

std::optional<MidiPort> MemoryMidiBackend::Destination()
{
    if (!Reachable() || listedAt_ < 0 || listedAt_ >= static_cast<int>(devices_.size()))
        return std::nullopt;
    return Port(listedAt_);
}

void MemoryMidiBackend::Close()
{
    calls_.push_back({Call::Close, open_, {}});
    open_ = -1;
    listedAt_ = -1;
}

void MemoryMidiBackend::FailOpen(int index, OpenResult result)
{
    if (result == OpenResult::Opened)
        failures_.erase(index);
    else
        failures_[index] = result;
}

void MemoryMidiBackend::SetReachable(bool reachable)
{
    // Only a change from unreachable to reachable with a device open counts as a return; the
    // listener is told even when nothing changed.
    if (reachable && !reachable_ && open_ >= 0)
        ++returns_;
    reachable_ = reachable;
    if (listener_)
        listener_();
}

void MemoryMidiBackend::GoAndComeBack()
{
    // reachable_ stays as it is, so the count of returns is the one trace that the device was
    // away.
    if (open_ >= 0)
        ++returns_;
    if (listener_)
        listener_();
}

std::vector<MidiMessage> MemoryMidiBackend::Sent() const
{
    std::vector<MidiMessage> sent;
    for (const Call& call : calls_)
        if (call.kind == Call::Send)
            sent.push_back(call.message);
    return sent;
}

std::vector<MidiPort> MemoryMidiBackend::Inputs()
{
    std::vector<MidiPort> ports;
    for (std::size_t i = 0; i < sources_.size(); ++i)
        ports.push_back({sources_[i], sources_[i], PortDirection::Input, service_, i});
    return ports;
}

void MemoryMidiBackend::OpenInput(const std::optional<MidiPort>& port)
{
    input_ = port;
    inputCalls_.push_back("OpenInput " + Named(port));
}

void MemoryMidiBackend::ChooseTrigger(const std::optional<Trigger>& trigger, TriggerMode mode)
{
    trigger_ = trigger;
    mode_ = mode;
    learning_ = false;
    learned_.reset();
    inputCalls_.push_back("ChooseTrigger " + (trigger ? TriggerWords(*trigger) : "-") + " " +
                          std::string(ModeWord(mode)));
}

void MemoryMidiBackend::Learn()
{
    ++learns_;
    learning_ = true;
    learned_.reset();
    inputCalls_.push_back("Learn");
}

void MemoryMidiBackend::OpenFeedback(const std::optional<MidiPort>& port)
{
    feedback_ = port;
    inputCalls_.push_back("OpenFeedback " + Named(port));
}

void MemoryMidiBackend::Teach(const Trigger& trigger)
{
    // Outside learning the trigger is dropped, and nothing learned before is touched.
    if (!learning_)
        return;
    learning_ = false;
    trigger_ = trigger;
    learned_ = trigger;
}
