// The commands of `trelvo --toggle`, `--pre` and `--post`: the lines they travel as, and the
// channel between the command and a listener, with the listener's window played here.
#include "control/CommandChannel.h"
#include "RecordedProblems.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
// windows.h first: sddl.h needs its definitions.
#include <windows.h>

#include <sddl.h>
#else
#include "OtherUser.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

using Commands = std::vector<SwitchCommand>;

// Each case's pieces go one by one into a single reader, and the commands of all its calls are
// added up. Commands before a bad line count, the bad line is reported as garbage once, and
// nothing after it is read.
TEST(CommandReader, CutsLinesIntoCommandsAndStopsAtTheFirstThatIsNone)
{
    struct Case
    {
        // One string for each call of Take, cut where a read from a stream might cut it.
        std::vector<std::string> pieces;
        Commands commands;
        bool garbage;
    };
    // One character over the limit and with no line end: the reader must give up without waiting
    // for the newline.
    const std::string tooLong(CommandReader::kLongestLine + 1, 'a');
    // An unfinished "post" is neither a command nor garbage, since its end may still come. The
    // case with a NUL gives its length, as the literal would otherwise stop at "pre". In the last
    // case one line is spread over two pieces, each of them shorter than the limit, so the length
    // has to be counted across calls.
    const Case cases[] = {
        {{"toggle\n"}, {SwitchCommand::Toggle}, false},
        {{"pre\r\npost\n"}, {SwitchCommand::Pre, SwitchCommand::Post}, false},
        {{"resync\ntoggle\n"}, {SwitchCommand::Resync, SwitchCommand::Toggle}, false},
        {{"tog", "gle", "\npo", "st\n"}, {SwitchCommand::Toggle, SwitchCommand::Post}, false},
        {{"\n\npre\n"}, {SwitchCommand::Pre}, false},
        {{"post"}, {}, false},
        {{"toggle\nTOGGLE\npost\n"}, {SwitchCommand::Toggle}, true},
        {{"pre\n", "--post\n", "post\n"}, {SwitchCommand::Pre}, true},
        {{"resync\nresyncs\n"}, {SwitchCommand::Resync}, true},
        {{std::string("pre\0\n", 5)}, {}, true},
        {{tooLong}, {}, true},
        {{"toggle\n" + tooLong.substr(10), tooLong.substr(10)}, {SwitchCommand::Toggle}, true},
    };
    for (const Case& test : cases) {
        // A reader stays shut after garbage, so each case needs a new one.
        CommandReader reader;
        Commands commands;
        bool garbage = false;
        for (const std::string& piece : test.pieces) {
            const CommandReader::Taken taken = reader.Take(piece);
            // Checked from the second call after the garbage on, as with "post" after "--post": no
            // commands, and no second report of garbage.
            if (garbage) {
                EXPECT_TRUE(taken.commands.empty() && !taken.garbage) << "read on after garbage";
            }
            commands.insert(commands.end(), taken.commands.begin(), taken.commands.end());
            garbage = garbage || taken.garbage;
        }
        EXPECT_EQ(commands, test.commands) << test.pieces[0];
        EXPECT_EQ(garbage, test.garbage) << test.pieces[0];
    }
}

TEST(CommandReader, TakesOnlyTheCommandsOptions)
{
    EXPECT_EQ(CommandFromOption("--toggle"), SwitchCommand::Toggle);
    EXPECT_EQ(CommandFromOption("--pre"), SwitchCommand::Pre);
    EXPECT_EQ(CommandFromOption("--post"), SwitchCommand::Post);
    EXPECT_EQ(CommandFromOption("--resync"), SwitchCommand::Resync);
    // Near misses: dashes missing or alone, another case, one letter too many or too few. An
    // option must match whole, not by its start.
    for (const char* other : {"toggle", "-toggle", "--", "--Toggle", "--posts", "--resyn", ""})
        EXPECT_EQ(CommandFromOption(other), std::nullopt) << other;
}

