#include "midi/PlatformMidiBackend.h"

#if defined(_WIN32)
#include "midi/WinMmBackend.h"
#elif defined(__APPLE__)
#include "midi/RtMidiBackend.h"
#else
#include "midi/AlsaSeqBackend.h"
#include "midi/CombinedMidiBackend.h"
#include "midi/JackBackend.h"
#endif

std::unique_ptr<MidiBackend> CreatePlatformMidiBackend(JackMemory jackMemory)
{
#if defined(_WIN32) || defined(__APPLE__)
    static_cast<void>(jackMemory);
#endif
#if defined(_WIN32)
    return std::make_unique<WinMmBackend>();
#elif defined(__APPLE__)
    return std::make_unique<RtMidiBackend>();
#else
    std::vector<std::unique_ptr<MidiBackend>> services;
    services.push_back(std::make_unique<AlsaSeqBackend>());
    services.push_back(
        std::make_unique<JackBackend>(jackMemory == JackMemory::LockedOnFirstTouch));
    return std::make_unique<CombinedMidiBackend>(std::move(services));
#endif
}
