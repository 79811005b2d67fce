// The message the switch sends for each of its two states: a control change of one controller,
// a value for PRE and one for POST, either of which may be none (nothing sent in that state).
// The defaults are controller 74, 0 for PRE and 127 for POST.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

//! The switch's two states.
enum class SwitchSide
{
    Pre,
    Post,
};

//! The control change the switch sends.
struct SwitchMessage
{
    std::uint8_t controller = 74;                //!< 0 to 127
    std::optional<std::uint8_t> preValue = 0;    //!< 0 to 127, or none
    std::optional<std::uint8_t> postValue = 127; //!< 0 to 127, or none

    //! Whether every number is in MIDI's range of 0 to 127.
    bool Valid() const;

    //! The bytes to send for \a side on \a channel (0 to 15); nullopt when that state sends
    //! nothing.
    std::optional<std::array<std::uint8_t, 3>> Bytes(SwitchSide side, int channel) const;

    bool operator==(const SwitchMessage&) const = default;
};
