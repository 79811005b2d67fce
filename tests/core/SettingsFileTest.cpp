/*
 * Tests the two-byte settings file, port first and channel second: how a load corrects what is out
 * of range, and what a save leaves behind when files are missing, denied, held or planted by
 * others. The tests work on real files in the fixture's scratch folder, under relative names, so
 * the current folder matters. Cases that need lesser rights, a resource limit or a time limit run
 * in a child process. What the child changes in memory is lost with it, so it reports through its
 * exit code and standard error while the parent checks the files. A failed load also affects the
 * later save, which must not replace a file that was never read.
 */
#include "settings/SettingsFile.h"
#include "SessionFixture.h"
#include "settings/OutputNameFile.h"
#ifndef _WIN32
#include "OtherUser.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Loads with \a devices devices from a file holding \a file (none when nullopt).
void Load(SessionFixture& fixture, const std::optional<Bytes>& file, int devices)
{
    // With nullopt whatever stands under that name stays, such as the folder one test puts there.
    if (file)
        WriteBytes(kSettingsFileName, *file);
    // The devices are set and counted before the load, since their number decides which stored
    // ports are in range. The names do not matter here and are all the same.
    fixture.midi.SetDevices(std::vector<std::string>(static_cast<std::size_t>(devices), "out"));
    fixture.output.Count();
    fixture.settings.Load();
}

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

} // namespace

TEST(SettingsFile, LoadTakesTwoSignedBytesAndCorrectsOutOfRange)
{
    struct Case
    {
        const char* what;
        std::optional<Bytes> file;
        int devices;
        int port, channel;
        // The load does not write its corrections back: only a missing file is written, the others
        // keep their bytes.
        Bytes fileAfterLoad;
    };
    // Bytes are taken as signed: 0x8F is -113 and 0x80 is -128, so both become 0, the latter even
    // though 200 devices are there. Port and channel are corrected apart from each other: {0x03,
    // 0x05} with 2 devices gives port 0 and keeps channel 5.
    const Case cases[] = {
        {"no file: written at once", std::nullopt, 2, 255, 0, {0xFF, 0x00}},
        {"stored none comes back as device 0", Bytes{0xFF, 0x00}, 2, 0, 0, {0xFF, 0x00}},
        {"port beyond the devices", Bytes{0x03, 0x05}, 2, 0, 5, {0x03, 0x05}},
        {"channel 16 is out of range", Bytes{0x01, 0x10}, 2, 1, 0, {0x01, 0x10}},
        {"negative channel", Bytes{0x01, 0x8F}, 2, 1, 0, {0x01, 0x8F}},
        {"highest channel", Bytes{0x00, 0x0F}, 2, 0, 15, {0x00, 0x0F}},
        {"empty file: nothing read, nothing written", Bytes{}, 2, 255, 0, {}},
        {"one byte", Bytes{0x01}, 2, 1, 0, {0x01}},
        {"later bytes ignored", Bytes{0x01, 0x02, 0x03, 0x04}, 2, 1, 2, {0x01, 0x02, 0x03, 0x04}},
        {"no devices: any port becomes 0", Bytes{0x05, 0x03}, 0, 0, 3, {0x05, 0x03}},
        {"port 0 with no devices", Bytes{0x00, 0x00}, 0, 0, 0, {0x00, 0x00}},
        {"port 127 among 200 devices", Bytes{0x7F, 0x01}, 200, 127, 1, {0x7F, 0x01}},
        {"port 128 is negative even among 200 devices", Bytes{0x80, 0x01}, 200, 0, 1, {0x80, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionFixture fixture;
        Load(fixture, c.file, c.devices);
        EXPECT_EQ(fixture.SavedPort(), c.port);
        EXPECT_EQ(fixture.output.Channel(), c.channel);
        EXPECT_EQ(BytesOf(kSettingsFileName), c.fileAfterLoad);
    }
}

TEST(SettingsFile, AMissingByteLeavesItsFieldAsItWas)
{
    SessionFixture fixture;
    // 9 differs from the channel 0 of a fresh session, so a load that reset the field would show.
    fixture.output.SetChannel(9);
    Load(fixture, Bytes{0x01}, 2);
    EXPECT_EQ(fixture.SavedPort(), 1);
    EXPECT_EQ(fixture.output.Channel(), 9);

    Load(fixture, Bytes{}, 2);
    EXPECT_EQ(fixture.SavedPort(), 1);
    EXPECT_EQ(fixture.output.Channel(), 9);
}

TEST(SettingsFile, EveryTwoByteFileGivesAValidPortAndChannel)
{
    // With at most 127 devices no byte from 128 up is a valid port, so the expected value below
    // needs no thought for the sign. The table above covers a larger number.
    for (const int devices : {0, 1, 2, 127}) {
        for (int port = 0; port < 256; ++port) {
            for (int channel = 0; channel < 256; ++channel) {
                // 200 can be no correct result, as the highest are port 126 and channel 15; a
                // value left unset is therefore noticed.
                std::uint8_t readPort = 200;
                std::uint8_t readChannel = 200;
                const unsigned char file[2] = {static_cast<unsigned char>(port),
                                               static_cast<unsigned char>(channel)};
                ApplySettingsBytes(file, 2, devices, readPort, readChannel);
                const int expectedPort = port < devices ? port : 0;
                const int expectedChannel = channel < 16 ? channel : 0;
                // Compared by hand, so that the message is built only on failure and the first of
                // the 262,144 combinations to go wrong ends the test.
                if (readPort != expectedPort || readChannel != expectedChannel)
                    FAIL() << "file " << port << " " << channel << " with " << devices
                           << " devices gave " << int(readPort) << " " << int(readChannel);
            }
        }
    }
}

TEST(SettingsFile, SaveWritesExactlyTwoBytesOverALongerFile)
{
    SessionFixture fixture;
    // The three bytes of 0x07 would still be there if the save only wrote over the start of the
    // file.
    Load(fixture, Bytes{0x01, 0x03, 0x07, 0x07, 0x07}, 2);
    fixture.settings.Save();
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0x01, 0x03}));

    fixture.ChangeTo(-1);
    fixture.output.SetChannel(15);
    fixture.settings.Save();
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0xFF, 0x0F}));
}

