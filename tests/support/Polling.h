// Waiting for something that another process or thread makes happen, portably.
#pragma once

#include <chrono>
#include <cstdlib>
#include <thread>

// How many times longer a wait is: 4 in tools/alsa-guest, whose whole machine is emulated and
// runs several times slower, and there slower again when the host is busy; else 1.
inline int WaitScale()
{
    static const int scale = std::getenv("TRELVO_ALSA_GUEST") ? 4 : 1;
    return scale;
}

// Asks \a probe every 20 ms until it says true or \a timeout (times WaitScale()) has passed;
// its last answer.
template <typename Probe>
bool PollUntil(Probe probe, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout * WaitScale();
    for (;;) {
        if (probe())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