// A listener whose window carries each command out at once, as a switch showing PRE at start.
class CommandChannel : public ::testing::Test
{
protected:
    // Away from Windows, the channel's socket is placed in the test's own folder, so a Trelvo the
    // user really runs is neither reached nor disturbed. The variable stays set in the process,
    // and each test's fixture points it at its own folder.
    CommandChannel()
    {
#ifndef _WIN32
        // Owner only, because a folder that others may enter is passed over for the fallback in
        // /tmp.
        std::filesystem::permissions(folder_.Path(), std::filesystem::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", folder_.Path().c_str(), 1);
#endif
    }

    // Starts the listener with a handler that notes the command, changes post_ and returns an
    // answer that is already there, so the listener never has to wait for it. The reason for a
    // failed start is dropped; tests look only at the result.
    CommandListener::Started Start(CommandListener& listener, std::function<void()> tookOver = {})
    {
        std::string why;
        return listener.Start(
            [this](SwitchCommand command) {
                // SendCommand waits in the test's thread for the answer, so the handler runs in
                // another. The lock keeps carried_ and post_ in step.
                std::lock_guard lock(mutex_);
                carried_.push_back(command);
                // Toggle flips the side, Pre and Post set it whatever it was, and Resync leaves
                // it, though it is answered like the others.
                if (command == SwitchCommand::Toggle)
                    post_ = !post_;
                else if (command != SwitchCommand::Resync)
                    post_ = command == SwitchCommand::Post;
                std::promise<std::string> answer;
                answer.set_value(CommandAnswer(post_, ""));
                return answer.get_future();
            },
            problems_, why, std::move(tookOver));
    }

    // Returns a copy made under the lock, so a test can look at it while the listener is still at
    // work.
    Commands Carried()
    {
        std::lock_guard lock(mutex_);
        return carried_;
    }

    std::vector<std::string> Reports()
    {
        return problems_.Lines();
    }

    ScratchFolder folder_;
    std::mutex mutex_;
    Commands carried_;
    // Listeners are local to the tests' bodies and end before the fixture, so this and the
    // handler's state outlive them.
    RecordedProblems problems_;
    // False is PRE.
    bool post_ = false;
};

// Follows one channel through its owners: nobody, the first listener, the second one that was
// waiting, and nobody again. A command with no listener must fail quickly and say so, both before
// the first start and after the last stop.
TEST_F(CommandChannel, CommandsReachTheFirstListenerAndTheSecondOnceTheFirstHasGone)
{
    std::string said;
    EXPECT_EQ(SendCommand(SwitchCommand::Toggle, said), 1);
    EXPECT_EQ(said, "Trelvo: no Trelvo is running for this user to take --toggle");

    CommandListener first, second;
    std::promise<void> tookOver;
    ASSERT_EQ(Start(first), CommandListener::Started::Listening);
    // Finding the channel taken is no failure: the second listener goes on waiting and calls
    // tookOver once the channel is its own.
    EXPECT_EQ(Start(second, [&tookOver] { tookOver.set_value(); }),
              CommandListener::Started::AnotherListens);
    const Commands sent{SwitchCommand::Post, SwitchCommand::Post, SwitchCommand::Toggle,
                        SwitchCommand::Resync};
    for (SwitchCommand command : sent) {
        // Any text would do; the check after the call then shows that a success clears what was
        // there.
        said = "unset";
        EXPECT_EQ(SendCommand(command, said), 0);
        EXPECT_EQ(said, "");
    }
    EXPECT_EQ(Carried(), sent);
    // Post and Post give POST, Toggle turns it to PRE, and Resync leaves it there.
    EXPECT_FALSE(post_);

    // The second takes the channel within a second of the first one's end.
    first.Stop();
    ASSERT_EQ(tookOver.get_future().wait_for(1s), std::future_status::ready);
    EXPECT_EQ(SendCommand(SwitchCommand::Pre, said), 0);
    // Four commands to the first listener and one to the second; both have the same handler.
    EXPECT_EQ(Carried().size(), 5u);

    second.Stop();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(SendCommand(SwitchCommand::Pre, said), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_EQ(said, "Trelvo: no Trelvo is running for this user to take --pre");
    // Waiting for the channel, taking it over and stopping are ordinary events, so none of them
    // reports a problem.
    EXPECT_TRUE(Reports().empty());
}

TEST_F(CommandChannel, AWindowThatDoesNotAnswerFailsTheCommand)
{
    // Declared before the listener so that it outlives it: a promise destroyed without a value
    // would make the future ready with an error. Its future can be taken only once, so this test
    // sends a single command.
    std::promise<std::string> never;
    CommandListener listener;
    std::string why;
    ASSERT_EQ(
        listener.Start([&never](SwitchCommand) { return never.get_future(); }, problems_, why),
        CommandListener::Started::Listening);
    std::string said;
    // SendCommand has to come back although the answer never does, and its text differs from the
    // one for no running Trelvo.
    EXPECT_EQ(SendCommand(SwitchCommand::Toggle, said), 1);
    EXPECT_EQ(said, "Trelvo: the running Trelvo did not carry out --toggle");
    listener.Stop();
}

#ifndef _WIN32

// A connection to the channel's socket, as any program of the user could open it.
class RawConnection
{
public:
    // Does not check the connection itself; a test that depends on it asks Connected().
    explicit RawConnection(const std::filesystem::path& folder)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (folder / "org.trelvo.Trelvo.control").string();
        // copy writes no terminating zero. One byte is left over, and the address was zeroed
        // above, so the path ends properly.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { ::close(fd_); }

    bool Connected() const { return connected_; }
    // With MSG_NOSIGNAL a connection the listener has closed gives an error here; without it
    // SIGPIPE would end the whole test program.
    void Send(const std::string& bytes)
    {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    // Sends what the listener takes of \a bytes before it ends the connection at their start.
    void SendUntilRefused(const std::string& bytes)
    {
        // Any positive count will do, because the listener may close while the rest is still being
        // sent.
        ASSERT_GT(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), 0);
    }
    // Everything that comes until the listener closes the connection or \a lines lines came.
    std::string Receive(std::size_t lines)
    {
        std::string got;
        char buffer[65536];
        // One read may bring many answers or part of one, so line ends are counted over all that
        // came. More lines than asked for may be returned.
        while (std::size_t(std::count(got.begin(), got.end(), '\n')) < lines) {
            const ssize_t size = ::read(fd_, buffer, sizeof buffer);
            // Zero is the listener's close and a negative size an error; either way the caller
            // gets what came before.
            if (size <= 0)
                break;
            got.append(buffer, std::size_t(size));
        }
        return got;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST_F(CommandChannel, AFloodIsCarriedOutInOrderAndGarbageIsIgnoredWithOneLine)
{
    CommandListener listener;
    ASSERT_EQ(Start(listener), CommandListener::Started::Listening);

    constexpr std::size_t kFlood = 10000;
    RawConnection flood(folder_.Path());
    ASSERT_TRUE(flood.Connected());
    std::string commands;
    // In each group of three come toggle, toggle and pre. From PRE that gives POST, PRE, PRE, so
    // the last command of a group is answered PRE without changing anything.
    for (std::size_t index = 0; index < kFlood; ++index)
        commands += index % 3 == 2 ? "pre\n" : "toggle\n";
    // All 60001 bytes go out before the first answer is read: 6667 toggles of 7 bytes and 3333
    // pres of 4.
    flood.Send(commands);
    const std::string answers = flood.Receive(kFlood);
    // Fewer lines would mean that the listener closed the connection before it had answered
    // everything.
    ASSERT_EQ(std::size_t(std::count(answers.begin(), answers.end(), '\n')), kFlood);
    const Commands carried = Carried();
    ASSERT_EQ(carried.size(), kFlood);
    bool post = false;
    std::string expected;
    for (std::size_t index = 0; index < kFlood; ++index) {
        const SwitchCommand command = index % 3 == 2 ? SwitchCommand::Pre : SwitchCommand::Toggle;
        ASSERT_EQ(carried[index], command) << index;
        // A pre always gives false, and a toggle the opposite of the side before it.
        post = command == SwitchCommand::Toggle && !post;
        expected += CommandAnswer(post, "");
    }
    EXPECT_EQ(answers, expected);

    // Garbage ends its own connection after the commands before it, and no other.
    RawConnection garbage(folder_.Path());
    garbage.Send("post\n\x01\x02 rm -rf /\npre\n");
    // Two lines are asked for and one comes, so Receive returns only because the listener closed
    // the connection. The "pre" behind the bad line is never carried out.
    EXPECT_EQ(garbage.Receive(2), "POST\n");
    RawConnection binary(folder_.Path());
    // 100000 bytes without a line end, far more than a command needs; the listener may close
    // before it has taken them all.
    binary.SendUntilRefused(std::string(100000, '\xff'));
    EXPECT_EQ(binary.Receive(1), "");
    // One line for each of the two bad connections, however much garbage came; the flood adds
    // none.
    EXPECT_EQ(Reports().size(), 2u);
    std::string said;
    EXPECT_EQ(SendCommand(SwitchCommand::Toggle, said), 0);
    // The flood, the "post" ahead of the garbage and the last toggle.
    EXPECT_EQ(Carried().size(), kFlood + 2);
}

TEST_F(CommandChannel, ASocketLeftByATrelvoThatDiedIsTakenOver)
{
    // What a Trelvo killed with SIGKILL leaves: the socket's file, no one listening.
    {
        // bind makes the socket's file and close does not remove it, which leaves the same state
        // as a killed process.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        (folder_.Path() / "org.trelvo.Trelvo.control").string().copy(address.sun_path, 100);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    std::string said;
    // The file is there but the connection is refused, which has to count as no Trelvo running.
    EXPECT_EQ(SendCommand(SwitchCommand::Toggle, said), 1);
    CommandListener listener;
    // bind fails on a path that exists, so the listener must clear the dead socket away before it
    // can listen.
    ASSERT_EQ(Start(listener), CommandListener::Started::Listening);
    EXPECT_EQ(SendCommand(SwitchCommand::Toggle, said), 0);
}

TEST_F(CommandChannel, AFolderOthersMayOpenIsNotUsed)
{
    // The right to enter is enough for others to reach a name inside, so this one bit must rule
    // the folder out.
    std::filesystem::permissions(folder_.Path(), std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::others_exec);
    // The fallback in /tmp is this user's, made on the way; another run may listen there.
    CommandListener listener;
    // Listening and AnotherListens are both fine here: the fallback is shared by all of this
    // user's processes, not the test's own.
    ASSERT_NE(Start(listener), CommandListener::Started::Failed);
    EXPECT_FALSE(std::filesystem::exists(folder_.Path() / "org.trelvo.Trelvo.control"));
    const auto fallback = std::filesystem::status("/tmp/trelvo-" + std::to_string(::geteuid()));
    // The rights must be exactly the owner's three, with nothing for group or others.
    EXPECT_EQ(fallback.permissions(), std::filesystem::perms::owner_all);
}

TEST_F(CommandChannel, IdleClientsAreLetGoAndOneRefusedForTheirNumberIsToldSo)
{
    CommandListener listener;
    ASSERT_EQ(Start(listener), CommandListener::Started::Listening);
    // Far more connections than are served at once, or queued, all saying nothing.
    const std::string path = (folder_.Path() / "org.trelvo.Trelvo.control").string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    std::vector<int> idle;
    for (int index = 0; index < 200; ++index) {
        // Non-blocking, because connect on a full queue would otherwise wait. Its result is
        // ignored: some of the 200 may not get in, and enough do to fill the listener.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        idle.push_back(fd);
    }
    std::string said;
    // The client must be told that a Trelvo is running but full, not that there is none.
    EXPECT_EQ(SendCommand(SwitchCommand::Toggle, said), 1);
    EXPECT_EQ(said, "Trelvo: the running Trelvo has too many connections open to take --toggle; "
                    "try again");
    // Within a few seconds the idle ones are let go, though they stay connected.
    const auto asked = std::chrono::steady_clock::now();
    // Tries again until a command is taken, for at most 10 s. said then holds the text of the last
    // try, which is empty only after a success.
    while (SendCommand(SwitchCommand::Toggle, said) != 0 &&
           std::chrono::steady_clock::now() - asked < 10s)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(said, "");
    // Exactly one toggle: the tries that were refused must not be carried out later.
    EXPECT_EQ(Carried(), Commands{SwitchCommand::Toggle});
    // Closed only now, so the places freed above were freed by the listener and not by clients
    // leaving.
    for (const int fd : idle)
        ::close(fd);
}

// Whether a child may take mounts of its own here: not in a plain chroot, whose / is no mount.
static bool MountsCanBePrivate()
{
    // Tried in a child, so that the new mount namespace ends with it and this process keeps its
    // own mounts. _Exit leaves without running the test program's exit handlers.
    const pid_t child = ::fork();
    if (child == 0)
        std::_Exit(::unshare(CLONE_NEWNS) == 0 &&
                           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                       ? 0
                       : 1);
    int status = 0;
    // A failed fork gives -1 and is answered with false before waitpid could take that number to
    // mean any child.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The listener must pass over a /tmp folder it does not own, use the one under HOME and say so in
// one line. EXPECT_EXIT runs the block in a child, so the mounts and variables changed there do
// not last. Its exit code names the step that failed: 2 the mounts, 3 the other user's mkdir, 4
// the listener's start, 5 the command.
TEST_F(CommandChannel, AFolderAnotherUserMadeFirstInTmpTakesNothingAway)
{
    OtherUser other;
    if (!other.Made())
        GTEST_SKIP() << other.WhyNot();
    if (!MountsCanBePrivate())
        GTEST_SKIP() << "the mounts cannot be made private here (a plain chroot)";
    // Has to be the very name the listener would choose for this user, or nothing would be in its
    // way.
    const std::string squatted = "/tmp/trelvo-" + std::to_string(::geteuid());
    // In a /tmp of its own, with no runtime folder, where the other user made the name first.
    EXPECT_EXIT(
        {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0 ||
                (std::filesystem::exists("/run/user") &&
                 ::mount("tmpfs", "/run/user", "tmpfs", 0, "mode=755") != 0))
                std::_Exit(2);
            ::unsetenv("XDG_RUNTIME_DIR");
            ::unsetenv("XDG_CACHE_HOME");
            ::mkdir("/tmp/home", 0700);
            ::setenv("HOME", "/tmp/home", 1);
            if (other.Run("mkdir -m 777 " + squatted) != 0)
                std::_Exit(3);
            StderrProblems problems;
            CommandListener listener;
            std::string why;
            const auto post = [](SwitchCommand) {
                std::promise<std::string> answer;
                // The answer is ready at once and is POST every time, which suits the one command
                // sent.
                answer.set_value(CommandAnswer(true, ""));
                return answer.get_future();
            };
            if (listener.Start(post, problems, why) != CommandListener::Started::Listening)
                std::_Exit(4);
            std::string said;
            std::_Exit(SendCommand(SwitchCommand::Post, said) == 0 ? 0 : 5);
        },
        ::testing::ExitedWithCode(0),
        "^Trelvo: " + squatted +
            " is another user's; the command channel is in /tmp/home/.cache/trelvo instead\n$");
}

#endif

#ifdef _WIN32

// The channel's pipe name, as the listener makes it.
std::wstring ChannelPipeName()
{
    // The name ends in the user's SID and the session's number, so two users, or one user in two
    // sessions, get different pipes. It must match the listener's own name letter for letter.
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    // The first call has no buffer and only yields the size needed; the second fills it.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> user(size);
    GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    wchar_t* sid = nullptr;
    // The SID lies inside the user buffer, so that must still exist here. The text is allocated by
    // the call and freed with LocalFree once name has copied it.
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid);
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    std::wstring name = L"\\\\.\\pipe\\org.trelvo.Trelvo.control-" + std::wstring(sid) + L"-" +
                        std::to_wstring(session);
    LocalFree(sid);
    return name;
}

TEST_F(CommandChannel, AnotherUsersTrelvoInThisSessionDoesNotHoldThisUsersChannel)
{
    // What another user's Trelvo in this session holds: the name all users once shared.
    const HANDLE shared = CreateMutexW(nullptr, FALSE, L"Local\\org.trelvo.Trelvo.control");
    // The mutex is only held open, not owned. A listener that went by this name, which has no user
    // in it, would answer AnotherListens.
    CommandListener listener;
    EXPECT_EQ(Start(listener), CommandListener::Started::Listening);
    listener.Stop();
    // Kept until the listener has stopped, so the shared name existed the whole time.
    CloseHandle(shared);
}

TEST_F(CommandChannel, APipeThatTookTheNameFirstMayOnlyIdentifyTheClient)
{
    // Wine's pipes let the server impersonate its client whatever the client asked for.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        GTEST_SKIP() << "Wine grants impersonation whatever the client allows";
    // A program that made the channel's pipe before any Trelvo, and would act as its client.
    const HANDLE squatter = CreateNamedPipeW(ChannelPipeName().c_str(),
                                             PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                             PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    // The first-instance flag makes the creation fail if the pipe exists already, so a Trelvo
    // running for this user fails the test here.
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE);
    // Starts at a level other than the expected one, so the last check cannot pass if the thread
    // never got to read the token.
    SECURITY_IMPERSONATION_LEVEL level = SecurityAnonymous;
    std::thread serve([&] {
        // The client may connect between the pipe's creation and this call, which then returns
        // false with ERROR_PIPE_CONNECTED; that counts as connected.
        if (!ConnectNamedPipe(squatter, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED)
            return;
        char line[16];
        DWORD bytes = 0;
        // Windows lets a pipe's server impersonate its client only after it has read from the
        // pipe.
        ReadFile(squatter, line, sizeof line, &bytes, nullptr);
        if (ImpersonateNamedPipeClient(squatter)) {
            HANDLE token = nullptr;
            // TRUE opens the token with the process's own rights, since a thread that impersonates
            // at the identification level cannot open objects as the client.
            if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
                DWORD size = 0;
                GetTokenInformation(token, TokenImpersonationLevel, &level, sizeof level, &size);
                CloseHandle(token);
            }
            // Back to the thread's own identity before it answers.
            RevertToSelf();
        }
        // Answers as a listener would, so that SendCommand need not wait in vain; the flush then
        // waits until the client has read it.
        WriteFile(squatter, "POST\n", 5, &bytes, nullptr);
        FlushFileBuffers(squatter);
    });
    std::string said;
    // The result does not matter here, only what the client allowed the pipe's server to do.
    SendCommand(SwitchCommand::Post, said);
    // level is written by the thread, so it may be read, and the pipe closed, only after the join.
    serve.join();
    CloseHandle(squatter);
    // At this level the server can learn who the client is but cannot act in its name.
    EXPECT_EQ(level, SecurityIdentification);
}

#endif

} // namespace
