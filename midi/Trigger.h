// The message that works the switch from a MIDI input: a controller, a note or a program change
// of one number, on one channel or any; its words ("Controller 64 on channel 1"); and the
// reader that turns an input's messages into flips of the switch, in one of two modes, with a
// debounce, a filter for the echo of what the program sent itself, the feedback for the
// controller's light, and learning the trigger from the next message.
#pragma once

#include "midi/MidiStream.h"
#include "midi/SwitchMessage.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

//! The kind of message a trigger is.
enum class TriggerKind : std::uint8_t
{
    Controller, //!< a control change; 64 or more is a press, below 64 a release
    Note,       //!< a note-on is a press; a note-off, or a note-on of velocity 0, a release
    Program,    //!< a program change, always a press
};

//! The channel of a trigger that any channel works.
inline constexpr std::uint8_t kAnyChannel = 0;

//! The message that works the switch.
struct Trigger
{
    TriggerKind kind = TriggerKind::Controller;
    std::uint8_t number = 64; //!< 0 to 127
    std::uint8_t channel = 1; //!< 1 to 16, or kAnyChannel

    bool operator==(const Trigger&) const = default;
};

//! The words for \a trigger: "Controller 64 on channel 1", "Note 36 on any channel".
std::string TriggerWords(const Trigger& trigger);

//! The trigger that \a words name, in the words TriggerWords gives, whatever their case and
//! spacing; nullopt when they name none.
std::optional<Trigger> ParseTriggerWords(std::string_view words);

//! How a trigger works the switch.
enum class TriggerMode
{
    EachPressFlips,  //!< a press flips the switch from the state it is in; a release does nothing
    FollowsTheValue, //!< a press sets POST, a release PRE
};

//! What a message read, or the time passing, does to the switch.
enum class TriggerAction
{
    None,
    Flip,    //!< flip the switch from the state it is in now
    Pre,     //!< set PRE
    Post,    //!< set POST
    Learned, //!< learning has ended: Current() is the new trigger
};

//! The message that gives \a side back to the controller of \a trigger: its own message with 127
//! for POST and 0 for PRE (a note-on and a note-off for a note), on its channel, channel 1 for
//! any. A program change has none: sending one would change the controller's program.
std::optional<std::array<std::uint8_t, 3>> FeedbackMessage(const Trigger& trigger, SwitchSide side);

//! When the feedback goes out: at every change of the switch, once when its output is first
//! reachable, and at every return of it. Plain state, real-time safe.
class FeedbackTiming
{
public:
    //! Whether the feedback for \a side is to be sent now, the switch showing \a side, its
    //! output \a reachable now and come back \a returns times (MidiBackend::Returns); true
    //! means it is taken as sent. Call it at every change, and whenever the output's reach
    //! may have changed.
    bool Due(SwitchSide side, bool reachable, unsigned returns) noexcept;

    //! Forgets what was sent: a new output, or a new trigger.
    void Reset() noexcept { sent_.reset(); }

private:
    std::optional<SwitchSide> sent_;
    unsigned returns_ = 0;
};

//! One input's messages turned into actions on the switch. Times are the caller's, of one
//! clock: JACK's frame time, a test's own. Everything but construction is real-time safe; one
//! thread calls it.
class TriggerReader
{
public:
    using Time = std::chrono::microseconds;

    //! A press, or a change between press and release, less than this after the last one is a
    //! bounce.
    static constexpr Time kDebounce = std::chrono::milliseconds(20);
    //! In "Each press flips", a message equal to one sent (Sent) that comes within this of it
    //! is taken for its echo, once, and does nothing. In "Follows the value" an echo is read as
    //! any message is: it gives the state that the switch is in, and a bounce whose last press
    //! equals the feedback is not lost.
    static constexpr Time kEchoWindow = std::chrono::milliseconds(50);

    //! Takes \a trigger (none: nothing works the switch) and \a mode, and forgets what was read
    //! and sent before; ends learning.
    void Set(std::optional<Trigger> trigger, TriggerMode mode) noexcept;

    const std::optional<Trigger>& Current() const noexcept { return trigger_; }
    TriggerMode Mode() const noexcept { return mode_; }

    //! Makes the next controller, note-on or program change read the trigger; until then no
    //! message works the switch.
    void StartLearning() noexcept { learning_ = true; }
    void StopLearning() noexcept { learning_ = false; }
    bool Learning() const noexcept { return learning_; }

    //! Reads \a message, which came at \a at. In "Follows the value", Pre and Post come when
    //! the input moves to the other side of 64 (or from note-on to note-off) than the last
    //! one given, and for its first message: a stream of values on one side sets nothing anew.
    TriggerAction Take(const ShortMessage& message, Time at) noexcept;

    //! In "Follows the value", the state that the last messages settled on, when they were
    //! read inside a bounce and differ from the last state set, once \a now is far enough past
    //! them; call it now and then (every process cycle, or at the end of the debounce).
    TriggerAction Due(Time now) noexcept;

    //! The feedback for \a side, to be sent at \a at, which its echo will not work the switch.
    std::optional<std::array<std::uint8_t, 3>> Feedback(SwitchSide side, Time at) noexcept;

    //! Records \a bytes as sent at \a at, so that their echo does not work the switch.
    void Sent(const std::array<std::uint8_t, 3>& bytes, Time at) noexcept;

private:
    struct Echo
    {
        std::array<std::uint8_t, 3> key{};
        Time at{};
        bool live = false;
    };

    bool Quiet(Time at) const noexcept;
    bool TakeEcho(const std::array<std::uint8_t, 3>& key, Time at) noexcept;

    std::optional<Trigger> trigger_;
    TriggerMode mode_ = TriggerMode::EachPressFlips;
    bool learning_ = false;
    std::optional<bool> lastPress_;  // whether the last trigger message read was a press
    Time eventAt_{};                 // when the last press or change was read
    std::optional<bool> actedPress_; // in "Follows the value", the last state set: POST or PRE
    bool pending_ = false;           // another state, read inside a bounce, which Due sets
    std::array<Echo, 4> echoes_{};
    std::size_t nextEcho_ = 0;
};
