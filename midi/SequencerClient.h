// The program's own client of ALSA's sequencer, as its back end has it open. A bridge such as
// a2jmidid shows that client's ports in JACK under its name and number: they are the program's
// own there too, and the JACK back end leaves them out.
#pragma once

#include <atomic>
#include <string>
#include <utility>

struct SequencerClient
{
    explicit SequencerClient(std::string clientName) : name(std::move(clientName)) {}

    const std::string name;
    // Its number, -1 while it has none: set by the ALSA back end's thread, read by any.
    std::atomic<int> id{-1};
};
