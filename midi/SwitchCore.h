// The switch's state as every thread sees it: PRE or POST with a count of the presses of this
// run, and the message and channel it sends, each in one atomic word. The window's thread
// presses it through SwitchState; a back end's input, even from JACK's process thread, flips it
// with Apply and sends its message in the same cycle. Everything here is lock-free and
// real-time safe.
#pragma once

#include "midi/MidiBackend.h"
#include "midi/SwitchMessage.h"
#include "midi/Trigger.h"

#include <atomic>
#include <cstdint>
#include <optional>

class SwitchCore
{
public:
    SwitchCore() noexcept;

    //! The state it shows now.
    SwitchSide Side() const noexcept { return SideOf(word_.load(std::memory_order_acquire)); }

    //! How many presses and changes this run has seen: 0 until the first one, so that a back end
    //! tells a state that was never sent from one that was, and a change from none.
    std::uint64_t Presses() const noexcept { return word_.load(std::memory_order_acquire) >> 1; }

    //! A press of the window's ways in: sets \a side, even when it shows it already.
    void Press(SwitchSide side) noexcept;

    //! An input's \a action (Flip, Pre or Post; others do nothing): the new side when it changed
    //! the state, else nullopt. Safe against presses from other threads: a flip flips the state
    //! it finds.
    std::optional<SwitchSide> Apply(TriggerAction action) noexcept;

    //! The message it sends and the channel (0 to 15), from the window's thread.
    void SetMessage(const SwitchMessage& message, int channel) noexcept;
    SwitchMessage Message() const noexcept;
    int Channel() const noexcept;

    //! The bytes it sends for \a side now; nullopt where that state sends nothing.
    std::optional<MidiMessage> Bytes(SwitchSide side) const noexcept;

private:
    static SwitchSide SideOf(std::uint64_t word) noexcept
    {
        return (word & 1) != 0 ? SwitchSide::Post : SwitchSide::Pre;
    }

    // Bit 0: POST; above it, the presses.
    std::atomic<std::uint64_t> word_{0};
    // The message and channel, packed (Pack in the .cpp); the defaults on channel 1.
    std::atomic<std::uint32_t> message_;
};