TEST(SettingsFile, AFileThatIsNotARegularFileIsLeftAloneAndNothingStops)
{
    SessionFixture fixture;
    fs::create_directory(kSettingsFileName);
    Load(fixture, std::nullopt, 2);
    fixture.settings.Save();
    EXPECT_TRUE(fs::is_directory(kSettingsFileName));
    EXPECT_EQ(fixture.SavedPort(), kPortNone);
    // The one entry is the folder made above: neither a temporary file nor a name file may be left
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1)
        << "no stray files";
}

#ifdef _WIN32
// Windows keeps a read-only file's bytes for every user.
TEST(SettingsFile, AReadOnlyFileKeepsItsBytes)
{
    SessionFixture fixture;
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    // Taking the write permissions away sets the read-only attribute on Windows.
    fs::permissions(kSettingsFileName,
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    fixture.ChooseAt(5);
    fixture.output.SetChannel(6);
    fixture.settings.Save();
    EXPECT_EQ(fixture.problems.Text(),
              "Trelvo: cannot save the settings to " + fs::absolute(kSettingsFileName).string() +
                  ": " + std::strerror(EACCES) + "; the choice of this run is lost\n");
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0x01, 0x02}));
    // Windows does not delete a read-only file, so writing is allowed again for the file to be
    // removed afterwards.
    fs::permissions(kSettingsFileName, fs::perms::owner_write, fs::perm_options::add);
}

