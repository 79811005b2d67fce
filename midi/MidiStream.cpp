/*
 * Cuts a byte stream into whole messages, one byte at a time: a status byte fixes how many data
 * bytes must follow, and the last of them completes the message.
 */
#include "midi/MidiStream.h"

namespace {

// The data bytes that follow status \a status; -1 for a status that has no message.
int DataBytes(std::uint8_t status)
{
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 1;
    case 0xF0:
        break;
    default:
        return 2;
    }
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 1;
    case 0xF2:
        return 2;
    case 0xF6:
        return 0;
    default:
        return -1;
    }
}

} // namespace

bool MidiStream::Read(std::uint8_t byte, ShortMessage& message) noexcept
{
    // Handled before any field is touched, so 90 F8 3C 64 gives F8 first and then the whole note.
    if (byte >= 0xF8) {
        message = {{byte, 0, 0}, 1};
        return true;
    }
    if (byte >= 0x80) {
        // A status below F8 ends system exclusive, F7 included, and drops a message half read.
        inSysex_ = byte == 0xF0;
        status_ = 0;
        count_ = 0;
        const int needed = DataBytes(byte);
        if (inSysex_ || needed < 0) {
            return false;
        }
        if (needed == 0) {
            message = {{byte, 0, 0}, 1};
            return true;
        }
        status_ = byte;
        needed_ = static_cast<std::uint8_t>(needed);
        return false;
    }
    if (inSysex_ || status_ == 0) {
        return false;
    }
    data_[count_++] = byte;
    if (count_ < needed_) {
        return false;
    }
    message = {{status_, data_[0], needed_ == 2 ? data_[1] : std::uint8_t{0}},
               static_cast<std::uint8_t>(1 + needed_)};
    // The status stays, so after 90 3C 64 the bytes 3E 64 alone make another note.
    count_ = 0;
    if (status_ >= 0xF0) {
        status_ = 0; // system common messages leave no running status
    }
    return true;
}

void MidiStream::Reset() noexcept
{
    status_ = 0;
    count_ = 0;
    inSysex_ = false;
}
