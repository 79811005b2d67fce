// The MIDI service as the program sees it: the ports it offers now, as values, at most one
// output of them open, and three-byte channel messages sent to it. One class per platform
// service implements it; no exception ever leaves one of its functions.
#pragma once

#include "midi/MidiPort.h"
#include "midi/Trigger.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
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

class SwitchCore;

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

    // The input, read on the back end's own threads. A service without one keeps these
    // defaults: it lists no input and reads nothing.

    //! The ports the program may read from, as the service lists them now (direction Input),
    //! its own never among them. Never waits on a server.
    virtual std::vector<MidiPort> Inputs() { return {}; }

    //! Reads \a port, one of Inputs(), from now on (nullopt: none), and follows it by its
    //! stable name as the output is followed: found at start, taken up when it appears, back
    //! after a replug or a server restart. A source chosen before and not listed now comes as
    //! a port with its stableName and service alone (no name, handle 0): that service takes
    //! it up once it lists a port of that stable name. Messages from the program's own ports
    //! are never read. Returns at once.
    virtual void OpenInput(const std::optional<MidiPort>& port) { static_cast<void>(port); }

    //! The trigger read from the input and its mode, from the next message on; none: nothing
    //! works the switch. Ends learning.
    virtual void ChooseTrigger(const std::optional<Trigger>& trigger, TriggerMode mode)
    {
        static_cast<void>(trigger);
        static_cast<void>(mode);
    }

    //! Makes the next controller, note-on or program change from the input the trigger.
    virtual void Learn() {}

    //! The trigger learned since the last ChooseTrigger or Learn; nullopt while none is.
    virtual std::optional<Trigger> Learned() { return std::nullopt; }

    //! The switch that the input works and whose state the feedback shows (kept alive by the
    //! back end's threads), and \a changed, called on a back end's thread after the input
    //! changed it to \a side, with \a sent true when the back end has sent the switch's
    //! message to its open output itself. Real-time threads never call \a changed.
    virtual void SetSwitch(std::shared_ptr<SwitchCore> core,
                           std::function<void(SwitchSide side, bool sent)> changed)
    {
        static_cast<void>(core);
        static_cast<void>(changed);
    }

    //! Sends the switch's state to \a port, one of Outputs() (nullopt: none), as the trigger's
    //! feedback: at every change of the switch, once when the port is first reachable, and at
    //! every return of it. Follows it by name as the output is followed; one not listed now
    //! comes with its stableName and service alone, as for OpenInput. Returns at once.
    virtual void OpenFeedback(const std::optional<MidiPort>& port) { static_cast<void>(port); }

    //! From the window's thread, after every press there: the feedback follows the switch.
    //! Returns at once.
    virtual void SwitchPressed() {}

    //! Sends the feedback for the state the switch shows once more, now. Returns at once.
    virtual void ResendFeedback() {}
};
