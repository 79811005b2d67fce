// MIDI output through ALSA's sequencer: every port that accepts writes and subscriptions is
// an output, except those of the program's own client and of the system client, named as
// aconnect -o shows it. The back end's client, "Trelvo", has its port "Midi Out" while an
// output is open, subscribed to that output; messages go out directly and never wait.
//
// An open output that leaves comes back by itself: the client follows the sequencer's
// announcements on a port of its own, "Announcements", and when a port of the output's name
// (client and port name, the numbers aside) starts again, subscribes to it and sends once
// more the last message handed over since the open. The announcements are read, without
// waiting, after each send and at each question whether the output is reachable, so on the
// thread that uses the back end. While the output is gone, sends are dropped.
#pragma once

#include "midi/MidiBackend.h"

#include <alsa/asoundlib.h>

#include <string>
#include <vector>

class AlsaSeqBackend final : public MidiBackend
{
public:
    AlsaSeqBackend();
    ~AlsaSeqBackend() override;
    AlsaSeqBackend(const AlsaSeqBackend&) = delete;
    AlsaSeqBackend& operator=(const AlsaSeqBackend&) = delete;

    // Opens the sequencer first if it is not open yet. Names and opens then refer to the
    // list of this count.
    int Count() override;
    // "client name:port name client:port", as aconnect -o shows them.
    std::string Name(int index) override;
    // "client name:port name": the numbers are the sequencer's to hand out anew.
    std::string StableName(int index) override;
    // Busy when another program holds the port (the sequencer answers EBUSY).
    OpenResult Open(int index) override;
    void Send(const MidiMessage& message) override;
    // The subscription is still there; says once, in one line, when the output has gone.
    bool Reachable() override;
    // The listed port at the address the subscription has now.
    int OpenIndex() override;
    void Close() override;

    // The program's own client number, or -1 while the sequencer is not open.
    int ClientId() const { return ownClient_; }

    // A port of the sequencer, by its address and names.
    struct Port
    {
        int client = -1;
        int port = -1;
        std::string clientName;
        std::string portName;
    };

private:
    bool Connect();
    // Every output the sequencer has now.
    std::vector<Port> List();
    // Reads the announcements that have come; once the open output has gone, subscribes
    // again to a port of its name when there is one, then sends the last message again when
    // \a resend. Whether the output is reachable.
    bool Follow(bool resend);
    bool Subscribed();
    // Hands \a message to the sequencer for the subscribers of the output port, at once.
    void Output(const MidiMessage& message);
    // The port at \a client:\a port as the sequencer has it now; client -1 when there is none.
    Port Lookup(int client, int port);

    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* encoder_ = nullptr;
    int ownClient_ = -1;
    std::vector<Port> ports_;
    bool counted_ = false;
    int outPort_ = -1;
    int announcePort_ = -1;
    // Whether the announcements reach announcePort_.
    bool announced_ = false;
    Port destination_;
    bool dropping_ = false;
    bool lost_ = false;
    bool lookAgain_ = false;
    // The last message handed over since the open, if any.
    MidiMessage last_{};
    bool sentSinceOpen_ = false;
};
