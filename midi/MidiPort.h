// A port that a MIDI service offers, as a value: what the windows show, the name that finds it
// again after it went and came back, which way its messages go, and the service's own address
// for it. A back end lists these and opens one; it keeps no index of its own.
#pragma once

#include <cstdint>
#include <string>

//! Which way a port's messages go, as the program sees it.
enum class PortDirection
{
    Output, //!< the program sends to it
    Input,  //!< the program reads from it
};

//! One port of a MIDI service.
struct MidiPort
{
    //! The name shown in Midi settings, as the service reports it; empty when it cannot be read.
    std::string name;
    //! The name that stays the same when the port leaves and comes back, without the numbers
    //! the service hands out anew; empty when it cannot be read.
    std::string stableName;
    PortDirection direction = PortDirection::Output;
    //! The service that lists it ("ALSA", "JACK", "WinMM", "CoreMIDI").
    std::string service;
    //! The service's own address for it: ALSA's client and port, WinMM's device number.
    std::uint64_t handle = 0;

    bool operator==(const MidiPort&) const = default;
};
