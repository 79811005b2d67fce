#include "widgets/SessionBusAhead.h"

#if defined(TRELVO_DBUS_AHEAD)
#include <QDBusConnection>

#include <system_error>
#include <thread>

void ConnectSessionBusAhead()
{
    // Qt keeps one connection to each bus; the window's thread then finds it connected.
    try {
        std::thread([] { static_cast<void>(QDBusConnection::sessionBus()); }).detach();
    } catch (const std::system_error&) {
        // The first window connects it itself.
    }
}
#else
void ConnectSessionBusAhead() {}
#endif
