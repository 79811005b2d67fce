/*
 * Keeps a device list and at most one open device in memory, and logs each open, send and close
 * before acting on it. A list given to ListNext waits until Count runs; names, opens and OpenIndex
 * work from the old one until then. Being reachable is separate from being open: a device that
 * goes away stays open, and its return raises a counter that the next successful open resets.
 */
#include "MemoryMidiBackend.h"

#include <utility>

MemoryMidiBackend::MemoryMidiBackend(std::vector<std::string> devices)
    : devices_(std::move(devices))
{
}

int MemoryMidiBackend::Count()
{
    if (listNext_) {
        devices_ = std::move(next_);
        // The listed place moves while open_ keeps the index used to open: after Open(1) and
        // ListNext(..., 0), Count makes OpenIndex give 0, but Close still records 1.
        listedAt_ = open_ >= 0 ? nextOpenAt_ : -1;
        listNext_ = false;
    }
    return static_cast<int>(devices_.size());
}

void MemoryMidiBackend::ListNext(std::vector<std::string> devices, int openAt)
{
    next_ = std::move(devices);
    nextOpenAt_ = openAt;
    listNext_ = true;
}

std::string MemoryMidiBackend::Name(int index)
{
    return index >= 0 && index < static_cast<int>(devices_.size())
               ? devices_[static_cast<size_t>(index)]
               : std::string();
}

std::string MemoryMidiBackend::StableName(int index)
{
    const auto stable = stableNames_.find(index);
    return stable != stableNames_.end() ? stable->second : Name(index);
}

OpenResult MemoryMidiBackend::Open(int index)
{
    calls_.push_back({Call::Open, index, {}});
    if (open_ >= 0)
        return OpenResult::Failed;
    // A failure set for an index is looked up before the range check, so it also applies to an
    // index outside the list.
    if (const auto failure = failures_.find(index); failure != failures_.end())
        return failure->second;
    if (index < 0 || index >= static_cast<int>(devices_.size()))
        return OpenResult::Failed;
    open_ = index;
    listedAt_ = index;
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

int MemoryMidiBackend::OpenIndex()
{
    return Reachable() ? listedAt_ : -1;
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
    if (reachable && !reachable_ && open_ >= 0)
        ++returns_;
    reachable_ = reachable;
    if (listener_)
        listener_();
}

void MemoryMidiBackend::GoAndComeBack()
{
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
