// The command channel on Windows: a named pipe that only this user may open.
#include "control/CommandChannelWorker.h"

#include <algorithm>
#include <utility>

#include <windows.h>

#include <sddl.h>

namespace {

// How often a Trelvo that another one keeps from the channel looks whether it is free.
constexpr DWORD kTakeOverLookMs = 200;

// The user that \a process runs as: its token's TOKEN_USER; empty when it cannot be read.
std::vector<BYTE> UserOf(HANDLE process)
{
    std::vector<BYTE> user;
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return user;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    if (!size || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    CloseHandle(token);
    return user;
}

// This user's security identifier as text, such as "S-1-5-21-...".
std::wstring UserSid()
{
    std::wstring sid;
    std::vector<BYTE> user = UserOf(GetCurrentProcess());
    wchar_t* text = nullptr;
    if (!user.empty() &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    return sid;
}

// Whether the process that serves \a pipe runs as this user: a pipe of another user's that
// took the name first is not told the command.
bool ServedByThisUser(HANDLE pipe)
{
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid))
        return false;
    const HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!server)
        return false;
    std::vector<BYTE> theirs = UserOf(server);
    CloseHandle(server);
    std::vector<BYTE> mine = UserOf(GetCurrentProcess());
    return !theirs.empty() && !mine.empty() &&
           EqualSid(reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid,
                    reinterpret_cast<TOKEN_USER*>(mine.data())->User.Sid);
}

// The pipe of this user's channel in this logon session: named pipes are seen machine-wide.
std::wstring PipeName()
{
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return L"\\\\.\\pipe\\org.trelvo.Trelvo.control-" + UserSid() + L"-" + std::to_wstring(session);
}

struct PipeWorker final : CommandListener::Worker
{
    using Worker::Worker;
    ~PipeWorker() override;

    void Run() override;
    void Wake() override { SetEvent(stopEvent); }

    enum class Taken
    {
        Yes,
        ByAnother,
        Failed,
    };
    // Takes this user's named mutex, which the Trelvo that listens holds.
    Taken TakeMutex();
    // Waits for the Trelvo that listens to let the channel go, then takes it; false when
    // told to stop first.
    bool AwaitChannel();

    HANDLE NewInstance(bool isFirst);
    // Waits for the overlapped operation of \a ov on \a pipe, at most \a ms; false when it
    // failed, timed out or the listener was told to stop (it is cancelled then).
    bool Await(HANDLE pipe, OVERLAPPED& ov, DWORD ms, DWORD& bytes);
    void Serve(HANDLE pipe);

    std::function<void()> tookOver;
    std::wstring name;
    std::wstring mutexName;
    HANDLE stopEvent = nullptr;
    HANDLE first = INVALID_HANDLE_VALUE;
    // Held while this Trelvo takes the commands.
    HANDLE taken = nullptr;
    SECURITY_ATTRIBUTES security{};
    PSECURITY_DESCRIPTOR descriptor = nullptr;
};

PipeWorker::~PipeWorker()
{
    if (first != INVALID_HANDLE_VALUE)
        CloseHandle(first);
    if (stopEvent)
        CloseHandle(stopEvent);
    if (descriptor)
        LocalFree(descriptor);
    if (taken)
        CloseHandle(taken);
}

PipeWorker::Taken PipeWorker::TakeMutex()
{
    taken = CreateMutexW(&security, FALSE, mutexName.c_str());
    if (!taken)
        return Taken::Failed;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return Taken::Yes;
    CloseHandle(std::exchange(taken, nullptr));
    return Taken::ByAnother;
}

bool PipeWorker::AwaitChannel()
{
    while (WaitForSingleObject(stopEvent, kTakeOverLookMs) == WAIT_TIMEOUT) {
        if (TakeMutex() != Taken::Yes)
            continue;
        // The Trelvo that has gone may not have closed its pipe yet.
        first = NewInstance(true);
        if (first != INVALID_HANDLE_VALUE)
            return true;
        CloseHandle(std::exchange(taken, nullptr));
    }
    return false;
}

HANDLE PipeWorker::NewInstance(bool isFirst)
{
    return CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (isFirst ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, &security);
}

