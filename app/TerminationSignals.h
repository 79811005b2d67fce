// The signals that ask a process to end, SIGTERM, SIGINT and SIGHUP, taken on the
// user-interface thread, so that the program can end as a session that ends expects.
#pragma once

#include <functional>

class QObject;

// Runs \a handler on the user-interface thread, from the event loop that runs then, each time
// one of the three signals arrives; \a context owns the watch. The signal handler only writes
// one byte to a pipe. A second signal of a kind whose first one was not yet taken ends the
// process as it would without this, so that a program that stopped answering can still be
// stopped. Does nothing on Windows, which has no such signals for a windowed program.
void WatchTerminationSignals(QObject* context, std::function<void()> handler);
