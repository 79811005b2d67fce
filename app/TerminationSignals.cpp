#include "app/TerminationSignals.h"

#ifdef _WIN32

void WatchTerminationSignals(QObject*, std::function<void()>) {}

#else
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe from the signal handler to the event loop.
int wakeRead = -1;
int wakeWrite = -1;
// Per signal number: written but not yet taken by the event loop.
volatile std::sig_atomic_t pending[NSIG] = {};

// The signal handler: marks the signal pending and wakes the event loop through the pipe; a
// second signal of the kind, while the first is still pending, ends the process at once.
void NoteSignal(int number)
{
    if (pending[number]) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    pending[number] = 1;
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
    errno = savedErrno;
}

bool MakePipe()
{
    int ends[2];
    if (::pipe(ends) != 0)
        return false;
    // Non-blocking ends let the read loop stop at an empty pipe and keep the handler from stalling
    // on a full one.
    for (const int end : ends) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    wakeRead = ends[0];
    wakeWrite = ends[1];
    return true;
}

} // namespace

void WatchTerminationSignals(QObject* context, std::function<void()> handler)
{
    if (wakeRead < 0 && !MakePipe())
        return;
    auto* notifier = new QSocketNotifier(wakeRead, QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler] {
        unsigned char bytes[16];
        ssize_t count;
        bool any = false;
        while ((count = ::read(wakeRead, bytes, sizeof bytes)) > 0) {
            for (ssize_t i = 0; i < count; ++i)
                pending[bytes[i]] = 0;
            any = true;
        }
        if (any)
            handler();
    });
    struct sigaction action
    {
    };
    action.sa_handler = &NoteSignal;
    sigemptyset(&action.sa_mask);
    for (const int number : kSignals)
        sigaddset(&action.sa_mask, number);
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) {
        // A signal ignored from the start, as nohup leaves SIGHUP, stays ignored.
        struct sigaction old
        {
        };
        if (::sigaction(number, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            ::sigaction(number, &action, nullptr);
    }
}

#endif
