#include "startup/FontsAhead.h"
#include "widgets/QtMessages.h"
#include "app/Application.h"
#include "control/CommandChannel.h"
#include "midi/MidiOutput.h"
#include "midi/PlatformMidiBackend.h"
#include "settings/SettingsFile.h"

#include <cstdio>

int main(int argc, char* argv[])
{
    // `trelvo --toggle`, `--pre` or `--post`: a command for the Trelvo already running.
    if (argc == 2) {
        if (const auto command = CommandFromOption(argv[1])) {
            std::string said;
            const int code = SendCommand(*command, said);
            if (!said.empty())
                std::fprintf(stderr, "%s\n", said.c_str());
            return code;
        }
    }
    // First, so that the fonts are read and the MIDI service's client and the stored output
    // open while the application starts.
    ReadFontsAhead();
    const auto midi = CreatePlatformMidiBackend();
    midi->Prepare(StoredOutputName());
    Application app(argc, argv);
    SetMidiService(midi.get());
    SetMessagePresenter(&ShowQtMessageBox);
    const int code = app.Run();
    SetMidiService(nullptr);
    return code;
}
