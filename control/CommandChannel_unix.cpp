// The command channel on Linux and other POSIX systems: a Unix socket in a folder that only
// this user can open.
#include "control/CommandChannelWorker.h"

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

namespace {

// \a folder is a folder (no link to one) of this user's that no one else may open.
bool PrivateFolder(const std::string& folder)
{
    struct stat status{};
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// The socket of this user's channel: in $XDG_RUNTIME_DIR, or in a folder of /tmp that is
// this user's alone, made when \a make. Empty, with \a why, when there is no such place.
std::string SocketPath(bool make, std::string& why)
{
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime == '/' && PrivateFolder(runtime)) {
        folder = runtime;
    } else {
        folder = "/tmp/trelvo-" + std::to_string(::geteuid());
        if (make && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            why = folder + " could not be made: " + std::strerror(errno);
            return {};
        }
        if (!PrivateFolder(folder)) {
            why = folder + " is not a folder of this user's alone";
            return {};
        }
    }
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

    int lockFd = -1;
    int listenFd = -1;
    int wake[2] = {-1, -1};
    // The socket's file, once this worker has made it.
    std::string socketPath;
};

SocketWorker::~SocketWorker()
{
    if (!socketPath.empty())
        ::unlink(socketPath.c_str());
    for (const int fd : {listenFd, wake[0], wake[1]})
        if (fd >= 0)
            ::close(fd);
    // Last, once the socket has gone: the next Trelvo to take the lock makes its own.
    if (lockFd >= 0)
        ::close(lockFd);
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
        ::close(fd);
        said = NoneRunning(command);
        return 1;
    }
    const std::string line = std::string(CommandWord(command)) + '\n';
    std::string answer;
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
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
    if (answer.find('\n') == std::string::npos) {
        said = NoAnswer(command);
        return 1;
    }
    said = SaidOfAnswer(answer);
    return 0;
}

void SocketWorker::Run()
{
    // At most this many clients at once, and this much of answers a client has not read.
    constexpr std::size_t kMostClients = 32;
    constexpr std::size_t kMostUnread = 64 * 1024;
    struct Client
    {
        int fd;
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
        }
        if (client.unsent.size() > kMostUnread)
            client.done = true;
    };
    bool refusedOne = false;
    while (!stop) {
        std::vector<pollfd> watched{{wake[0], POLLIN, 0}};
        if (clients.size() < kMostClients)
            watched.push_back({listenFd, POLLIN, 0});
        for (const Client& client : clients)
            watched.push_back(
                {client.fd, short(client.unsent.empty() ? POLLIN : POLLIN | POLLOUT), 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[0].revents)
            break;
        const std::size_t firstClient = clients.size() < kMostClients ? 2 : 1;
        for (std::size_t index = 0; index < clients.size(); ++index) {
            Client& client = clients[index];
            const short events = watched[firstClient + index].revents;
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
        for (auto client = clients.begin(); client != clients.end();) {
            if (client->done) {
                ::close(client->fd);
                client = clients.erase(client);
            } else {
                ++client;
            }
        }
        if (firstClient == 2 && watched[1].revents) {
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
                clients.push_back({fd, {}, {}});
                if (clients.size() >= kMostClients)
                    break;
            }
        }
    }
    for (const Client& client : clients)
        ::close(client.fd);
}

CommandListener::Started CommandListener::Start(Post post, Problems& problems, std::string& why)
{
    Stop();
    const std::string path = SocketPath(true, why);
    if (path.empty())
        return Started::Failed;
    auto worker = std::make_unique<SocketWorker>(std::move(post), problems);
    // The lock decides which Trelvo listens, and is let go by the kernel however it ends.
    const std::string lock = path + ".lock";
    worker->lockFd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (worker->lockFd < 0) {
        why = lock + ": " + std::strerror(errno);
        return Started::Failed;
    }
    if (::flock(worker->lockFd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        why = lock + ": " + std::strerror(errno);
        return held ? Started::AnotherListens : Started::Failed;
    }
    // A socket left by a Trelvo that ended without removing it.
    ::unlink(path.c_str());
    worker->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = SocketAddress(path);
    if (worker->listenFd < 0 ||
        ::bind(worker->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = path + ": " + std::strerror(errno);
        return Started::Failed;
    }
    worker->socketPath = path;
    if (::listen(worker->listenFd, 64) != 0 || ::pipe2(worker->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = path + ": " + std::strerror(errno);
        return Started::Failed;
    }
    return Begin(std::move(worker));
}
