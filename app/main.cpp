#include "widgets/QtMessages.h"
#include "app/SwitchApp.h"
#include "midi/MidiOutput.h"
#include "midi/PlatformMidiBackend.h"

int main(int argc, char* argv[])
{
    // First, so that the MIDI service's client opens while the application starts.
    const auto midi = CreatePlatformMidiBackend();
    CSwitchApp app(argc, argv);
    SetMidiService(midi.get());
    SetMessagePresenter(&ShowQtMessageBox);
    const int code = app.InitInstance();
    SetMidiService(nullptr);
    return code;
}
