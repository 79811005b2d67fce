#include "app/QtMessages.h"
#include "app/SwitchApp.h"
#include "midi/MidiOutput.h"
#include "midi/PlatformMidiBackend.h"

int main(int argc, char* argv[])
{
    CSwitchApp app(argc, argv);
    const auto midi = CreatePlatformMidiBackend();
    SetMidiService(midi.get());
    SetMessagePresenter(&ShowQtMessageBox);
    const int code = app.InitInstance();
    SetMidiService(nullptr);
    return code;
}