// Another program holding the file unshared, as a virus scanner or sync tool does for a moment.
class HeldFile
{
public:
    // The share mode 0 makes other attempts to open the file fail for as long as the handle is
    // open. OPEN_EXISTING creates nothing, so the file has to be written before; Held() tells
    // whether it worked.
    HeldFile()
        : handle_(::CreateFileA(kSettingsFileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~HeldFile() { Release(); }
    bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }
    // May be called more than once: the handle is marked invalid after closing, so the destructor
    // does not close it again.
    void Release()
    {
        if (Held())
            ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

TEST(SettingsFileHeld, AFileThatCannotBeReadIsKeptAndNotReplacedAtExit)
{
    SessionFixture fixture;
    WriteBytes(kSettingsFileName, {0x01, 0x03});
    HeldFile held;
    ASSERT_TRUE(held.Held());
    fixture.output.Count();
    fixture.settings.Load();
    EXPECT_EQ(fixture.SavedPort(), kPortNone);
    EXPECT_EQ(fixture.output.Channel(), 0);
    // The file is free again before the save, so nothing but the memory of the failed load keeps
    // its bytes from being replaced.
    held.Release();
    fixture.settings.Save();
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0x01, 0x03}));
}

TEST(SettingsFileHeld, AFileHeldForAMomentIsReadOnceItIsFree)
{
    SessionFixture fixture;
    WriteBytes(kSettingsFileName, {0x01, 0x03});
    HeldFile held;
    ASSERT_TRUE(held.Held());
    // Frees the file while Load() is at work on the other thread; the load has to try again for
    // longer than these 300 milliseconds.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.Release();
    });
    fixture.output.Count();
    fixture.settings.Load();
    // Joined before the checks, since a failing test must not leave a running thread that still
    // refers to held.
    release.join();
    EXPECT_EQ(fixture.SavedPort(), 1);
    EXPECT_EQ(fixture.output.Channel(), 3);
    // After a load that did succeed the save may replace the file again.
    fixture.output.SetChannel(4);
    fixture.settings.Save();
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0x01, 0x04}));
}

#else
namespace {

// The one line on standard error of a save that failed with \a error, as a pattern.
std::string UnsavedLine(int error)
{
    return std::string("^Trelvo: cannot save the settings to /[^\n]*/Trelvo\\.ini: ") +
           std::strerror(error) + "; [^\n]*\n$";
}

} // namespace

TEST(SettingsFile, SaveFollowsALinkAndKeepsTheFilePermissions)
{
    SessionFixture fixture;
    WriteBytes("stored.bin", {0x00, 0x00});
    // A mode narrower than new files usually get, so that a file made anew without copying the
    // mode would show.
    fs::permissions("stored.bin", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("stored.bin", kSettingsFileName);
    fixture.output.Count();
    fixture.ChooseAt(1);
    fixture.output.SetChannel(4);
    fixture.settings.Save();
    // Renaming a new file over the link's own name would have turned it into a regular file and
    // left stored.bin with its old bytes.
    EXPECT_TRUE(fs::is_symlink(kSettingsFileName));
    EXPECT_EQ(BytesOf("stored.bin"), (Bytes{0x01, 0x04}));
    EXPECT_EQ(fs::status("stored.bin").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(SettingsFile, NewFilesGetTheModeTheUmaskLeaves)
{
    SessionFixture fixture;
    fixture.output.Count();
    fixture.ChooseAt(0);
    // From 0666 the mask 027 takes writing from the group and everything from others, which leaves
    // 0640. The mask holds for the whole process, so it is put back right after the save.
    const mode_t previous = ::umask(027);
    fixture.settings.Save();
    ::umask(previous);
    for (const char* file : {kSettingsFileName, kOutputNameFileName}) {
        struct stat status
        {
        };
        ASSERT_EQ(::stat(file, &status), 0) << file;
        EXPECT_EQ(status.st_mode & 07777, 0640u) << file;
    }
}

// Failures that only a process without root's rights meets run in a child process that gives
// them up; the test checks what the save left behind.
class SettingsFileDenied : public ::testing::Test
{
protected:
    // Serves as both user and group number. chown and setuid take plain numbers, so no account
    // needs to exist for it.
    static constexpr uid_t kNobody = 65534;

    // Runs \a save in a child with the rights of an ordinary user owning the scratch folder.
    template <typename F>
    void AsOrdinaryUser(F save)
    {
        // The empty pattern matches any output, for tests that look only at the exit code and the
        // files.
        AsOrdinaryUser("", save);
    }

    // The same, where the child's standard error must match the pattern \a said.
    template <typename F>
    void AsOrdinaryUser(const std::string& said, F save)
    {
        // As root the scratch folder is handed to the user the child will become, so that a save
        // fails only for the reason a test sets up. Without root the child simply keeps the rights
        // it has.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(fixture.folder.Path().c_str(), kNobody, kNobody), 0);
        }
        // The group is given up before the user, because after setuid the process may no longer
        // change its group. Exit code 2 means that the rights could not be dropped; the callers
        // use 3 and 4 for their own checks. _Exit runs no destructors, so the child does not tear
        // down the fixture that the parent still uses.
        EXPECT_EXIT(
            {
                if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
                    std::_Exit(2);
                save();
                // The outlet's lines, as the program writes them.
                std::fputs(fixture.problems.Text().c_str(), stderr);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), said);
        fixture.problems.Clear();
    }

    // Makes Trelvo.ini hold \a bytes and be readable by nobody but root.
    void WriteUnreadable(const Bytes& bytes)
    {
        WriteBytes(kSettingsFileName, bytes);
        ::chmod(kSettingsFileName, 0);
        // Owning the file lets the child change its mode back later, although mode 0 denies it the
        // reading.
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(kSettingsFileName, kNobody, kNobody), 0);
        }
    }

    // The child works on its own copy of this object, so a test has to check the session's state
    // inside the function it passes and can check only files after it.
    SessionFixture fixture;
};

