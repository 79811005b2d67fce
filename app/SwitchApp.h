// The application object: runs the main window once and reports how it ended.
#pragma once

#include <QApplication>

class CSwitchApp : public QApplication
{
public:
    CSwitchApp(int& argc, char** argv);

    // Runs the main window modally, then shows how it ended. Returns the process's exit code.
    int InitInstance();
};

// The message shown once the main window has ended with \a result, or nullptr for none.
const char* ExitMessage(int result);
