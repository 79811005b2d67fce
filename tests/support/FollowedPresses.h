// Presses as the switch makes them, through the output's owner, with the owner looking at the
// output between them as the window's timer and the MIDI service's wake-ups have it do.
#pragma once

#include "Polling.h"
#include "midi/OutputOwner.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

// \a count presses, each flipping \a value as the switch does, and each followed by \a pause in
// which the owner looks at the output; returns the messages they make.
inline std::vector<std::string> Press(OutputOwner& output, int count,
                                      std::chrono::milliseconds pause, int& value)
{
    std::vector<std::string> sent;
    for (int i = 0; i < count; ++i) {
        value = value == 0 ? 127 : 0;
        const SwitchSide side = value ? SwitchSide::Post : SwitchSide::Pre;
        output.Core()->Press(side);
        output.Send(side);
        sent.push_back(value ? "b0 4a 7f" : "b0 4a 00");
        const auto until = std::chrono::steady_clock::now() + pause;
        do {
            output.Follow();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < until);
    }
    return sent;
}

// Has the owner look at the output until \a done, for at most \a limit.
template <typename Done>
bool FollowUntil(OutputOwner& output, Done done, std::chrono::milliseconds limit)
{
    return PollUntil(
        [&] {
            output.Follow();
            return done();
        },
        limit);
}
