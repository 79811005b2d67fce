/*
 * Runs the main window to its end, picks a closing message from its result, and returns exit code
 * 0 whatever that result was.
 */
#include "app/SwitchApp.h"

#include "app/Messages.h"
#include "app/ProgramIcon.h"
#include "app/SwitchDlg.h"

CSwitchApp::CSwitchApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("Trelvo"));
    setApplicationVersion(QStringLiteral(TRELVO_VERSION));
    setWindowIcon(ProgramIcon());
    // The exit message comes after the main window has closed.
    setQuitOnLastWindowClosed(false);
}

int CSwitchApp::InitInstance()
{
    int result;
    {
        // Leaving this block destroys the dialog, which detaches its output callbacks, before any
        // exit message shows.
        CSwitchDlg dialog;
        result = dialog.exec();
    }
    if (const char* message = ExitMessage(result))
        ShowLiteralMessage(message);
    return 0;
}

const char* ExitMessage(int result)
{
    switch (result) {
    case 1:
    case 2:
        return "Exit OK";
    case -1:
        return "Dialog could not be created";
    case 3:
        return "Error occured on Dialog creation";
    // Takes in 0, which the dialog gives when the session ends, so no message holds that up.
    default:
        return nullptr;
    }
}
