// The command channel on Linux and other POSIX systems: a Unix socket in a folder that only
// this user can open.
#include "control/CommandChannelWorker.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// How often a Trelvo that another one keeps from the channel looks whether it is free.
constexpr auto kLockLook = 200ms;
// How long a client may stay connected saying nothing before it is let go: well within the
// answer's wait, so that a command queued behind idle clients is still carried out.
constexpr auto kIdleLimit = 2s;

// \a folder is a folder (no link to one) of this user's that no one else may open.
bool PrivateFolder(const std::string& folder)
{
    struct stat status
    {
    };
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// Makes \a folder for this user alone, unless it is there; false, with \a why, when it
// cannot be made.
bool MakeFolder(const std::string& folder, std::string& why)
{
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST)
        return true;
    why = folder + " could not be made: " + std::strerror(errno);
    return false;
}

// The folder of this user's channel, the first of these that is this user's alone:
// $XDG_RUNTIME_DIR, the login's /run/user/UID, /tmp/trelvo-UID, and, where another user has
// taken that name, the user's own cache folder. With \a make the last two are made as they
// are needed, and \a taken says when the one in /tmp is another user's. Empty, with \a why,
// when there is no such folder.
std::string ChannelFolder(bool make, std::string& why, std::string* taken = nullptr)
{
    const std::string uid = std::to_string(::geteuid());
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && PrivateFolder(runtime))
        return runtime;
    if (PrivateFolder("/run/user/" + uid))
        return "/run/user/" + uid;
    const std::string inTmp = "/tmp/trelvo-" + uid;
    if (make && !MakeFolder(inTmp, why))
        return {};
    if (PrivateFolder(inTmp))
        return inTmp;
    // /tmp is everyone's: another user may have made the name first.
    if (taken)
        *taken = inTmp;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string folder;
    if (cache && *cache == '/') {
        folder = cache;
    } else if (home && *home == '/') {
        folder = std::string(home) + "/.cache";
    } else {
        why = inTmp + " is not a folder of this user's alone";
        return {};
    }
    folder += "/trelvo";
    if (make && (!MakeFolder(folder.substr(0, folder.rfind('/')), why) || !MakeFolder(folder, why)))
        return {};
    if (!PrivateFolder(folder)) {
        why = inTmp + " is not a folder of this user's alone, nor is " + folder;
        return {};
    }
    return folder;
}

// The socket of this user's channel in ChannelFolder; empty, with \a why, when there is none.
std::string SocketPath(bool make, std::string& why, std::string* taken = nullptr)
{
    const std::string folder = ChannelFolder(make, why, taken);
    if (folder.empty())
        return {};
    std::string path = folder + "/org.trelvo.Trelvo.control";
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
        why = path + " is too long for a socket";
        return {};
    }
    return path;
}

sockaddr_un SocketAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

struct SocketWorker final : CommandListener::Worker
{
    using Worker::Worker;
    ~SocketWorker() override;

    void Run() override;
    void Wake() override
    {
        const char byte = 0;
        [[maybe_unused]] const ssize_t woken = ::write(wake[1], &byte, 1);
    }

    // Waits until the Trelvo that holds the lock lets it go, then takes it; false when told
    // to stop first.
    bool AwaitLock();
    // Makes the channel's socket and listens on it; false, with \a why, when it cannot.
    bool Listen(std::string& why);
    // Takes the connections until told to stop.
    void Serve();

    std::function<void()> tookOver;
    int lockFd = -1;
    int listenFd = -1;
    int wake[2] = {-1, -1};
    // The socket's place; made by this worker once it listens.
    std::string path;
    bool listening = false;
};

SocketWorker::~SocketWorker()
{
    if (listening)
        ::unlink(path.c_str());
    for (const int fd : {listenFd, wake[0], wake[1]})
        if (fd >= 0)
            ::close(fd);
    // Last, once the socket has gone: the next Trelvo to take the lock makes its own.
    if (lockFd >= 0)
        ::close(lockFd);
}

bool SocketWorker::AwaitLock()
{
    for (;;) {
        pollfd woken{wake[0], POLLIN, 0};
        if (::poll(&woken, 1, int(kLockLook.count())) > 0 || stop)
            return false;
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0)
            return true;
    }
}

