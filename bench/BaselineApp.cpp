// The start-up baseline: a bare Qt dialog of the main window's size that opens the same MIDI
// client and counts the outputs, and nothing else.
#include "BaselineDialog.h"
#include "midi/PlatformMidiBackend.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const auto midi = CreatePlatformMidiBackend();
    const int outputs = midi->Count();
    return RunBaselineDialog(outputs);
}
