// The one process-wide record of the run: chosen output and channel, device count,
// the open output and the switch's value. The output's owner (midi/MidiOutput.h) writes the
// fields it must agree with, on the window's thread; the windows read them.
#pragma once

#include <cstdint>
#include <string>

class MidiBackend;

struct SessionState
{
    // OutputPort's value for "no output chosen"; compares as -1 with a device index.
    static constexpr std::uint8_t PortNone = 255;

    std::uint8_t OutputPort = PortNone;
    std::uint8_t Channel = 0;
    std::int32_t DeviceCount = 0;
    // The back end holding the open output, or nullptr while no output is open; set by the
    // output's owner.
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
