// The MIDI output service as the program sees it: an ordered list of output devices, at most
// one of them open, and three-byte channel messages sent to it. One class per platform
// service implements it; no exception ever leaves one of its functions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

//! How an attempt to open an output device ended.
enum class OpenResult
{
    Opened, //!< The device is open and takes messages.
    Busy,   //!< The device is already allocated to another program.
    Failed, //!< Any other failure, an index that names no device included.
};

//! A three-byte MIDI channel message: status, data 1, data 2.
using MidiMessage = std::array<std::uint8_t, 3>;

//! A platform's MIDI output service.
class MidiBackend
{
public:
    virtual ~MidiBackend() = default;

    //! The number of output devices the service lists now. Never waits on a server that does
    //! not answer; what it has not listed yet is not counted.
    virtual int Count() = 0;

    //! The name of device \a index as the service reports it; empty when it cannot be read.
    virtual std::string Name(int index) = 0;

    //! A name for device \a index that stays the same when the device leaves and comes back,
    //! without the numbers the service hands out anew; empty when it cannot be read.
    virtual std::string StableName(int index) { return Name(index); }

    //! Opens the device of stable name \a stableName ahead, on the service's own thread, for
    //! an Open of it that is to follow; no sooner than the service's first list, which has to
    //! hold it. An empty name, or an Open of another device, gives up what was opened ahead.
    virtual void Prepare(const std::string& stableName) { static_cast<void>(stableName); }

    //! Opens device \a index (0 to Count() - 1). Call only while no device is open.
    virtual OpenResult Open(int index) = 0;

    //! Hands \a message to the service for the open device; failures are ignored.
    virtual void Send(const MidiMessage& message) = 0;

    //! Whether the open device can be reached now: false while no device is open, and while
    //! the open device's service or port is gone. Never waits on the service.
    virtual bool Reachable() = 0;

    //! How many times the open device has come back, reachable again after it was not, since
    //! it was opened.
    virtual unsigned Returns() { return 0; }

    //! Installs \a changed, called from any of the back end's threads whenever the list or the
    //! open device's reach may have changed. It must return at once.
    virtual void SetListener(std::function<void()> changed) { static_cast<void>(changed); }

    //! The index of the open device in the list of the last Count(): where it is listed now
    //! when that count came after it went and returned. -1 while none is open, when that list
    //! does not hold it, and when the service cannot tell.
    virtual int OpenIndex() { return -1; }

    //! Closes the open device, if any. Everything sent before reaches the service first.
    virtual void Close() = 0;
};
