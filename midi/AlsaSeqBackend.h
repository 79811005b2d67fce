// MIDI output through ALSA's sequencer: every port that accepts writes and subscriptions is
// an output, except those of the program's own client and of the system client, named as
// aconnect -o shows it. The back end's client, "Trelvo", has its port "Midi Out" while an
// output is open, subscribed to that output.
//
// One thread of the back end's own owns the sequencer handle: it opens the client, follows
// the sequencer's announcements on a private port, "Announcements", keeps the list, creates,
// subscribes and deletes "Midi Out". The window's thread posts opens and closes to it, waits a
// bounded time for them, and reads a copy of the list and of the output's reach. It sends
// itself, by direct output of a channel message, one non-blocking write. alsa-lib makes no
// handle safe for two threads, so every call on the handle, from either thread, is made under
// one lock held for that call alone: a send waits at most for one call of the back end's
// thread, never for the sequencer's announcements.
//
// A message goes to whatever the port is subscribed to, so a connection made or removed with
// aconnect or a patchbay counts. The back end's thread subscribes again only to a destination
// that left and came back under the same client and port name (the numbers, and the process
// numbers some programs put in their names, aside).
#pragma once

#include "midi/WorkerBackend.h"

class Problems;

#include <chrono>
#include <memory>
#include <string>
#include <vector>

typedef struct snd_midi_event snd_midi_event_t;

class AlsaSeqBackend final : public WorkerBackend
{
public:
    // Problems are told to \a problems, which outlives the back end's thread.
    explicit AlsaSeqBackend(Problems& problems);
    ~AlsaSeqBackend() override;

    // The outputs the back end's thread has listed, the first call waiting up to kAnswer for
    // its first list: shown as "client name:port name client:port", as aconnect -o shows
    // them; stable as "client name:port name", the numbers being the sequencer's to hand out
    // anew.
    std::vector<MidiPort> Outputs() override;
    // Busy when another program holds the port (the sequencer answers EBUSY).
    OpenResult Open(const MidiPort& port) override;
    void Send(const MidiMessage& message) override;
    // The listed port at the address the output's destination has now.
    std::optional<MidiPort> Destination() override;
    void Close() override;

    // How often the back end's thread looks at the subscriptions when the sequencer's
    // announcements cannot be had.
    static constexpr int kLookEveryMs = 250;

    // A port of the sequencer, by its address and names.
    struct Port
    {
        int client = -1;
        int port = -1;
        std::string clientName;
        std::string portName;
    };

    // What the back end's thread shares with the window's.
    struct Core;

private:
    explicit AlsaSeqBackend(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core_;
    snd_midi_event_t* encoder_ = nullptr;
    bool dropping_ = false;
};
