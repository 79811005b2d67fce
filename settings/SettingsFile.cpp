#include "settings/SettingsFile.h"

#include "session/SessionState.h"
#include "midi/MidiOutput.h"
#include "midi/ServiceReport.h"
#include "settings/AtomicFile.h"
#include "settings/OutputNameFile.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <share.h>
#endif

namespace {

// A stored byte read as a signed number, kept when it lies in 0 to limit - 1, else 0.
std::uint8_t InRangeOrZero(int byte, int limit)
{
    const int value = static_cast<std::int8_t>(static_cast<std::uint8_t>(byte));
    return static_cast<std::uint8_t>(value < 0 || value >= limit ? 0 : value);
}

enum class ReadResult
{
    Read,
    Missing,
    Unreadable,
};

// Reads up to two bytes of the settings file into \a bytes, keeping it unshared while open;
// \a error tells why it was unreadable.
ReadResult ReadSettingsFile(unsigned char* bytes, int& count, int& error)
{
    errno = 0;
#ifdef _WIN32
    std::FILE* file = _fsopen(kSettingsFileName, "rb", _SH_DENYRW);
#else
    std::FILE* file = std::fopen(kSettingsFileName, "rb");
#endif
    error = errno;
    if (!file)
        return error == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    count = 0;
    for (int byte; count < 2 && (byte = std::fgetc(file)) != EOF; ++count)
        bytes[count] = static_cast<unsigned char>(byte);
    const bool failed = std::ferror(file) != 0;
    error = errno;
    std::fclose(file);
    return failed ? ReadResult::Unreadable : ReadResult::Read;
}

// Whether a read that failed with \a error may succeed when tried again soon: another program
// held the file for a moment, or the call was interrupted. On Windows, _fsopen reports a file
// held unshared as EACCES.
bool MayPassSoon(int error)
{
#ifdef _WIN32
    return error == EACCES;
#else
    return error == EINTR || error == EAGAIN || error == EBUSY || error == ETXTBSY;
#endif
}

// Says on standard error that the settings file, named by its full path, could not be written
// and why: \a error is the errno of the failure.
void ReportUnsaved(int error)
{
    std::error_code ignored;
    const std::u8string path = std::filesystem::absolute(kSettingsFileName, ignored).u8string();
    const std::string file =
        path.empty() ? kSettingsFileName : std::string(path.begin(), path.end());
    ReportMidiProblem("cannot save the settings to " + file + ": " + std::strerror(error) +
                      "; the choice of this run is lost");
}

} // namespace

void LoadSettings()
{
    // Another program (a virus scanner, a backup or sync tool) may hold the file for a moment.
    constexpr int kAttempts = 20;
    constexpr auto kPause = std::chrono::milliseconds(50);
    unsigned char bytes[2];
    int count = 0;
    int error = 0;
    ReadResult result = ReadSettingsFile(bytes, count, error);
    for (int attempt = 1;
         result == ReadResult::Unreadable && MayPassSoon(error) && attempt < kAttempts; ++attempt) {
        std::this_thread::sleep_for(kPause);
        result = ReadSettingsFile(bytes, count, error);
    }
    switch (result) {
    case ReadResult::Read:
        ApplySettingsBytes(bytes, count);
        ApplyStoredOutput(count > 0 ? bytes[0] : -1, ReadOutputNameFile());
        break;
    case ReadResult::Missing:
        SaveSettings();
        break;
    case ReadResult::Unreadable:
        Session().SettingsUnread = true;
        break;
    }
}

void ApplySettingsBytes(const unsigned char* bytes, int count)
{
    SessionState& session = Session();
    if (count > 0)
        session.OutputPort = InRangeOrZero(bytes[0], session.DeviceCount);
    if (count > 1)
        session.Channel = InRangeOrZero(bytes[1], 16);
}

void ApplyStoredOutput(int storedPort, const std::optional<StoredOutput>& stored)
{
    SessionState& session = Session();
    OutputOwner& output = Output();
    if (stored && stored->port == storedPort) {
        if (stored->port == SessionState::PortNone) {
            session.OutputPort = SessionState::PortNone;
            output.Choose(OutputState::NoneChosen, {});
            return;
        }
        if (!stored->name.empty()) {
            const int found = FindDevice(stored->name, stored->port);
            session.OutputPort = found < 0 ? stored->port : static_cast<std::uint8_t>(found);
            output.Choose(found < 0 ? OutputState::Missing : OutputState::Closed, stored->name);
            return;
        }
    }
    if (session.OutputPort == SessionState::PortNone)
        output.Choose(OutputState::NeverChosen, {});
    else
        output.Choose(OutputState::Closed, session.OutputPort < session.DeviceCount
                                               ? DeviceStableName(session.OutputPort)
                                               : std::string());
}

std::string StoredOutputName()
{
    unsigned char bytes[2];
    int count = 0;
    int error = 0;
    if (ReadSettingsFile(bytes, count, error) != ReadResult::Read || count < 1)
        return {};
    const std::optional<StoredOutput> stored = ReadOutputNameFile();
    if (!stored || stored->port != bytes[0] || stored->port == SessionState::PortNone)
        return {};
    return stored->name;
}

void SaveSettings()
{
    const SessionState& session = Session();
    if (session.SettingsUnread)
        return;
    const std::uint8_t bytes[2] = {session.OutputPort, session.Channel};
    if (!ReplaceFileContents(kSettingsFileName, bytes, sizeof bytes)) {
        ReportUnsaved(errno);
        return;
    }
    if (Output().State() == OutputState::NeverChosen)
        std::remove(kOutputNameFileName);
    else
        WriteOutputNameFile({session.OutputPort, Output().Name()});
}
