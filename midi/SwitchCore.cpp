/*
 * Keeps the side and press count in one atomic word and the outgoing message in another, so that
 * one load gives a reader a matching pair without a lock. Press and Apply change the first word by
 * compare-exchange loops; SetMessage replaces the second whole. The two words are independent:
 * Bytes takes the side from its caller and does not look at the current one.
 */
#include "midi/SwitchCore.h"

namespace {

// Bits 0-6 the controller; 8-15 PRE's value and 16-23 POST's, 0xFF for none; 24-27 the channel.
constexpr std::uint32_t kNone = 0xFF;

// Masking a value to 7 bits keeps it from ever equalling kNone. The defaults, controller 74 with 0
// and 127 on channel 0, pack to 0x007F004A.
std::uint32_t Pack(const SwitchMessage& message, int channel) noexcept
{
    const auto value = [](const std::optional<std::uint8_t>& v) {
        return v ? static_cast<std::uint32_t>(*v & 0x7F) : kNone;
    };
    return (message.controller & 0x7Fu) | value(message.preValue) << 8 |
           value(message.postValue) << 16 | (static_cast<std::uint32_t>(channel) & 0x0Fu) << 24;
}

std::optional<std::uint8_t> ValueOf(std::uint32_t byte) noexcept
{
    if (byte == kNone)
        return std::nullopt;
    return static_cast<std::uint8_t>(byte);
}

} // namespace

SwitchCore::SwitchCore() noexcept : message_(Pack(SwitchMessage{}, 0)) {}

void SwitchCore::Press(SwitchSide side) noexcept
{
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    const std::uint64_t post = side == SwitchSide::Post ? 1 : 0;
    // A failed exchange reloads word, so the count grows from what another thread just wrote and
    // no press is lost. From 5 (two presses, POST), a press of PRE gives 6: three presses, bit 0
    // clear.
    while (!word_.compare_exchange_weak(word, ((word >> 1) + 1) << 1 | post,
                                        std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
}

std::optional<SwitchSide> SwitchCore::Apply(TriggerAction action) noexcept
{
    if (action != TriggerAction::Flip && action != TriggerAction::Pre &&
        action != TriggerAction::Post)
        return std::nullopt;
    std::uint64_t word = word_.load(std::memory_order_relaxed);
    for (;;) {
        // Worked out anew on each try, since a failed exchange may have brought in the other side.
        const SwitchSide now = SideOf(word);
        SwitchSide next = now == SwitchSide::Pre ? SwitchSide::Post : SwitchSide::Pre;
        if (action == TriggerAction::Pre)
            next = SwitchSide::Pre;
        else if (action == TriggerAction::Post)
            next = SwitchSide::Post;
        // Asking for the side already shown leaves the count alone, unlike Press.
        if (next == now)
            return std::nullopt;
        const std::uint64_t post = next == SwitchSide::Post ? 1 : 0;
        if (word_.compare_exchange_weak(word, ((word >> 1) + 1) << 1 | post,
                                        std::memory_order_acq_rel, std::memory_order_relaxed))
            return next;
    }
}

void SwitchCore::SetMessage(const SwitchMessage& message, int channel) noexcept
{
    message_.store(Pack(message, channel), std::memory_order_release);
}

SwitchMessage SwitchCore::Message() const noexcept
{
    const std::uint32_t word = message_.load(std::memory_order_acquire);
    SwitchMessage message;
    message.controller = static_cast<std::uint8_t>(word & 0x7F);
    message.preValue = ValueOf(word >> 8 & 0xFF);
    message.postValue = ValueOf(word >> 16 & 0xFF);
    return message;
}

int SwitchCore::Channel() const noexcept
{
    return static_cast<int>(message_.load(std::memory_order_acquire) >> 24 & 0x0F);
}

std::optional<MidiMessage> SwitchCore::Bytes(SwitchSide side) const noexcept
{
    // Straight from the one word, so that the message and its channel are read together.
    const std::uint32_t word = message_.load(std::memory_order_acquire);
    const std::uint32_t value = word >> (side == SwitchSide::Post ? 16 : 8) & 0xFF;
    if (value == kNone)
        return std::nullopt;
    // With the default message, POST gives B0 4A 7F.
    return MidiMessage{static_cast<std::uint8_t>(0xB0 | (word >> 24 & 0x0F)),
                       static_cast<std::uint8_t>(word & 0x7F), static_cast<std::uint8_t>(value)};
}
