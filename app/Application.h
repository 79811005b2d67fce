// The application object: runs the main window once and reports how it ended.
#pragma once

#include <QApplication>

class MainWindow;
class QSessionManager;
struct RunParts;

class Application : public QApplication
{
public:
    Application(int& argc, char** argv);

    // Runs the main window over \a parts modally, then shows how it ended. Returns the
    // process's exit code.
    int Run(const RunParts& parts);

    // Ends the run as the session around it ends: the main window closes the output and saves
    // the settings as Exit does, but no "Exit OK" follows. For SIGTERM, SIGINT and SIGHUP, the
    // session manager's order to quit (XSMP's Die) and Windows' WM_ENDSESSION.
    void EndSession();

    // Ends the run as the session's end does, for a process that exit() ends while the main
    // window runs: Qt's X11 and Wayland platforms call exit(1) once the display's connection
    // has broken.
    void EndAtExit();

protected:
    // The platform's request to quit ends the session quietly instead of closing the windows,
    // which would run Exit and its "Exit OK".
    bool event(QEvent* event) override;

private:
    // The session manager's save at logout (XSMP's SaveYourself, Windows'
    // WM_QUERYENDSESSION): the settings are saved, and the program runs on until it is told
    // to quit, since the logout may still be cancelled.
    void SaveForLogout(QSessionManager& manager);

    MainWindow* window_ = nullptr;
};

// The message shown once the main window has ended with \a result, or nullptr for none:
// "Exit OK" after Exit (1), none at the end of a session (0).
const char* ExitMessage(int result);
