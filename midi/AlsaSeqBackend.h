// MIDI output through ALSA's sequencer: every port that accepts writes and subscriptions is
// an output, except those of the program's own client and of the system client, named as
// aconnect -o shows it. The back end's client, "Trelvo", has its port "Midi Out" while an
// output is open, subscribed to that output; messages go out directly and never wait.
//
// An open output that leaves comes back by itself: a thread of the back end's own follows
// the sequencer's announcements on a port of the client's, "Announcements", and when a port
// of the output's name (client and port name, the numbers aside) starts again, subscribes to
// it and sends once more the last message handed over since the open. While the output is
// gone, sends are dropped.
//
// Both threads use the one sequencer handle. alsa-lib keeps two buffers in a handle, one for
// input, which only the back end's thread reads, and one for buffered output, which direct
// output of a channel message does not use; everything else is a request to the kernel.
#pragma once

#include "midi/MidiBackend.h"

#include <alsa/asoundlib.h>

#include <mutex>
#include <string>
#include <thread>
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
    // An output is open and, as far as the back end's thread has seen, has not gone.
    bool Reachable() override;
    // The listed port at the address the subscription has now.
    int OpenIndex() override;
    void Close() override;

    // The program's own client number, or -1 while the sequencer is not open.
    int ClientId() const { return ownClient_; }

    // How often the back end's thread looks at the subscription when the sequencer's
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

private:
    bool Connect();
    // Every output the sequencer has now.
    std::vector<Port> List();
    // The back end's own thread: reads the announcements as they come and follows the open
    // output, until stop_ is signalled.
    void Watch();
    // After announcements: notes when the open output has gone, and once it has, subscribes
    // again to a port of its name when there is one and sends it the last message.
    void Follow();
    // Whether the subscription of \a outPort to \a destination stands.
    bool Subscribed(int outPort, const Port& destination);
    // Hands \a message to the sequencer for the subscribers of the output port, at once;
    // expects lock_ to be held. The sequencer's error when it is the first message of a run
    // it did not take, else 0.
    int Output(const MidiMessage& message);
    // Says in one line that messages are dropped, when \a sent is an error.
    static void ReportDropped(int sent);
    // The port at \a client:\a port as the sequencer has it now; client -1 when there is none.
    Port Lookup(int client, int port);

    snd_seq_t* seq_ = nullptr;
    snd_midi_event_t* encoder_ = nullptr;
    int ownClient_ = -1;
    std::vector<Port> ports_;
    bool counted_ = false;
    int announcePort_ = -1;
    // Whether the announcements reach announcePort_; if not, the thread looks at the
    // subscription every kLookEveryMs instead.
    bool announced_ = false;

    std::thread watcher_;
    // An eventfd that tells the thread to end.
    int stop_ = -1;

    // Shared with the back end's thread.
    std::mutex lock_;
    int outPort_ = -1;
    // Counts the opens, so that the thread never acts for an output closed meanwhile.
    unsigned opens_ = 0;
    Port destination_;
    bool lost_ = false;
    bool dropping_ = false;
    // The last message handed over since the open, if any.
    MidiMessage last_{};
    bool sentSinceOpen_ = false;
};
