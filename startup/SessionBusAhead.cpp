#include "startup/SessionBusAhead.h"

#if defined(TRELVO_DBUS_AHEAD)
#include <QDBusConnection>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace {

// How long the bus has to answer the first line of a connection of the thread's own.
constexpr std::chrono::milliseconds kBusAnswers{1000};

// The socket address of the session bus, from the first "unix:" entry of its address that
// names a path or an abstract name; false for any other kind of address, which is not tried.
bool BusSocket(sockaddr_un& address, socklen_t& length)
{
    std::string entries;
    if (const char* given = std::getenv("DBUS_SESSION_BUS_ADDRESS"); given && *given)
        entries = given;
    else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        entries = std::string("unix:path=") + runtime + "/bus";
    else
        return false;
    std::size_t start = 0;
    while (start <= entries.size()) {
        const std::size_t end = std::min(entries.find(';', start), entries.size());
        const std::string entry = entries.substr(start, end - start);
        start = end + 1;
        if (entry.rfind("unix:", 0) != 0)
            continue;
        for (const char* key : {"path=", "abstract="}) {
            std::size_t at = entry.find(key);
            if (at == std::string::npos || (entry[at - 1] != ':' && entry[at - 1] != ','))
                continue;
            at += std::strlen(key);
            const std::string name = entry.substr(at, entry.find(',', at) - at);
            const bool abstract = key[0] == 'a';
            if (name.empty() || name.find('%') != std::string::npos ||
                name.size() + (abstract ? 1 : 0) >= sizeof address.sun_path)
                return false;
            address = {};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path + (abstract ? 1 : 0), name.data(), name.size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                            (abstract ? 1 : 0));
            return true;
        }
    }
    return false;
}

// Whether the session bus answers the first line of an authentication within kBusAnswers.
bool BusAnswers()
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!BusSocket(address, length))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        // The credentials byte, then the first line of the EXTERNAL mechanism, the user's id
        // in hex digits of its decimal text, as every client begins.
        std::string hello(1, '\0');
        hello += "AUTH EXTERNAL ";
        for (const char digit : std::to_string(::getuid())) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(digit));
            hello += hex;
        }
        hello += "\r\n";
        pollfd readable{fd, POLLIN, 0};
        char reply[64];
        answered = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(hello.size()) &&
                   ::poll(&readable, 1, static_cast<int>(kBusAnswers.count())) == 1 &&
                   ::recv(fd, reply, sizeof reply, 0) > 0;
    }
    ::close(fd);
    return answered;
}

std::atomic<bool> connected{false};

} // namespace

bool SessionBusConnected()
{
    return connected.load(std::memory_order_acquire);
}

void ConnectSessionBusAhead()
{
    // Qt keeps one connection to each bus; the window's thread then finds it connected. Qt's
    // exit waits for a connection under way, which never ends on a bus that takes the socket
    // and never answers: Qt connects only to a bus that has answered this thread's own line.
    // The thread itself holds nothing that the exit waits for.
    try {
        std::thread([] {
            if (BusAnswers() && QDBusConnection::sessionBus().isConnected())
                connected.store(true, std::memory_order_release);
        }).detach();
    } catch (const std::system_error&) {
        // The first window connects it itself.
    }
}
#else
void ConnectSessionBusAhead() {}

bool SessionBusConnected()
{
    return false;
}
#endif
