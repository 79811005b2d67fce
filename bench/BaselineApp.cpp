// The start-up baseline: a bare Qt dialog of the main window's size that opens the same MIDI
// client and counts the outputs, and nothing else.
#include "BaselineDialog.h"
#include "midi/PlatformMidiBackend.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // JACK's memory locked as any JACK client has libjack lock it.
    const auto midi = CreatePlatformMidiBackend(JackMemory::LockedAtOpen);
    const int outputs = midi->Count();
    return RunBaselineDialog(outputs);
}
