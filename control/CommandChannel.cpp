/*
 * Carries one switch command from a short-lived client to the running Trelvo and brings its answer
 * line back, over a named pipe on Windows and a Unix socket elsewhere. SendCommand writes the
 * command word and a newline, then reads until a newline comes or time runs out. On the other side
 * Start claims the channel and makes the endpoint, and Begin runs Worker::Run on a thread of its
 * own. That thread passes received bytes through a CommandReader, has Carry post the commands and
 * await their answers, and writes these back. Stop wakes and joins the thread before it closes
 * what they share.
 */
#include "control/CommandChannel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <sddl.h>
#else
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

// How long `trelvo --toggle` waits for the running Trelvo to carry the command out.
constexpr auto kAnswerWait = 3s;
// How often a listener waiting for the window looks whether it is told to stop.
constexpr auto kStopLook = 50ms;

// Said when the channel could not be reached at all; NoAnswer is for a listener that was reached
// but gave no whole line.
std::string NoneRunning(SwitchCommand command)
{
    return std::string("Trelvo: no Trelvo is running for this user to take --") +
           CommandWord(command);
}

std::string NoAnswer(SwitchCommand command)
{
    return std::string("Trelvo: the running Trelvo did not carry out --") + CommandWord(command);
}

// What the client says of the answer \a line: nothing while the value was sent.
std::string SaidOfAnswer(const std::string& line)
{
    // The wording is part of the protocol: an answer without this phrase counts as success and is
    // not shown. The exit status is 0 either way.
    if (line.find("nothing sent") == std::string::npos)
        return {};
    std::string shown = line;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r'))
        shown.pop_back();
    return "Trelvo: " + shown;
}

const char* kGarbage = "Trelvo: ignored what came on the command channel: it is not toggle, "
                       "pre or post";

} // namespace

// Start fills this in before the thread exists, and Stop releases it after the join; in between,
// only the atomic flag is changed from outside the thread. There is no destructor that closes
// handles, so each way out of Start and Stop has to do it.
struct CommandListener::Worker
{
    // Called on the listener's thread, as is the report callback, so neither may call Stop: the
    // thread would then join itself.
    Post post;
    Report report;
    std::atomic<bool> stop{false};
    std::thread thread;

    // Has the window carry out \a commands, all posted at once so that it carries them out
    // in one go, and waits for their answers, in order. Stops early when told to stop
    // meanwhile or when the window has gone: fewer answers then.
    std::vector<std::string> Carry(const std::vector<SwitchCommand>& commands)
    {
        std::vector<std::string> answers;
        // Posting may throw, and get() rethrows what the answering side left, such as a broken
        // promise. The answers gathered so far are kept: if the second of three fails, one is
        // returned.
        try {
            std::vector<std::future<std::string>> pending;
            for (SwitchCommand command : commands)
                pending.push_back(post(command));
            for (std::future<std::string>& answer : pending) {
                // Waits in short slices because a plain get() would not notice a stop. If the
                // thread that owes the answer is the one inside Stop, each would wait for the
                // other. The future must be fulfilled elsewhere: a deferred one never reports
                // ready here.
                while (answer.wait_for(kStopLook) != std::future_status::ready)
                    if (stop)
                        return answers;
                answers.push_back(answer.get());
            }
        } catch (...) {
        }
        return answers;
    }

#ifdef _WIN32
    std::wstring name;
    // Manual-reset, so once set it stays set and ends every later Await too.
    HANDLE stopEvent = nullptr;
    // Made in Start, so that a failure can be returned to the caller; Run then takes it over and
    // closes it, which is why Stop does not.
    HANDLE first = INVALID_HANDLE_VALUE;
    // Held while this Trelvo takes the commands.
    HANDLE taken = nullptr;
    // Used for every pipe instance, also those made later on the thread, so the descriptor it
    // points to is freed only after the join.
    SECURITY_ATTRIBUTES security{};
    PSECURITY_DESCRIPTOR descriptor = nullptr;

    HANDLE NewInstance(bool isFirst);
    // Waits for the overlapped operation of \a ov on \a pipe, at most \a ms; false when it
    // failed, timed out or the listener was told to stop (it is cancelled then).
    bool Await(HANDLE pipe, OVERLAPPED& ov, DWORD ms, DWORD& bytes);
    void Serve(HANDLE pipe);
    void Run();
#else
    int lockFd = -1;
    int listenFd = -1;
    // Stop writes to [1]; Run polls [0], which ends its otherwise endless wait.
    int wake[2] = {-1, -1};
    std::string socketPath;