TEST_F(SettingsFileDenied, AReadOnlyFileKeepsItsBytes)
{
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    ::chmod(kSettingsFileName, 0444);
    // Even the owner is refused by mode 0444. The folder, however, is writable for the child, so
    // putting a new file in its place would work: the save itself has to respect the read-only
    // mode.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(kSettingsFileName, kNobody, kNobody), 0);
    }
    AsOrdinaryUser(UnsavedLine(EACCES), [this] {
        fixture.ChooseAt(5);
        fixture.output.SetChannel(6);
        fixture.settings.Save();
    });
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0x01, 0x02}));
}

TEST_F(SettingsFileDenied, AFileThatCannotBeReadIsKeptAndNotReplacedAtExit)
{
    WriteUnreadable({0x01, 0x03});
    // Load and save both run in the child, yet one line is all the pattern lets through: the save
    // that holds back must add none of its own.
    AsOrdinaryUser("^Trelvo: cannot read the settings from /[^\n]*/Trelvo\\.ini: " +
                       std::string(std::strerror(EACCES)) + "; [^\n]*\n$",
                   [this] {
        fixture.output.Count();
        fixture.settings.Load();
        // Nothing may have been taken from the file: port and channel are still those of a fresh
        // session.
        if (fixture.SavedPort() != kPortNone || fixture.output.Channel() != 0)
            std::_Exit(3);
        // The exit's save, with the file readable again by then.
        ::chmod(kSettingsFileName, 0600);
        fixture.settings.Save();
    });
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0x01, 0x03}));
}

// A missing permission does not pass by waiting: start-up gives the file up at once, and
// a permission given back a moment later is not seen.
TEST_F(SettingsFileDenied, AFileDeniedForAMomentIsGivenUpAtOnce)
{
    WriteUnreadable({0x01, 0x03});
    AsOrdinaryUser([this] {
        // If the load waited as it does for a file held by another program, it would find the file
        // readable after 300 milliseconds and take port 1.
        std::thread allow([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::chmod(kSettingsFileName, 0600);
        });
        fixture.output.Count();
        fixture.settings.Load();
        // Once joined, the file can be read and written, so the save below is held back only by
        // the load having failed.
        allow.join();
        if (fixture.SavedPort() != kPortNone || !fixture.settings.Unread())
            std::_Exit(3);
        fixture.settings.Save();
    });
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0x01, 0x03}));
}

