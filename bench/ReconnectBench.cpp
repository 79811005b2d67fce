// How soon an output that came back takes presses again. On JACK (a private server): the
// back end's receiver (jack_midi_dump) stopped and started again, or the whole server killed
// and started again under its name. On ALSA's sequencer (in tools/alsa-guest): the receiver
// (aseqdump) quits, another client takes its number, and it starts again under a new one. For
// each return, the time from the receiver's port being there again to the first message
// arriving, while a press is sent every 2 ms. Prints the median and the worst of each kind,
// and every time, as JSON on one line.
//
//     bench_reconnect jack|alsa [ROUNDS]
#include "AlsaSequencer.h"
#include "JackServer.h"
#include "midi/AlsaSeqBackend.h"
#include "midi/JackBackend.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

int IndexOf(MidiBackend& midi, const std::string& name)
{
    for (int i = 0; i < midi.Count(); ++i)
        if (midi.Name(i) == name)
            return i;
    return -1;
}

// Milliseconds from now, the receiver's return, to the first message that arrives at it,
// with a press sent every 2 ms; the run ends when none has come in 10 s.
double UntilTheFirstArrives(MidiBackend& midi, int round, const std::function<bool()>& arrived)
{
    const auto back = std::chrono::steady_clock::now();
    while (!arrived()) {
        midi.Send({0xB0, 0x4A, static_cast<std::uint8_t>(round % 2 ? 0x00 : 0x7F)});
        std::this_thread::sleep_for(2ms);
        if (std::chrono::steady_clock::now() - back > 10s * WaitScale()) {
            std::fprintf(stderr, "round %d: no press arrived 10 s after the return\n", round);
            std::exit(1);
        }
    }
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - back)
        .count();
}

std::vector<double> JackReturns(bool serverRestarts, int rounds)
{
    JackServer server;
    server.UseInThisProcess();
    const std::string role = "bench";
    auto receiver = std::make_unique<MidiDump>(server, server.ClientName(role));
    auto midi = std::make_unique<JackBackend>();
    {
        JackClientLock lock;
        midi->Count();
    }
    if (midi->Open(IndexOf(*midi, receiver->Port())) != OpenResult::Opened)
        std::exit(1);
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        if (serverRestarts)
            server.Kill();
        receiver.reset();
        while (midi->Reachable())
            std::this_thread::sleep_for(5ms);
        JackClientLock lock;
        if (serverRestarts)
            server.StartAgain();
        receiver = std::make_unique<MidiDump>(server, server.ClientName(role));
        times.push_back(
            UntilTheFirstArrives(*midi, round, [&] { return !receiver->Events().empty(); }));
    }
    midi.reset();
    return times;
}

std::vector<double> AlsaReturns(int rounds)
{
    LogFolder logs("trelvo-bench-reconnect");
    auto receiver = std::make_unique<AseqDump>(logs);
    AlsaSeqBackend midi;
    if (midi.Open(IndexOf(midi, receiver->Port().ListedName())) != OpenResult::Opened)
        std::exit(1);
    // Clients that take the numbers the receiver leaves, held until the end: it comes back
    // under a new number each time.
    std::vector<snd_seq_t*> others;
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const std::string old = receiver->Port().Address();
        receiver.reset();
        while (midi.Reachable())
            std::this_thread::sleep_for(5ms);
        snd_seq_t* other = nullptr;
        if (snd_seq_open(&other, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
            std::exit(1);
        snd_seq_set_client_name(other, "Bench Other");
        others.push_back(other);
        receiver = std::make_unique<AseqDump>(logs);
        if (receiver->Port().Address() == old) {
            std::fprintf(stderr, "round %d: the receiver came back under %s again\n", round,
                         old.c_str());
            std::exit(1);
        }
        times.push_back(
            UntilTheFirstArrives(midi, round, [&] { return !receiver->Events().empty(); }));
    }
    midi.Close();
    for (snd_seq_t* other : others)
        snd_seq_close(other);
    return times;
}

// One kind's returns as a JSON member: their median, the worst, and every time.
std::string Summary(const char* kind, std::vector<double> times)
{
    std::string all;
    for (double time : times)
        all += (all.empty() ? "" : ", ") + std::to_string(time);
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    char head[160];
    std::snprintf(head, sizeof head,
                  "\"%s\": {\"returns\": %zu, \"median_ms\": %.1f, \"worst_ms\": %.1f, ", kind, n,
                  median, times.back());
    return head + std::string("\"times_ms\": [") + all + "]}";
}

} // namespace

int main(int argc, char* argv[])
{
    const bool alsa = argc > 1 && std::strcmp(argv[1], "alsa") == 0;
    if (argc < 2 || (!alsa && std::strcmp(argv[1], "jack") != 0)) {
        std::fprintf(stderr, "usage: bench_reconnect jack|alsa [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    // One line, as the other benchmarks print theirs.
    if (alsa) {
        std::printf("{%s}\n", Summary("alsa_receiver_restarted", AlsaReturns(rounds)).c_str());
    } else {
        const auto receiver = JackReturns(false, rounds);
        const auto server = JackReturns(true, rounds);
        std::printf("{%s, %s}\n", Summary("receiver_restarted", receiver).c_str(),
                    Summary("server_restarted", server).c_str());
    }
}