    void Run();
#endif
};

#ifdef _WIN32

namespace {

// This user's security identifier as text, such as "S-1-5-21-...".
std::wstring UserSid()
{
    std::wstring sid;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return sid;
    DWORD size = 0;
    // With no buffer this call is expected to fail; it only tells the size needed. If the size
    // stays 0, the identifier is returned empty.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    wchar_t* text = nullptr;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    CloseHandle(token);
    return sid;
}

// The pipe of this user's channel in this logon session: named pipes are seen machine-wide.
std::wstring PipeName()
{
    // Client and listener each build this name, so both must get the same result. In session 2 it
    // ends in "-2".
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\org.trelvo.Trelvo.control-" + UserSid() + L"-" +
           std::to_wstring(session);
}

} // namespace

// Returns the exit status: 0 when a whole answer line came, otherwise 1 with the reason in \a
// said. One deadline covers connecting, writing and reading, so a second spent on a busy pipe
// leaves two for the rest.
int SendCommand(SwitchCommand command, std::string& said)
{
    const std::wstring name = PipeName();
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    const auto left = [&deadline] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Held at 0 once the deadline has passed: -5 turned into a DWORD would be 4294967295 - 4
        // ms, a wait of some 49 days.
        return DWORD(std::max<long long>(0, ms.count()));
    };
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        // Every instance is serving another client: the next is made once one is connected.
        if (GetLastError() == ERROR_PIPE_BUSY && left() > 0) {
            // The result is not needed: another client may take the freed instance first, so the
            // loop tries to open it again and judges by that.
            WaitNamedPipeW(name.c_str(), left());
            continue;
        }
        said = NoneRunning(command);
        return 1;
    }
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // Ends the operation started on ov, whether it completed at once or is pending. After a
    // timeout it cancels and then waits for the cancellation to finish, since the system may still
    // write to ov and the buffer, which live on this stack.
    const auto finish = [&](DWORD& bytes) {
        if (WaitForSingleObject(ov.hEvent, left()) != WAIT_OBJECT_0) {
            CancelIoEx(pipe, &ov);
            GetOverlappedResult(pipe, &ov, &bytes, TRUE);
            return false;
        }
        return GetOverlappedResult(pipe, &ov, &bytes, FALSE) != FALSE;
    };
    const std::string line = std::string(CommandWord(command)) + '\n';
    DWORD bytes = 0;
    bool ok = (WriteFile(pipe, line.data(), DWORD(line.size()), nullptr, &ov) ||
               GetLastError() == ERROR_IO_PENDING) &&
              finish(bytes);
    std::string answer;
    // A byte pipe keeps no message borders, so the line may come in pieces; reading goes on until
    // its newline is there.
    while (ok && answer.find('\n') == std::string::npos) {
        char buffer[256];
        ResetEvent(ov.hEvent);
        ok = (ReadFile(pipe, buffer, sizeof buffer, nullptr, &ov) ||
              GetLastError() == ERROR_IO_PENDING) &&
             finish(bytes) && bytes > 0;
        if (ok)
            answer.append(buffer, bytes);
    }
    CloseHandle(ov.hEvent);
    CloseHandle(pipe);
    // Part of a line counts as no answer.
    if (answer.find('\n') == std::string::npos) {
        said = NoAnswer(command);
        return 1;
    }
    said = SaidOfAnswer(answer);
    return 0;
}

// The first instance is refused when a pipe of this name already exists, so Start cannot join
// someone else's pipe. Later ones must go without that flag, as the instance before them is still
// open.
HANDLE CommandListener::Worker::NewInstance(bool isFirst)
{
    return CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (isFirst ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &security);
}

bool CommandListener::Worker::Await(HANDLE pipe, OVERLAPPED& ov, DWORD ms, DWORD& bytes)
{
    // The operation comes first: when both are signalled the lowest index is reported, so a
    // finished operation still counts although a stop has come.
    const HANDLE events[] = {ov.hEvent, stopEvent};
    if (WaitForMultipleObjects(2, events, FALSE, ms) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &ov);
        // Waits until the cancelled operation is really over, because ov and the buffer belong to
        // the caller's frame and are gone soon after.
        GetOverlappedResult(pipe, &ov, &bytes, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &ov, &bytes, FALSE) != FALSE;
}

