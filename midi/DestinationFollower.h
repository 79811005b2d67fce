// Follows where an open output's port sends, for a back end whose patchbay may reroute it
// (JACK's, ALSA's): a destination that leaves is kept as away and connected again once a port
// of its name is listed again; a connection the user removed while its destination stays is
// left removed. It runs on the back end's own thread; Port is the back end's port, Traits
// says when two are the same port (Same) and what name finds one again (Name).
#pragma once

#include "midi/PortName.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

template <typename Port, typename Traits>
class DestinationFollower
{
public:
    using Clock = std::chrono::steady_clock;

    // A connection that a disconnection took away counts as removed by the user when its
    // destination is still there this long after: a port that leaves is first disconnected
    // (JACK), a client that quits ends its subscriptions before its ports (ALSA).
    static constexpr std::chrono::milliseconds kLeaving{200};

    // The output is open, connected to \a target alone.
    void Open(const Port& target)
    {
        opened_ = target;
        open_ = true;
        linked_ = {target};
        away_.clear();
        loosened_.clear();
        goneTold_ = false;
    }

    // The output is closed.
    void Close()
    {
        open_ = false;
        linked_.clear();
        away_.clear();
        loosened_.clear();
    }

    // The service has gone: every destination is away, to be connected again once it is back,
    // one whose connection had just gone with it too.
    void LoseAll()
    {
        for (const Port& was : linked_)
            if (!Holds(away_, was))
                away_.push_back(was);
        for (const auto& [was, since] : loosened_)
            if (!Holds(away_, was))
                away_.push_back(was);
        linked_.clear();
        loosened_.clear();
    }

    bool IsOpen() const { return open_; }
    // The output's own destination, as it was last seen.
    const Port& Destination() const { return opened_; }
    // Whether a connection is in doubt: taken away, its destination still listed.
    bool InDoubt() const { return !loosened_.empty(); }

    // Takes in \a connections, what the port is connected to now, and \a listed, the ports
    // there now, at \a now. Each destination away that is listed again (as it was, else by its
    // name as names are compared) is handed to \a connect, which says whether it connected
    // it, and may add it to \a connections. \a gone tells that the output's own destination
    // has gone, \a back that it is back as the port given.
    template <typename Connect, typename Gone, typename Back>
    void Follow(const std::vector<Port>& listed, std::vector<Port>& connections,
                Clock::time_point now, Connect connect, Gone gone, Back back)
    {
        for (const Port& was : linked_)
            if (!Holds(connections, was) && !Holds(away_, was))
                loosened_.emplace_back(was, now);
        for (auto it = loosened_.begin(); it != loosened_.end();) {
            if (Holds(connections, it->first)) {
                it = loosened_.erase(it);
            } else if (!Holds(listed, it->first)) {
                away_.push_back(it->first);
                if (Traits::Same(it->first, opened_) && !goneTold_) {
                    gone(opened_);
                    goneTold_ = true;
                }
                it = loosened_.erase(it);
            } else if (now - it->second >= kLeaving) {
                it = loosened_.erase(it);
            } else {
                ++it;
            }
        }
        // A port that comes back may have another number, and a process number in its name
        // may be another one now.
        for (auto it = away_.begin(); it != away_.end();) {
            auto found = std::find_if(listed.begin(), listed.end(),
                                      [&](const Port& port) { return Traits::Same(port, *it); });
            if (found == listed.end())
                found = std::find_if(listed.begin(), listed.end(), [&](const Port& port) {
                    return SameOutputName(Traits::Name(port), Traits::Name(*it));
                });
            if (found == listed.end() || !connect(*found)) {
                ++it;
                continue;
            }
            if (Traits::Same(*it, opened_)) {
                goneTold_ = false;
                opened_ = *found;
                back(opened_);
            }
            it = away_.erase(it);
        }
        linked_ = connections;
    }

private:
    static bool Holds(const std::vector<Port>& ports, const Port& port)
    {
        return std::any_of(ports.begin(), ports.end(),
                           [&](const Port& p) { return Traits::Same(p, port); });
    }

    Port opened_{};
    bool open_ = false;
    std::vector<Port> linked_;                              // connected to, as last seen
    std::vector<Port> away_;                                // left; connected again on return
    std::vector<std::pair<Port, Clock::time_point>> loosened_; // disconnected, still there
    bool goneTold_ = false;
};
