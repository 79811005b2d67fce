// The one process-wide record of the run: chosen output and channel, device count,
// the open output and the switch's value. Every window reads and writes it directly.
#pragma once

#include <cstdint>
#include <string>

class MidiBackend;

struct SessionState
{
    // OutputPort's value for "no output chosen"; compares as -1 with a device index.
    static constexpr std::uint8_t PortNone = 255;

    std::uint8_t OutputPort = PortNone;
    // The chosen output's name as MidiBackend::StableName gives it, taken when it was chosen;
    // empty when none is chosen or its name is not known.
    std::string OutputName;
    // Whether the chosen output is one that the MIDI service does not list in this run:
    // OutputPort then keeps its stored index, which names no device or another one, and no
    // output is opened.
    bool OutputMissing = false;
    // Whether OutputPort is PortNone because "(None)" was chosen, in this run or one whose
    // name file this run read, rather than because no output was ever chosen. Only a chosen
    // none is kept over a restart; an unchosen one comes back as the first output.
    bool NoneChosen = false;
    std::uint8_t Channel = 0;
    std::int32_t DeviceCount = 0;
    // The back end holding the open output, or nullptr while no output is open.
    MidiBackend* OutputHandle = nullptr;
    std::int32_t SwitchValue = 0;
    // True while Trelvo.ini is there but could not be read: it is then written only after a
    // choice in the settings dialog, so that the stored choice is never replaced by defaults.
    bool SettingsUnread = false;
};

// The session of this run.
SessionState& Session();

// OutputPort as a signed device index, PortNone being -1.
int SignedPort(std::uint8_t port);