bool SocketWorker::Listen(std::string& why)
{
    // A socket left by a Trelvo that ended without removing it.
    ::unlink(path.c_str());
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = SocketAddress(path);
    if (listenFd < 0 ||
        ::bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    listening = true;
    if (::listen(listenFd, 64) != 0) {
        why = path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void SocketWorker::Run()
{
    if (listening) {
        Serve();
        return;
    }
    if (!AwaitLock())
        return;
    std::string why;
    if (!Listen(why)) {
        problems.Report("trelvo --toggle, --pre and --post cannot reach this Trelvo: " + why);
        return;
    }
    if (tookOver)
        tookOver();
    Serve();
}

void SocketWorker::Serve()
{
    // At most this many clients at once, and this much of answers a client has not read.
    constexpr std::size_t kMostClients = 32;
    constexpr std::size_t kMostUnread = 64 * 1024;
    using Clock = std::chrono::steady_clock;
    struct Client
    {
        int fd;
        Clock::time_point active;
        CommandReader reader;
        std::string unsent;
        bool done = false;
    };
    std::vector<Client> clients;
    const auto flush = [](Client& client) {
        while (!client.unsent.empty()) {
            const ssize_t sent = ::send(client.fd, client.unsent.data(), client.unsent.size(),
                                        MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    client.done = true;
                break;
            }
            client.unsent.erase(0, std::size_t(sent));
            client.active = Clock::now();
        }
        if (client.unsent.size() > kMostUnread)
            client.done = true;
    };
    bool refusedOne = false;
    while (!stop) {
        std::vector<pollfd> watched{{wake[0], POLLIN, 0}, {listenFd, POLLIN, 0}};
        for (const Client& client : clients)
            watched.push_back(
                {client.fd, short(client.unsent.empty() ? POLLIN : POLLIN | POLLOUT), 0});
        // Until the next client has been idle too long.
        int timeout = -1;
        for (const Client& client : clients) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                client.active + kIdleLimit - Clock::now());
            const int ms = std::max(0, int(left.count()));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        if (::poll(watched.data(), watched.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents)
            break;
        constexpr std::size_t kFirstClient = 2;
        for (std::size_t index = 0; index < clients.size(); ++index) {
            Client& client = clients[index];
            const short events = watched[kFirstClient + index].revents;
            if (events & POLLOUT)
                flush(client);
            if (!(events & (POLLIN | POLLHUP | POLLERR)) || client.done)
                continue;
            char buffer[4096];
            const ssize_t got = ::read(client.fd, buffer, sizeof buffer);
            if (got <= 0) {
                if (got == 0 || (errno != EAGAIN && errno != EINTR))
                    client.done = true;
                continue;
            }
            client.active = Clock::now();
            const CommandReader::Taken taken =
                client.reader.Take(std::string_view(buffer, std::size_t(got)));
            const std::vector<std::string> answers = Carry(taken.commands);
            for (const std::string& answer : answers)
                client.unsent += answer;
            if (answers.size() < taken.commands.size())
                client.done = true;
            flush(client);
            if (taken.garbage) {
                problems.Report(kGarbage);
                client.done = true;
            }
        }
        // A client that says nothing, and reads nothing, is let go: its place is another's.
        const Clock::time_point now = Clock::now();
        for (auto client = clients.begin(); client != clients.end();) {
            if (client->done || now - client->active >= kIdleLimit) {
                ::close(client->fd);
                client = clients.erase(client);
            } else {
                ++client;
            }
        }
        if (!watched[1].revents)
            continue;
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                break;
#ifdef SO_PEERCRED
            // The folder lets no one else in; a peer of another user is refused all the same.
            ucred peer{};
            socklen_t size = sizeof peer;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
                peer.uid != ::geteuid()) {
                ::close(fd);
                if (!std::exchange(refusedOne, true))
                    problems.Report("refused a connection of another user on the command "
                                    "channel");
                continue;
            }
#endif
            // Told so at once, rather than left waiting in the queue.
            if (clients.size() >= kMostClients) {
                static_cast<void>(
                    ::send(fd, kBusyAnswer, std::strlen(kBusyAnswer), MSG_NOSIGNAL | MSG_DONTWAIT));
                ::close(fd);
                continue;
            }
            clients.push_back({fd, Clock::now(), {}, {}});
        }
    }
    for (const Client& client : clients)
        ::close(client.fd);
}

} // namespace

int SendCommand(SwitchCommand command, std::string& said)
{
    std::string why;
    const std::string path = SocketPath(false, why);
    const int fd = path.empty() ? -1 : ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        said = NoneRunning(command);
        return 1;
    }
    // A listener too busy to accept holds the connect no longer than the answer may take.
    const timeval wait{std::chrono::seconds(kAnswerWait).count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const sockaddr_un address = SocketAddress(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // A full queue of connections is a listener there, and busy.
        const bool busy = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        ::close(fd);
        said = busy ? Busy(command) : NoneRunning(command);
        return 1;
    }
    const std::string line = std::string(CommandWord(command)) + '\n';
    std::string answer;
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size()) ||
        errno == EPIPE || errno == ECONNRESET) {
        const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
        while (answer.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0)
                break;
            char buffer[256];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                break;
            answer.append(buffer, std::size_t(got));
        }
    }
    ::close(fd);
    return Outcome(command, answer, said);
}

CommandListener::Started CommandListener::Start(Post post, Problems& problems, std::string& why,
                                                std::function<void()> tookOver)
{
    Stop();
    std::string taken;
    const std::string path = SocketPath(true, why, &taken);
    if (path.empty())
        return Started::Failed;
    if (!taken.empty())
        problems.Report(taken + " is another user's; the command channel is in " +
                        path.substr(0, path.rfind('/')) + " instead");
    auto worker = std::make_unique<SocketWorker>(std::move(post), problems);
    worker->tookOver = std::move(tookOver);
    worker->path = path;
    // The lock decides which Trelvo listens, and is let go by the kernel however it ends.
    const std::string lock = path + ".lock";
    worker->lockFd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (worker->lockFd < 0 || ::pipe2(worker->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = lock + ": " + std::strerror(errno);
        return Started::Failed;
    }
    if (::flock(worker->lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) {
            why = lock + ": " + std::strerror(errno);
            return Started::Failed;
        }
        // Another Trelvo listens: this one waits to take over once it has gone.
        Begin(std::move(worker));
        return Started::AnotherListens;
    }
    if (!worker->Listen(why))
        return Started::Failed;
    Begin(std::move(worker));
    return Started::Listening;
}
