// Whole MIDI messages read from a stream of bytes, as inputs that hand out raw bytes give them:
// running status, system exclusive skipped whatever its length, real-time bytes anywhere (inside
// a message too) passed on without breaking the message around them. Fixed state, no
// allocation, no system call: safe in a real-time thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

//! One whole MIDI message: a status byte and the data bytes it takes.
struct ShortMessage
{
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t size = 0; //!< 1 to 3

    std::uint8_t Status() const { return bytes[0]; }
    bool operator==(const ShortMessage&) const = default;
};

//! A parser for one source's byte stream.
class MidiStream
{
public:
    //! Reads \a byte; true when it ends a message, which is then in \a message. Channel, system
    //! common and real-time messages are given; system exclusive, stray data bytes and the
    //! undefined system common statuses are not.
    bool Read(std::uint8_t byte, ShortMessage& message) noexcept;

    //! Reads \a size bytes from \a data, calling \a each with every message they end.
    template <typename Each>
    void Read(const std::uint8_t* data, std::size_t size, Each&& each) noexcept
    {
        ShortMessage message;
        for (std::size_t i = 0; i < size; ++i) {
            if (Read(data[i], message)) {
                each(message);
            }
        }
    }

    //! Forgets a message begun and the running status: the source has left.
    void Reset() noexcept;

private:
    std::uint8_t status_ = 0; // the status that data bytes continue; 0 when none
    std::uint8_t data_[2]{};
    std::uint8_t count_ = 0;  // data bytes read for the message begun
    std::uint8_t needed_ = 0; // data bytes the status takes
    bool inSysex_ = false;
};
