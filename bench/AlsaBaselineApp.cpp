// The ALSA-only start-up baseline: a bare Qt dialog of the main window's size that opens an
// ALSA sequencer client and counts the ports it could write to, and nothing else; no JACK.
#include "BaselineDialog.h"

#include <alsa/asoundlib.h>

#include <QApplication>

namespace {

// The ports of other clients that take writes and subscriptions.
int CountOutputs(snd_seq_t* seq)
{
    constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
    int outputs = 0;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq, client) >= 0) {
        const int id = snd_seq_client_info_get_client(client);
        if (id == SND_SEQ_CLIENT_SYSTEM || id == snd_seq_client_id(seq))
            continue;
        snd_seq_port_info_set_client(port, id);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq, port) >= 0)
            outputs += (snd_seq_port_info_get_capability(port) & kWritable) == kWritable;
    }
    return outputs;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    snd_seq_t* seq = nullptr;
    int outputs = 0;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) == 0) {
        snd_seq_set_client_name(seq, "Baseline");
        outputs = CountOutputs(seq);
    }
    const int code = RunBaselineDialog(outputs);
    if (seq)
        snd_seq_close(seq);
    return code;
}
