// How soon an output that came back takes presses again: the JACK back end on a private
// server, its receiver (jack_midi_dump) stopped and started again, or the whole server killed
// and started again under its name. For each return, the time from the receiver's port being
// there again to the first message arriving, while a press is sent every 2 ms. Prints the
// median and the worst of each kind as JSON.
#include "JackServer.h"
#include "midi/JackBackend.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

int IndexOf(MidiBackend& midi, const std::string& port)
{
    for (int i = 0; i < midi.Count(); ++i)
        if (midi.Name(i) == port)
            return i;
    return -1;
}

// Milliseconds from each return to the first message that arrives, \a rounds times.
std::vector<double> Returns(bool serverRestarts, int rounds)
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
        const auto back = std::chrono::steady_clock::now();
        while (receiver->Events().empty()) {
            midi->Send({0xB0, 0x4A, static_cast<std::uint8_t>(round % 2 ? 0x00 : 0x7F)});
            std::this_thread::sleep_for(2ms);
            if (std::chrono::steady_clock::now() - back > 10s)
                std::exit(1);
        }
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - back)
                .count());
    }
    midi.reset();
    return times;
}

void Print(const char* kind, std::vector<double> times, bool last)
{
    std::sort(times.begin(), times.end());
    const std::size_t n = times.size();
    const double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    std::printf("  \"%s\": {\"returns\": %zu, \"median_ms\": %.1f, \"worst_ms\": %.1f}%s\n", kind,
                n, median, times.back(), last ? "" : ",");
}

} // namespace

int main(int argc, char* argv[])
{
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 20;
    const auto receiver = Returns(false, rounds);
    const auto server = Returns(true, rounds);
    std::printf("{\n");
    Print("receiver_restarted", receiver, false);
    Print("server_restarted", server, true);
    std::printf("}\n");
}