bool PipeWorker::Await(HANDLE pipe, OVERLAPPED& ov, DWORD ms, DWORD& bytes)
{
    const HANDLE events[] = {ov.hEvent, stopEvent};
    if (WaitForMultipleObjects(2, events, FALSE, ms) != WAIT_OBJECT_0) {
        CancelIoEx(pipe, &ov);
        GetOverlappedResult(pipe, &ov, &bytes, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &ov, &bytes, FALSE) != FALSE;
}

void PipeWorker::Serve(HANDLE pipe)
{
    // A client that says nothing for this long is let go, so that the next one is served.
    constexpr DWORD kIdleMs = 10000;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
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
        const bool written =
            answers.empty() ||
            ((WriteFile(pipe, answers.data(), DWORD(answers.size()), nullptr, &ov) ||
              GetLastError() == ERROR_IO_PENDING) &&
             Await(pipe, ov, 2000, bytes));
        if (taken.garbage)
            problems.Report(kGarbage);
        if (!written || taken.garbage)
            break;
    }
    CloseHandle(ov.hEvent);
}

void PipeWorker::Run()
{
    if (first == INVALID_HANDLE_VALUE) {
        if (!AwaitChannel())
            return;
        if (tookOver)
            tookOver();
    }
    HANDLE current = std::exchange(first, INVALID_HANDLE_VALUE);
    while (!stop && current != INVALID_HANDLE_VALUE) {
        OVERLAPPED ov{};
        ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        DWORD bytes = 0;
        const bool connected =
            ConnectNamedPipe(current, &ov)
                ? true
                : GetLastError() == ERROR_PIPE_CONNECTED ||
                      (GetLastError() == ERROR_IO_PENDING && Await(current, ov, INFINITE, bytes));
        CloseHandle(ov.hEvent);
        // The next client's instance is there before this one is served.
        HANDLE next = stop ? INVALID_HANDLE_VALUE : NewInstance(false);
        if (connected)
            Serve(current);
        DisconnectNamedPipe(current);
        CloseHandle(current);
        current = next;
    }
    if (current != INVALID_HANDLE_VALUE)
        CloseHandle(current);
}

} // namespace

int SendCommand(SwitchCommand command, std::string& said)
{
    const std::wstring name = PipeName();
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    const auto left = [&deadline] {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        return DWORD(std::max<long long>(0, ms.count()));
    };
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (;;) {
        // The server may learn who the client is, never act as it.
        pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr);
        if (pipe != INVALID_HANDLE_VALUE)
            break;
        // Every instance is serving another client: the next is made once one is connected.
        if (GetLastError() == ERROR_PIPE_BUSY && left() > 0) {
            WaitNamedPipeW(name.c_str(), left());
            continue;
        }
        said = NoneRunning(command);
        return 1;
    }
    if (!ServedByThisUser(pipe)) {
        CloseHandle(pipe);
        said = std::string("Trelvo: the command channel is served by another user's program; --") +
               CommandWord(command) + " was not sent";
        return 1;
    }
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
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
    return Outcome(command, answer, said);
}

CommandListener::Started CommandListener::Start(Post post, Problems& problems, std::string& why,
                                                std::function<void()> tookOver)
{
    Stop();
    auto worker = std::make_unique<PipeWorker>(std::move(post), problems);
    worker->tookOver = std::move(tookOver);
    worker->name = PipeName();
    const std::wstring sid = UserSid();
    const std::wstring sddl = L"D:P(A;;GA;;;" + sid + L")";
    if (sid.empty() || !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                           sddl.c_str(), SDDL_REVISION_1, &worker->descriptor, nullptr)) {
        why = "this user's security identifier could not be read";
        return Started::Failed;
    }
    worker->security.nLength = sizeof worker->security;
    worker->security.lpSecurityDescriptor = worker->descriptor;
    // A second Trelvo of this user finds the channel taken: one named mutex per user and
    // session, which only this user may open.
    worker->mutexName = L"Local\\org.trelvo.Trelvo.control-" + sid;
    worker->stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    switch (worker->TakeMutex()) {
    case PipeWorker::Taken::Yes:
        break;
    case PipeWorker::Taken::ByAnother:
        Begin(std::move(worker));
        return Started::AnotherListens;
    case PipeWorker::Taken::Failed:
        why =
            "the channel's mutex could not be made (error " + std::to_string(GetLastError()) + ")";
        return Started::Failed;
    }
    worker->first = worker->NewInstance(true);
    if (worker->first == INVALID_HANDLE_VALUE) {
        why = "the named pipe could not be made (error " + std::to_string(GetLastError()) + ")";
        return Started::Failed;
    }
    Begin(std::move(worker));
    return Started::Listening;
}
