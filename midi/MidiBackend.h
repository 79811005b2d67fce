// The MIDI service as the program sees it: the ports it offers now, as values, at most one
// output of them open, and three-byte channel messages sent to it. One class per platform
// service implements it; no exception ever leaves one of its functions.
#pragma once

#include "midi/MidiPort.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

//! How an attempt to open an output ended.
enum class OpenResult
{
    Opened, //!< The output is open and takes messages.
    Busy,   //!< The output is already allocated to another program.
    Failed, //!< Any other failure, a port the service does not list included.
};

//! A three-byte MIDI channel message: status, data 1, data 2.
using MidiMessage = std::array<std::uint8_t, 3>;

//! A platform's MIDI service.
class MidiBackend
{
public:
    virtual ~MidiBackend() = default;

    //! The outputs the service lists now, in its order. Never waits on a server that does not
    //! answer; what it has not listed yet is not there. The first call waits a bounded time
    //! for the service's first list.
    virtual std::vector<MidiPort> Outputs() = 0;

    //! Opens the output of stable name \a stableName ahead, on the service's own thread, for an
    //! Open of it that is to follow; no sooner than the service's first list, which has to hold
    //! it. An empty name, or an Open of another output, gives up what was opened ahead.
    virtual void Prepare(const std::string& stableName) { static_cast<void>(stableName); }

    //! Opens \a port, one of Outputs(); closes the open output first. A port that the service
    //! no longer lists fails.
    virtual OpenResult Open(const MidiPort& port) = 0;

    //! Hands \a message to the service for the open output; failures are ignored.
    virtual void Send(const MidiMessage& message) = 0;

    //! Whether the open output can be reached now: false while none is open, and while the open
    //! output's service or port is gone. Never waits on the service.
    virtual bool Reachable() = 0;

    //! How many times the open output has come back, reachable again after it was not, since
    //! it was opened.
    virtual unsigned Returns() { return 0; }

    //! The open output's destination as the service lists it now: another address or shown
    //! name after it went and came back. nullopt while none is open, while it is not there, and
    //! when the service cannot tell.
    virtual std::optional<MidiPort> Destination() { return std::nullopt; }

    //! Installs \a changed, called from any of the back end's threads whenever the list or the
    //! open output's reach may have changed. It must return at once.
    virtual void SetListener(std::function<void()> changed) { static_cast<void>(changed); }

    //! Closes the open output, if any. Everything sent before reaches the service first.
    virtual void Close() = 0;
};