void CommandListener::Worker::Serve(HANDLE pipe)
{
    // A client that says nothing for this long is let go, so that the next one is served.
    constexpr DWORD kIdleMs = 10000;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // One reader for each connection, so that bytes left over from one client do not run into the
    // next one's.
    CommandReader reader;
    char buffer[4096];
    while (!stop) {
        DWORD bytes = 0;
        ResetEvent(ov.hEvent);
        if (!(ReadFile(pipe, buffer, sizeof buffer, nullptr, &ov) ||
              GetLastError() == ERROR_IO_PENDING) ||
            !Await(pipe, ov, kIdleMs, bytes) || bytes == 0)
            break;
        const CommandReader::Taken taken = reader.Take(std::string_view(buffer, bytes));
        std::string answers;
        for (const std::string& answer : Carry(taken.commands))
            answers += answer;
        ResetEvent(ov.hEvent);
        // Nothing to write is no failure: a read that completed no command just leads to the next
        // read. A client that does not take its answers is given up after two seconds.
        const bool written =
            answers.empty() ||
            ((WriteFile(pipe, answers.data(), DWORD(answers.size()), nullptr, &ov) ||
              GetLastError() == ERROR_IO_PENDING) &&
             Await(pipe, ov, 2000, bytes));
        // Checked after the write, so commands taken from the same bytes are still carried out and
        // answered before the connection ends.
        if (taken.garbage)
            report(kGarbage);
        if (!written || taken.garbage)
            break;
    }
    CloseHandle(ov.hEvent);
}

void CommandListener::Worker::Run()
{
    HANDLE current = std::exchange(first, INVALID_HANDLE_VALUE);
    while (!stop && current != INVALID_HANDLE_VALUE) {
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        // A client may connect between the making of the instance and this call; that is reported
        // as ERROR_PIPE_CONNECTED and counts as success. Otherwise the wait has no time limit and
        // ends with a client or a stop.
        const bool connected = ConnectNamedPipe(current, &ov)
                                   ? true
                                   : GetLastError() == ERROR_PIPE_CONNECTED ||
                                         (GetLastError() == ERROR_IO_PENDING &&
                                          Await(current, ov, INFINITE, bytes));
        CloseHandle(ov.hEvent);
        // The next client's instance is there before this one is served.
        HANDLE next = stop ? INVALID_HANDLE_VALUE : NewInstance(false);
        if (connected)
            Serve(current);
        DisconnectNamedPipe(current);
        CloseHandle(current);
        current = next;
    }
    // A stop that came after the next instance was made leaves it unserved, to be closed here.
    if (current != INVALID_HANDLE_VALUE)
        CloseHandle(current);
}

// Ends any earlier listening first, so it can be called again. The reason is put in \a why for
// Failed; AnotherListens leaves it alone here.
CommandListener::Started CommandListener::Start(Post post, Report report, std::string& why)
{
    Stop();
    auto worker = std::make_unique<Worker>();
    worker->post = std::move(post);
    worker->report = std::move(report);
    worker->name = PipeName();
    const std::wstring sid = UserSid();
    // A protected access list with a single entry: full access for this user's identifier. No one
    // else is listed, and nothing is inherited.
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    if (sid.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                           sddl.c_str(), SDDL_REVISION_1, &worker->descriptor, nullptr)) {
        why = "this user's security identifier could not be read";
        return Started::Failed;
    }
    worker->security.nLength = sizeof worker->security;
    worker->security.lpSecurityDescriptor = worker->descriptor;
    // A second Trelvo of this user finds the channel taken: one named mutex per session.
    HANDLE taken = CreateMutexW(nullptr, FALSE, L"Local\\org.trelvo.Trelvo.control");
    // Creating the mutex succeeds even if it exists, so the error code tells the two apart and
    // must be read at once. Its existence is the claim, not its ownership, and it ends with its
    // last handle, even after a crash. Without a mutex, the first-instance flag still catches a
    // taken name.
    if (taken && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(taken);
        LocalFree(worker->descriptor);
        return Started::AnotherListens;
    }
    worker->first = worker->NewInstance(true);
    if (worker->first == INVALID_HANDLE_VALUE) {
        why = "the named pipe could not be made (error " + std::to_string(GetLastError()) + ")";
        if (taken)
            CloseHandle(taken);
        LocalFree(worker->descriptor);
        return Started::Failed;
    }
    worker->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    worker->taken = taken;
    return Begin(std::move(worker));
}