// The start's save and the exit's fail alike: the line says so once.
TEST_F(SettingsFileDenied, AnUnwritableFolderGetsNoFileAndOneLine)
{
    ::chmod(fixture.folder.Path().c_str(), 0555);
    // With no file there the load tries to write one at once, so both calls fail in the folder of
    // mode 0555.
    AsOrdinaryUser(UnsavedLine(EACCES), [this] {
        fixture.settings.Load();
        fixture.settings.Save();
    });
    EXPECT_FALSE(fs::exists(kSettingsFileName));
}

// A none chosen beside a name file that cannot be written (read-only here; a folder in
// OutputNameFileTest) stays none at the next start, and the failed write says so.
TEST_F(SettingsFileDenied, AChosenNoneStaysNoneBesideAReadOnlyNameFile)
{
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    WriteBytes(kOutputNameFileName, Text("1 Synth B\n"));
    ::chmod(kOutputNameFileName, 0444);
    // Both files go to the child's user, but only the settings file can be written by it.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(kSettingsFileName, kNobody, kNobody), 0);
        ASSERT_EQ(::chown(kOutputNameFileName, kNobody, kNobody), 0);
    }
    AsOrdinaryUser(std::string("^Trelvo: cannot save the output's name to /[^\n]*/Trelvo\\.output: ") +
                       std::strerror(EACCES) + "; the next start opens no output\n$",
                   [this] {
                       fixture.Start();
                       // Shows that the name file was readable and place 1 open before the none is
                       // chosen.
                       if (fixture.midi.OpenDevice() != 1)
                           std::_Exit(3);
                       fixture.ChangeTo(-1);
                       fixture.settings.Save();
                       // The second start finds 0xFF in the settings file beside a name file that
                       // still says place 1. It has to take this as a chosen none, whereas 0xFF
                       // without a name file opens the first output.
                       fixture.Restart();
                       fixture.Start();
                       if (fixture.output.State() != OutputState::NoneChosen ||
                           fixture.midi.OpenDevice() != -1)
                           std::_Exit(4);
                   });
    // The none was saved with the channel kept, while the name file holds its old line.
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0xFF, 0x02}));
    EXPECT_EQ(BytesOf(kOutputNameFileName), Text("1 Synth B\n"));
}

// SIGXFSZ is ignored because it would otherwise end the process; the write then returns an error
// that the save can handle. The limit is set in the child alone, as an ordinary process cannot
// raise a hard limit again.
TEST(SettingsFileInterrupted, AWriteThatFailsHalfwayKeepsTheOldBytes)
{
    SessionFixture fixture;
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    // A file-size limit of one byte makes the second byte's write fail, as a full disk would.
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 1;
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                std::_Exit(2);
            fixture.ChooseAt(5);
            fixture.output.SetChannel(6);
            fixture.settings.Save();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Neither new byte may have reached the file, so the save cannot have begun by writing over
    // it.
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0x01, 0x02}));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1)
        << "no stray files";
}
// What another user of the machine can do to the files: a folder that others may write, the
// links and temporary files they plant there. The save runs as root, who can write anywhere.
class SettingsFileShared : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping in SetUp() keeps the test body from running where no second user can be had.
        if (!other.Made())
            GTEST_SKIP() << other.WhyNot();
        // Others may pass through the scratch folder to reach "shared", but neither list it nor
        // write in it.
        fs::permissions(fixture.folder.Path(), fs::perms::owner_all | fs::perms::group_exec |
                                                   fs::perms::others_exec);
        fs::create_directory("shared");
        // Anyone may create entries here, but the sticky bit lets only an entry's owner, the
        // folder's owner or root remove them, as in a common temporary folder.
        fs::permissions("shared", fs::perms::all | fs::perms::sticky_bit);
        fixture.output.Count();
        // Place 1 and channel 2 are why a save that succeeds gives {0x01, 0x02} in the tests
        // below.
        fixture.ChooseAt(1);
        fixture.output.SetChannel(2);
    }

    // Makes \a file hold \a text, readable and writable by root alone.
    static void Private(const char* file, const std::string& text)
    {
        // The text differs from any two settings bytes, so a save that went through a link would
        // show.
        WriteBytes(file, Text(text));
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    }

    // Saves in the folder \a folder; what the save said.
    std::string SaveIn(const fs::path& folder)
    {
        // The save uses relative names, so the folder is chosen by changing into it and back.
        // Earlier problems are cleared first, which makes the returned text that of this save
        // alone.
        const fs::path before = fs::current_path();
        fs::current_path(folder);
        fixture.problems.Clear();
        fixture.settings.Save();
        fs::current_path(before);
        return fixture.problems.Text();
    }

    SessionFixture fixture;
    OtherUser other;
};

