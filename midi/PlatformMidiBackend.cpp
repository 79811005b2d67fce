#include "midi/PlatformMidiBackend.h"

#ifdef _WIN32
#include "midi/WinMmBackend.h"
#else
#include "midi/RtMidiBackend.h"
#endif

std::unique_ptr<MidiBackend> CreatePlatformMidiBackend()
{
#ifdef _WIN32
    return std::make_unique<WinMmBackend>();
#else
    return std::make_unique<RtMidiBackend>();
#endif
}
