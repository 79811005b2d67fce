/*
 * Chooses at build time which MIDI back end the program runs on, and words the matching advice for
 * a user with no outputs. Only the Linux build joins two services, and its advice also looks at
 * the running system.
 */
#include "midi/PlatformMidiBackend.h"

#if defined(_WIN32)
#include "midi/WinMmBackend.h"
#elif defined(__APPLE__)
#include "midi/RtMidiBackend.h"
#else
#include "midi/AlsaSeqBackend.h"
#include "midi/CombinedMidiBackend.h"
#include "midi/JackBackend.h"

#include <cstdlib>
#include <unistd.h>
#include <utility>
#endif

std::unique_ptr<MidiBackend> CreatePlatformMidiBackend(Problems& problems)
{
#if defined(_WIN32)
    return std::make_unique<WinMmBackend>(problems);
#elif defined(__APPLE__)
    // The back end built here takes no problem sink; the cast marks the parameter as used.
    static_cast<void>(problems);
    return std::make_unique<RtMidiBackend>();
#else
    // JACK leaves out the sequencer's client's ports as a2jmidid bridges them.
    auto alsa = std::make_unique<AlsaSeqBackend>(problems);
    // The client number must be read before alsa is moved into the list below.
    auto jack = std::make_unique<JackBackend>(problems, alsa->Client());
    std::vector<std::unique_ptr<MidiBackend>> services;
    services.push_back(std::move(alsa));
    services.push_back(std::move(jack));
    // The labels stand in the order in which the services were added.
    return std::make_unique<CombinedMidiBackend>(std::move(services),
                                                 std::vector<std::string>{"ALSA", "JACK"});
#endif
}

std::string NoOutputsLine()
{
    const std::string then = ", then choose it in Configure > Midi settings";
#if defined(_WIN32)
    return "Windows lists no MIDI output; plug in a MIDI interface, or install a loopback "
           "driver such as loopMIDI" + then;
#elif defined(__APPLE__)
    return "CoreMIDI lists no MIDI output; plug in a MIDI interface, or turn on the IAC "
           "driver in Audio MIDI Setup" + then;
#else
    const char* server = std::getenv("JACK_DEFAULT_SERVER");
    // A variable that is set but empty counts as unset.
    const std::string jack = server && *server
                                 ? std::string("the JACK server \"") + server + "\""
                                 : std::string("a JACK server");
    // F_OK tests only that the path exists, not that the program may open it.
    const std::string alsa = access("/dev/snd/seq", F_OK) == 0
                                 ? std::string("ALSA's sequencer lists none")
                                 : std::string("there is no ALSA sequencer (/dev/snd/seq)");
    return "no MIDI output is listed: " + alsa + ", and " + jack +
           " offers none or is not running; start JACK or PipeWire (or start Trelvo as "
           "pw-jack trelvo) with a synth, or plug in a MIDI interface" + then;
#endif
}