// The flag ends the loops and Carry, the event ends a pending Await; both are needed. Handles are
// closed only after the join, since the thread may be waiting on them. Run has closed its pipes by
// then, so whoever finds the mutex gone can make the first instance.
void CommandListener::Stop()
{
    if (!worker_)
        return;
    worker_->stop = true;
    SetEvent(worker_->stopEvent);
    worker_->thread.join();
    CloseHandle(worker_->stopEvent);
    LocalFree(worker_->descriptor);
    if (worker_->taken)
        CloseHandle(worker_->taken);
    worker_.reset();
}

#else

namespace {

// \a folder is a folder (no link to one) of this user's that no one else may open.
bool PrivateFolder(const std::string& folder)
{
    struct stat status{};
    // lstat looks at a link itself rather than its target, so a link fails the folder test. The
    // mask refuses any right of group or others: 0700 passes, while 0750 leaves 050 and fails.
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// The socket of this user's channel: in $XDG_RUNTIME_DIR, or in a folder of /tmp that is
// this user's alone, made when \a make. Empty, with \a why, when there is no such place.
std::string SocketPath(bool make, std::string& why)
{
    std::string folder;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // A runtime folder that is unset, relative or open to others is passed over for the one in
    // /tmp. Client and listener choose separately, so they need the same environment to meet.
    if (runtime && *runtime == '/' && PrivateFolder(runtime)) {
        folder = runtime;
    } else {
        folder = "/tmp/trelvo-" + std::to_string(::geteuid());
        // A folder that exists already is no error here; whether it may be used is decided by the
        // check below, as any user can make names in /tmp.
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
    // Equal length is refused too, because the terminating null needs a place: an array of 108
    // takes 107 characters.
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
    // Copies the null as well and does not check the length; it relies on SocketPath having done
    // so.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

} // namespace

// Returns 0 with a whole answer line and 1 otherwise, like its Windows counterpart. Here the
// answer has its own three seconds, counted from when the command was sent and not from the
// connect.
int SendCommand(SwitchCommand command, std::string& said)
{
    std::string why;
    // The client does not make the folder: if there is none, nobody listens.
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
    // MSG_NOSIGNAL turns a listener that has closed into an error return; otherwise SIGPIPE could
    // end the client before it says anything.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size())) {
        const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
        while (answer.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            // The time left is worked out anew each round, so an answer in many pieces gains no
            // extra time. A negative timeout would make poll wait forever, hence the test before
            // it.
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

// Serves all clients on one thread with non-blocking sockets. Carry does block, so while the
// window works on one client's commands the others wait.
void CommandListener::Worker::Run()
{
    // At most this many clients at once, and this much of answers a client has not read.
    constexpr std::size_t kMostClients = 32;
    constexpr std::size_t kMostUnread = 64 * 1024;
    struct Client
    {
        int fd;
        CommandReader reader;
        std::string unsent;
        // Only marks the client; it is closed and erased after the loop over the clients, so that
        // their indexes keep matching the watched ones.
        bool done = false;
    };
    std::vector<Client> clients;
    // Sends what the socket takes now and keeps the rest: if 4 of 10 bytes go, 6 stay and the next
    // poll asks for POLLOUT. A full socket is no failure, but too much unread ends the client.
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
        // The order matters below: the wake pipe at 0, the listening socket at 1 if there is room,
        // then the clients.
        std::vector<pollfd> watched{{wake[0], POLLIN, 0}};
        // At the limit the listening socket is left out, since a connection waiting there would
        // make each poll return at once. It stays queued until a client goes.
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
        // The client count is unchanged since the list was built, so this gives the same case:
        // three clients are at 2 to 4, 32 clients at 1 to 32.
        const std::size_t firstClient = clients.size() < kMostClients ? 2 : 1;
        for (std::size_t index = 0; index < clients.size(); ++index) {
            Client& client = clients[index];
            const short events = watched[firstClient + index].revents;
            if (events & POLLOUT)
                flush(client);
            // A hang-up or error goes on to the read as well, whose result then marks the client
            // as done.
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
            // Fewer answers mean a stop or a window that has gone. Closing lets the client see the
            // end at once instead of waiting out its time.
            if (answers.size() < taken.commands.size())
                client.done = true;
            // Tried right away and not at the next poll: for a client already marked done this is
            // the last chance to get its answers out.
            flush(client);
            if (taken.garbage) {
                report(kGarbage);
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
        // With the socket left out, index 1 would be a client, so the first test is needed.
        if (firstClient == 2 && watched[1].revents) {
            for (;;) {
                // The listening socket does not block, so this takes every waiting connection
                // until accept fails or the limit is reached. The new clients are first polled in
                // the next round.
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
                    // Exchange gives the old value, so only the first refusal is reported, however
                    // many follow.
                    if (!std::exchange(refusedOne, true))
                        report("Trelvo: refused a connection of another user on the command "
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
    // Only the clients are closed here; the listening socket and the wake pipe are left to Stop.
    for (const Client& client : clients)
        ::close(client.fd);
}

// The lock is taken before the old socket is removed: in the other order a second Trelvo would
// unlink the socket of the one still listening. Unlike on Windows, \a why is also filled in for
// AnotherListens.
CommandListener::Started CommandListener::Start(Post post, Report report, std::string& why)
{
    Stop();
    const std::string path = SocketPath(true, why);
    if (path.empty())
        return Started::Failed;
    auto worker = std::make_unique<Worker>();
    worker->post = std::move(post);
    worker->report = std::move(report);
    worker->socketPath = path;
    // The lock decides which Trelvo listens, and is let go by the kernel however it ends.
    const std::string lock = path + ".lock";
    // The lock file is left in place on Stop. Were it removed, two processes could each lock a
    // different file of the same name.
    worker->lockFd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (worker->lockFd < 0) {
        why = lock + ": " + std::strerror(errno);
        return Started::Failed;
    }
    if (::flock(worker->lockFd, LOCK_EX | LOCK_NB) != 0) {
        // Read first, before another call can change errno. Only EWOULDBLOCK means that someone
        // holds the lock.
        const bool held = errno == EWOULDBLOCK;
        why = lock + ": " + std::strerror(errno);
        ::close(worker->lockFd);
        return held ? Started::AnotherListens : Started::Failed;
    }
    // A socket left by a Trelvo that ended without removing it.
    ::unlink(path.c_str());
    worker->listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_un address = SocketAddress(path);
    // Stops at the first step that fails, so errno below belongs to that step; it is read before
    // the closes, which may change it.
    if (worker->listenFd < 0 ||
        ::bind(worker->listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(worker->listenFd, 64) != 0 || ::pipe2(worker->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        why = path + ": " + std::strerror(errno);
        if (worker->listenFd >= 0)
            ::close(worker->listenFd);
        ::close(worker->lockFd);
        return Started::Failed;
    }
    return Begin(std::move(worker));
}

void CommandListener::Stop()
{
    if (!worker_)
        return;
    // Set before the wake-up, so that Carry gives up as well if the thread is there and not in
    // poll.
    worker_->stop = true;
    const char byte = 0;
    [[maybe_unused]] const ssize_t woken = ::write(worker_->wake[1], &byte, 1);
    // The descriptors are closed only after this: the thread still uses them, and a closed number
    // may be given out again. The socket is removed while the lock is held, so it cannot be a
    // successor's.
    worker_->thread.join();
    ::unlink(worker_->socketPath.c_str());
    ::close(worker_->listenFd);
    ::close(worker_->wake[0]);
    ::close(worker_->wake[1]);
    // Last, once the socket has gone: the next Trelvo to take the lock makes its own.
    ::close(worker_->lockFd);
    worker_.reset();
}

#endif

// Last step of both Starts. The thread gets a plain pointer, which stays valid when the owner
// moves because the Worker itself does not; it lives until Stop resets it after the join.
CommandListener::Started CommandListener::Begin(std::unique_ptr<Worker> worker)
{
    Worker* running = worker.get();
    worker->thread = std::thread([running] { running->Run(); });
    worker_ = std::move(worker);
    return Started::Listening;
}

CommandListener::CommandListener() = default;

// Defined here, where Worker is a complete type, as its deletion requires. Without the Stop, a
// thread still joinable would end the whole program when destroyed.
CommandListener::~CommandListener()
{
    Stop();
}
