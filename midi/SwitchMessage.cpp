/*
 * Checks the switch's message against MIDI's range and builds its three bytes; Bytes masks the
 * channel but passes controller and value on as they are.
 */
#include "midi/SwitchMessage.h"

bool SwitchMessage::Valid() const
{
    // An absent value counts as 0, so it passes.
    return controller <= 127 && preValue.value_or(0) <= 127 && postValue.value_or(0) <= 127;
}

std::optional<std::array<std::uint8_t, 3>> SwitchMessage::Bytes(SwitchSide side, int channel) const
{
    const std::optional<std::uint8_t>& value = side == SwitchSide::Post ? postValue : preValue;
    if (!value) {
        return std::nullopt;
    }
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0xB0 | (channel & 0x0F)),
                                       controller, *value};
}