TEST_F(SettingsFileShared, ALinkAnotherUserPlantsIsNotFollowed)
{
    Private("notes.txt", "my notes\n");
    Private("todo.txt", "my list\n");
    // Made absolute while the scratch folder is still the current one; SaveIn() changes it later,
    // and the messages give full paths.
    const fs::path folder = fs::absolute("shared");
    const std::string refused =
        ": it is a link of another user's in a folder that others may write; ";
    struct Case
    {
        const char* what;
        // A null pointer means that no link is planted under this name.
        const char* iniLink;
        const char* outputLink;
        std::string said;
    };
    // With both linked only the settings file is reported: its save failed, so the name file is
    // not tried. In the second row the settings are written and the name file alone is refused.
    const Case cases[] = {
        {"both linked", "../notes.txt", "../todo.txt",
         "Trelvo: cannot save the settings to " + (folder / kSettingsFileName).string() + refused +
             "the choice of this run is lost\n"},
        {"the name file linked", nullptr, "../todo.txt",
         "Trelvo: cannot save the output's name to " + (folder / kOutputNameFileName).string() +
             refused + "the next start finds the output by its place alone\n"},
    };
    for (const Case& test : cases) {
        // Removing a link removes the link itself and not its target, so the two private files
        // survive from row to row.
        fs::remove(folder / kSettingsFileName);
        fs::remove(folder / kOutputNameFileName);
        for (const auto& [link, target] : {std::pair{kSettingsFileName, test.iniLink},
                                           std::pair{kOutputNameFileName, test.outputLink}}) {
            if (target) {
                ASSERT_EQ(other.Run(std::string("ln -s ") + target + " shared/" + link), 0);
            }
        }
        EXPECT_EQ(SaveIn(folder), test.said) << test.what;
        EXPECT_EQ(BytesOf("notes.txt"), Text("my notes\n")) << test.what;
        EXPECT_EQ(BytesOf("todo.txt"), Text("my list\n")) << test.what;
        EXPECT_TRUE(fs::is_symlink(folder / kOutputNameFileName)) << test.what;
    }
    // Left by the second row, whose settings file was no link: refusing the name file does not
    // undo the settings.
    EXPECT_EQ(BytesOf(folder / kSettingsFileName), (Bytes{0x01, 0x02}));

    // The kernel lets the owner follow such a link where only root may write: so does the save.
    fs::remove_all(folder);
    // Made anew without the open permissions of "shared", so others can no longer write in it.
    fs::create_directory(folder);
    fs::create_symlink("../notes.txt", folder / kSettingsFileName);
    // lchown changes the owner of the link itself, where chown would change that of notes.txt. The
    // link again belongs to the other user; only the folder differs from the rows above.
    ASSERT_EQ(::lchown((folder / kSettingsFileName).c_str(), other.Uid(), other.Gid()), 0);
    EXPECT_EQ(SaveIn(folder), "");
    EXPECT_EQ(BytesOf("notes.txt"), (Bytes{0x01, 0x02}));
}

