// Small pieces the benchmark programs share: a MIDI service that only counts, the process's
// resident set, and JSON output.
#pragma once

#include "midi/MidiBackend.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

// Takes every message and only counts it: the press path's end, with nothing after it.
class CountingBackend final : public MidiBackend
{
public:
    int Count() override { return 1; }
    std::string Name(int) override { return "counter"; }
    OpenResult Open(int) override { return OpenResult::Opened; }
    void Send(const MidiMessage& message) override
    {
        ++sent;
        last = message;
    }
    bool Reachable() override { return true; }
    void Close() override {}

    long sent = 0;
    MidiMessage last{};
};

// The resident set of this process, in KiB.
inline long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
