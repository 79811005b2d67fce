#include "app/Application.h"
#include "app/MainWindow.h"
#include "control/CommandLine.h"
#include "midi/OutputOwner.h"
#include "midi/PlatformMidiBackend.h"
#include "midi/SwitchState.h"
#include "session/Messages.h"
#include "session/Problems.h"
#include "settings/SettingsFile.h"
#include "startup/FontsAhead.h"
#include "widgets/QtMessages.h"

int main(int argc, char* argv[])
{
    // `trelvo --toggle`, `--pre` or `--post`, `--help`, `--version` or a mistake: no window.
    if (const auto code = RunCommandLine(argc, argv, TRELVO_VERSION))
        return *code;
    // The outlet for problems lives as long as the process: a back end's thread that its
    // server holds up is left behind at the end and may still tell of it.
    static StderrProblems problems;
    // First, so that the fonts are read and the MIDI service's client and the stored output
    // open while the application starts.
    ReadFontsAhead();
    const auto midi = CreatePlatformMidiBackend(problems);
    midi->Prepare(StoredOutputName());
    Application app(argc, argv);
    MessageBoxes messages(problems, &ShowQtMessageBox);
    messages.SetOpener(&OpenQtMessageBox);
    // The switch's state, which the window and the service's input share.
    const auto core = std::make_shared<SwitchCore>();
    OutputOwner output(midi.get(), messages, core);
    SwitchState toggle(output);
    midi->SetSwitch(core, toggle.Changed());
    Settings settings(output, problems);
    return app.Run({output, toggle, settings, messages});
}
