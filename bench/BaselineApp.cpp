// The start-up baseline: a bare Qt dialog of the main window's size that opens the same MIDI
// client and counts the outputs, and nothing else.
#include "BaselineDialog.h"
#include "midi/PlatformMidiBackend.h"
#include "session/Problems.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    static StderrProblems problems;
    const auto midi = CreatePlatformMidiBackend(problems);
    const int outputs = static_cast<int>(midi->Outputs().size());
    return RunBaselineDialog(outputs);
}
