/*
 * Requests from other threads reach the process thread as one packed atomic word, so no lock is
 * taken and a trigger is never seen half changed. Choose and Learn swap in a new word with a
 * raised count; Begin compares it with the last one seen and sets up the reader before the cycle's
 * events are read. Publish sends a learned trigger back the same way, stamped with the request's
 * count.
 */
#include "midi/JackTriggerInput.h"

namespace {

// The word of a request: the trigger's number (bits 0 to 6), channel (8 to 12) and kind (13
// and 14), whether there is one (15), the mode (16), learning (17), and the request's count
// (18 on).
constexpr std::uint32_t kPresent = 1u << 15;
constexpr std::uint32_t kFollows = 1u << 16;
constexpr std::uint32_t kLearning = 1u << 17;
constexpr int kCountShift = 18;

// Number 64 on channel 1 with a kind of value 0 packs to 0x8140: 0x40, 0x100 and kPresent.
std::uint32_t Pack(const Trigger& trigger)
{
    return trigger.number | std::uint32_t{trigger.channel} << 8 |
           static_cast<std::uint32_t>(trigger.kind) << 13 | kPresent;
}

Trigger Unpack(std::uint32_t word)
{
    return {static_cast<TriggerKind>(word >> 13 & 3), static_cast<std::uint8_t>(word & 0x7F),
            static_cast<std::uint8_t>(word >> 8 & 0x1F)};
}

// The lower 18 bits come back zero, ready for the request; a carry past the top bit is dropped, so
// the count wraps to 0.
std::uint32_t NextCount(std::uint32_t word)
{
    return ((word >> kCountShift) + 1) << kCountShift;
}

} // namespace

void JackTriggerInput::Choose(std::optional<Trigger> trigger, TriggerMode mode) noexcept
{
    const std::uint32_t request =
        (trigger ? Pack(*trigger) : 0) | (mode == TriggerMode::FollowsTheValue ? kFollows : 0);
    std::uint32_t word = wanted_.load();
    while (!wanted_.compare_exchange_weak(word, NextCount(word) | request)) {
    }
}

void JackTriggerInput::Learn() noexcept
{
    // The trigger and mode bits are carried over, so learning starts from the last choice.
    std::uint32_t word = wanted_.load();
    while (!wanted_.compare_exchange_weak(
        word, NextCount(word) | (word & ((1u << kCountShift) - 1)) | kLearning)) {
    }
}

std::optional<Trigger> JackTriggerInput::Learned() const noexcept
{
    const std::uint32_t learned = learned_.load();
    const std::uint32_t wanted = wanted_.load();
    // Differing counts mean that the result answers an earlier request.
    if ((learned & kPresent) == 0 || learned >> kCountShift != wanted >> kCountShift) {
        return std::nullopt;
    }
    return Unpack(learned);
}

std::optional<std::array<std::uint8_t, 3>> JackTriggerInput::Feedback(SwitchSide side,
                                                                      jack_nframes_t frame) noexcept
{
    return reader_.Feedback(side, TimeOf(frame));
}

TriggerReader::Time JackTriggerInput::TimeOf(jack_nframes_t frame) const noexcept
{
    // At 48000 Hz, frame 480 of a cycle starting at 48000 gives 1010000 microseconds.
    const std::uint64_t micros = rate_ > 0 ? (frames_ + frame) * 1'000'000 / rate_ : 0;
    return TriggerReader::Time(static_cast<TriggerReader::Time::rep>(micros));
}

void JackTriggerInput::Begin(jack_nframes_t cycleStart, jack_nframes_t rate) noexcept
{
    // A new server's frames begin again: a step forward all the same.
    frames_ += begun_ ? static_cast<jack_nframes_t>(cycleStart - lastStart_) : 0;
    lastStart_ = cycleStart;
    begun_ = true;
    rate_ = rate;
    const std::uint32_t left = leftAsked_.load();
    if (left != leftSeen_) {
        leftSeen_ = left;
        stream_.Reset();
    }
    const std::uint32_t wanted = wanted_.load();
    if (wanted == wantedSeen_) {
        return;
    }
    wantedSeen_ = wanted;
    std::optional<Trigger> trigger;
    if (wanted & kPresent) {
        trigger = Unpack(wanted);
    }
    reader_.Set(trigger,
                wanted & kFollows ? TriggerMode::FollowsTheValue : TriggerMode::EachPressFlips);
    if (wanted & kLearning) {
        reader_.StartLearning();
    }
}

void JackTriggerInput::Publish() noexcept
{
    // Current() must hold a trigger here: Read calls this only after Take has returned Learned.
    learned_.store(Pack(*reader_.Current()) | (wantedSeen_ >> kCountShift) << kCountShift);
}
