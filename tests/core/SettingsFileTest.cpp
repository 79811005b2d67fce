#include "settings/SettingsFile.h"
#include "SessionFixture.h"
#include "settings/OutputNameFile.h"

#include <gtest/gtest.h>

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
#include <unistd.h>
#endif

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Loads with \a devices devices from a file holding \a file (none when nullopt).
void Load(SessionFixture& fixture, const std::optional<Bytes>& file, int devices)
{
    if (file)
        WriteBytes(kSettingsFileName, *file);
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
        Bytes fileAfterLoad;
    };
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
    for (const int devices : {0, 1, 2, 127}) {
        for (int port = 0; port < 256; ++port) {
            for (int channel = 0; channel < 256; ++channel) {
                std::uint8_t readPort = 200;
                std::uint8_t readChannel = 200;
                const unsigned char file[2] = {static_cast<unsigned char>(port),
                                               static_cast<unsigned char>(channel)};
                ApplySettingsBytes(file, 2, devices, readPort, readChannel);
                const int expectedPort = port < devices ? port : 0;
                const int expectedChannel = channel < 16 ? channel : 0;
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
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1)
        << "no stray files";
}

#ifdef _WIN32
// Windows keeps a read-only file's bytes for every user.
TEST(SettingsFile, AReadOnlyFileKeepsItsBytes)
{
    SessionFixture fixture;
    WriteBytes(kSettingsFileName, {0x01, 0x02});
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
    fs::permissions(kSettingsFileName, fs::perms::owner_write, fs::perm_options::add);
}

// Another program holding the file unshared, as a virus scanner or sync tool does for a moment.
class HeldFile
{
public:
    HeldFile()
        : handle_(::CreateFileA(kSettingsFileName, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~HeldFile() { Release(); }
    bool Held() const { return handle_ != INVALID_HANDLE_VALUE; }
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
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        held.Release();
    });
    fixture.output.Count();
    fixture.settings.Load();
    release.join();
    EXPECT_EQ(fixture.SavedPort(), 1);
    EXPECT_EQ(fixture.output.Channel(), 3);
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
    fs::permissions("stored.bin", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("stored.bin", kSettingsFileName);
    fixture.output.Count();
    fixture.ChooseAt(1);
    fixture.output.SetChannel(4);
    fixture.settings.Save();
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
    static constexpr uid_t kNobody = 65534;

    // Runs \a save in a child with the rights of an ordinary user owning the scratch folder.
    template <typename F>
    void AsOrdinaryUser(F save)
    {
        AsOrdinaryUser("", save);
    }

    // The same, where the child's standard error must match the pattern \a said.
    template <typename F>
    void AsOrdinaryUser(const std::string& said, F save)
    {
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(fixture.folder.Path().c_str(), kNobody, kNobody), 0);
        }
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
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(kSettingsFileName, kNobody, kNobody), 0);
        }
    }

    SessionFixture fixture;
};

TEST_F(SettingsFileDenied, AReadOnlyFileKeepsItsBytes)
{
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    ::chmod(kSettingsFileName, 0444);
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
    AsOrdinaryUser("^$", [this] {
        fixture.output.Count();
        fixture.settings.Load();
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
        std::thread allow([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::chmod(kSettingsFileName, 0600);
        });
        fixture.output.Count();
        fixture.settings.Load();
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
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(kSettingsFileName, kNobody, kNobody), 0);
        ASSERT_EQ(::chown(kOutputNameFileName, kNobody, kNobody), 0);
    }
    AsOrdinaryUser(std::string("^Trelvo: cannot save the output's name to /[^\n]*/Trelvo\\.output: ") +
                       std::strerror(EACCES) + "; the next start opens no output\n$",
                   [this] {
                       fixture.Start();
                       if (fixture.midi.OpenDevice() != 1)
                           std::_Exit(3);
                       fixture.ChangeTo(-1);
                       fixture.settings.Save();
                       fixture.Restart();
                       fixture.Start();
                       if (fixture.output.State() != OutputState::NoneChosen ||
                           fixture.midi.OpenDevice() != -1)
                           std::_Exit(4);
                   });
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0xFF, 0x02}));
    EXPECT_EQ(BytesOf(kOutputNameFileName), Text("1 Synth B\n"));
}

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
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0x01, 0x02}));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1)
        << "no stray files";
}
#endif
