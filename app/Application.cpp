#include "app/Application.h"

#include "session/Messages.h"
#include "widgets/DeferredIconStyle.h"
#include "widgets/ProgramIcon.h"
#include "startup/SessionBusAhead.h"
#include "app/MainWindow.h"
#include "app/TerminationSignals.h"

#include <QDialog>
#include <QTimer>
#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#include <cstdlib>

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    ConnectSessionBusAhead();
    setApplicationName(QStringLiteral("Trelvo"));
    setApplicationVersion(QStringLiteral(TRELVO_VERSION));
    // The desktop entry's name, so that the desktop knows the window for that entry's.
    setDesktopFileName(QStringLiteral("org.trelvo.Trelvo"));
    setWindowIcon(ProgramIcon());
#if !defined(_WIN32)
    // The style the platform chose, or -style and QT_STYLE_OVERRIDE, kept under the proxy.
    // Windows' static Qt has its image plugins built in, and loads none.
    setStyle(new DeferredIconStyle(style()->name()));
#endif
    // The exit message comes after the main window has closed.
    setQuitOnLastWindowClosed(false);
    WatchTerminationSignals(this, [this] { EndSession(); });
#if QT_CONFIG(sessionmanager)
    connect(this, &QGuiApplication::commitDataRequest, this, &Application::SaveForLogout);
#endif
    // Windows' WM_ENDSESSION reaches the program as this signal.
    connect(this, &QCoreApplication::aboutToQuit, this, &Application::EndSession);
}

namespace {

// Run by exit(): ends the main window, when one runs, as the session's end does.
void EndAtExitOfApplication()
{
    if (auto* app = dynamic_cast<Application*>(QCoreApplication::instance()))
        app->EndAtExit();
}

} // namespace

int Application::Run(const RunParts& parts)
{
    // A display whose connection breaks ends the process from within the event loop, by exit():
    // the C library's handlers, run on this thread before the process ends, are the one place
    // left to save in. Registered once, at the first turn of the event loop, after the
    // window's start has made what the handler uses (Qt's settings among it): what is made
    // before the registration outlives the handler.
    QTimer::singleShot(0, this, [] {
        static const bool registered = std::atexit(&EndAtExitOfApplication) == 0;
        (void)registered;
    });
    int result;
    {
        MainWindow window(parts);
        window_ = &window;
        result = window.exec();
        window_ = nullptr;
    }
    if (const char* message = ExitMessage(result))
        parts.messages.ShowLiteral(message);
    return 0;
}

void Application::EndSession()
{
    if (window_) {
        window_->EndSession();
        return;
    }
    // After the main window: only "Exit OK" can be open, and it holds nothing up.
    while (auto* box = qobject_cast<QDialog*>(activeModalWidget())) {
        box->done(QDialog::Rejected);
        if (activeModalWidget() == box)
            break;
    }
}

void Application::EndAtExit()
{
    if (window_)
        window_->EndAtExit();
}

bool Application::event(QEvent* event)
{
    if (event->type() == QEvent::Quit) {
        EndSession();
        event->accept();
        return true;
    }
    return QApplication::event(event);
}

#if QT_CONFIG(sessionmanager)
void Application::SaveForLogout(QSessionManager& manager)
{
    // Restarted by the session manager, the program would start in another folder and read
    // another Trelvo.ini.
    manager.setRestartHint(QSessionManager::RestartNever);
    if (window_)
        window_->SaveSettingsNow();
}
#endif

const char* ExitMessage(int result)
{
    return result == 1 ? "Exit OK" : nullptr;
}