TEST_F(SettingsFileShared, AFifoInPlaceOfAFileNeverHoldsTheStart)
{
    const fs::path folder = fs::absolute("shared");
    struct Case
    {
        const char* fifo;
        const char* said;
    };
    const Case cases[] = {
        {kSettingsFileName, "^Trelvo: cannot read the settings from /[^\n]*/shared/Trelvo\\.ini: "
                            "it is not a regular file; [^\n]*\n$"},
        {kOutputNameFileName, "^Trelvo: cannot read the output's name from "
                              "/[^\n]*/shared/Trelvo\\.output: it is not a regular file; [^\n]*\n$"},
    };
    for (const Case& test : cases) {
        fs::remove(folder / kSettingsFileName);
        fs::remove(folder / kOutputNameFileName);
        // Both files start out sound and only then does the FIFO take one's place, so in the
        // second row a valid settings file lies beside it.
        WriteBytes(folder / kSettingsFileName, {0x01, 0x02});
        fs::remove(folder / test.fifo);
        // Mode 666 lets anyone open it. Opening a FIFO for reading normally waits until someone
        // opens it for writing, which nobody does here.
        ASSERT_EQ(other.Run(std::string("mkfifo -m 666 shared/") + test.fifo), 0);
        fs::current_path(folder);
        // A start that waits on the FIFO is ended by the alarm, and fails.
        EXPECT_EXIT(
            {
                ::alarm(5);
                if (!StoredOutputName().empty())
                    std::_Exit(3);
                fixture.settings.Load();
                std::fputs(fixture.problems.Text().c_str(), stderr);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), test.said)
            << test.fifo;
        // The next row plants its FIFO under the relative path "shared/", so the current folder
        // has to be the scratch folder again.
        fs::current_path(fixture.folder.Path());
    }
}

TEST_F(SettingsFileShared, TemporaryFilesOfAKilledSaveAreRemovedByTheNext)
{
    // A process that has ended, as one killed in the middle of a save.
    const pid_t ended = ::fork();
    if (ended == 0)
        std::_Exit(0);
    ASSERT_GT(ended, 0);
    // Until it is waited for, an ended child still holds its process number; only after this does
    // the number belong to no process.
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = "Trelvo.ini." + std::to_string(ended);
    Private("notes.txt", "my notes\n");
    // Of these only the first and the last may go. The second is given to the other user below,
    // process 1 is still running, and the name ending in .bak is not that of a temporary file.
    const std::vector<std::string> planted = {
        dead + "-0-1.tmp", dead + "-3-2.tmp", "Trelvo.ini.1-0-4.tmp", dead + "-0-5.tmp.bak",
        "Trelvo.output." + std::to_string(ended) + "-0-6.tmp"};
    for (const std::string& name : planted)
        WriteBytes(name, {0x07});
    ASSERT_EQ(::chown((dead + "-3-2.tmp").c_str(), other.Uid(), other.Gid()), 0);
    // The name fits the pattern of a leftover, but it is a link, so both it and notes.txt have to
    // stay.
    fs::create_symlink("notes.txt", dead + "-0-7.tmp");
    EXPECT_EQ(SaveIn("."), "");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator("."))
        left.push_back(entry.path().filename().string());
    // A folder is listed in no fixed order, so both lists are sorted before they are compared.
    std::sort(left.begin(), left.end());
    std::vector<std::string> kept = {"Trelvo.ini",           dead + "-0-5.tmp.bak",
                                     dead + "-0-7.tmp",      dead + "-3-2.tmp",
                                     "Trelvo.ini.1-0-4.tmp", "Trelvo.output",
                                     "notes.txt",            "shared"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(left, kept) << "only this user's own files of an ended save go, and no link";
    EXPECT_EQ(BytesOf("notes.txt"), Text("my notes\n"));

    // A name file that cannot be written says so, once.
    fs::remove(kOutputNameFileName);
    // A folder under the name file's name gives EISDIR. The settings are still saved, so the line
    // warns only that the next start has to go by the place.
    fs::create_directory(kOutputNameFileName);
    EXPECT_EQ(SaveIn("."), "Trelvo: cannot save the output's name to " +
                               fs::absolute(kOutputNameFileName).string() + ": " +
                               std::strerror(EISDIR) +
                               "; the next start finds the output by its place alone\n");
}
#endif
