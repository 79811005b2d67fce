#include "midi/PlatformMidiBackend.h"

#include "midi/RtMidiBackend.h"

std::unique_ptr<MidiBackend> CreatePlatformMidiBackend()
{
    return std::make_unique<RtMidiBackend>();
}
