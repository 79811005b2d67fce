#include "settings/SettingsFile.h"

#include "midi/OutputOwner.h"
#include "midi/PortName.h"
#include "session/Problems.h"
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
// \a error and \a why tell why it was unreadable.
ReadResult ReadSettingsFile(unsigned char* bytes, int& count, int& error, std::string& why)
{
    std::FILE* file = OpenFileForReading(kSettingsFileName, error, why);
    if (!file)
        return error == ENOENT ? ReadResult::Missing : ReadResult::Unreadable;
    count = 0;
    for (int byte; count < 2 && (byte = std::fgetc(file)) != EOF; ++count)
        bytes[count] = static_cast<unsigned char>(byte);
    const bool failed = std::ferror(file) != 0;
    error = errno;
    std::fclose(file);
    if (failed)
        why = std::strerror(error);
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

// \a name as a full path, for the lines that name a file.
std::string FullPath(const char* name)
{
    std::error_code ignored;
    const std::u8string path = std::filesystem::absolute(name, ignored).u8string();
    return path.empty() ? name : std::string(path.begin(), path.end());
}

} // namespace

void Settings::Load()
{
    // Another program (a virus scanner, a backup or sync tool) may hold the file for a moment.
    constexpr int kAttempts = 20;
    constexpr auto kPause = std::chrono::milliseconds(50);
    unsigned char bytes[2];
    int count = 0;
    int error = 0;
    std::string why;
    ReadResult result = ReadSettingsFile(bytes, count, error, why);
    for (int attempt = 1;
         result == ReadResult::Unreadable && MayPassSoon(error) && attempt < kAttempts; ++attempt) {
        std::this_thread::sleep_for(kPause);
        result = ReadSettingsFile(bytes, count, error, why);
    }
    switch (result) {
    case ReadResult::Read: {
        // A byte the file lacks leaves the choice as it was.
        std::uint8_t current[2];
        SettingsBytes(output_, current);
        std::uint8_t port = current[0];
        std::uint8_t channel = current[1];
        ApplySettingsBytes(bytes, count, static_cast<int>(output_.Outputs().size()), port,
                           channel);
        output_.SetChannel(channel);
        std::string unread;
        const std::optional<StoredOutput> stored = ReadOutputNameFile(&unread);
        if (!unread.empty())
            problems_.Report("cannot read the output's name from " +
                             FullPath(kOutputNameFileName) + ": " + unread +
                             "; the output is found by its place alone");
        ApplyStoredOutput(output_, port, count > 0 ? bytes[0] : -1, stored);
        break;
    }
    case ReadResult::Missing:
        Save();
        break;
    case ReadResult::Unreadable:
        problems_.Report("cannot read the settings from " + FullPath(kSettingsFileName) + ": " +
                         why + "; no output is opened, and the file is left as it is");
        unread_ = true;
        break;
    }
}

void ApplySettingsBytes(const unsigned char* bytes, int count, int outputs, std::uint8_t& port,
                        std::uint8_t& channel)
{
    if (count > 0)
        port = InRangeOrZero(bytes[0], outputs);
    if (count > 1)
        channel = InRangeOrZero(bytes[1], 16);
}

void ApplyStoredOutput(OutputOwner& output, std::uint8_t port, int storedPort,
                       const std::optional<StoredOutput>& stored)
{
    const std::vector<MidiPort>& listed = output.Outputs();
    if (stored && stored->port == storedPort) {
        if (stored->port == kPortNone) {
            output.Choose(OutputState::NoneChosen, std::nullopt, {}, 0);
            return;
        }
        if (!stored->name.empty()) {
            const int found = FindPort(listed, stored->name, stored->port);
            if (found < 0)
                output.Choose(OutputState::Missing, std::nullopt, stored->name, stored->port);
            else
                output.Choose(OutputState::Closed, listed[static_cast<std::size_t>(found)],
                              stored->name, found);
            return;
        }
    }
    // A none saved while the name file could not be written, to keep it none.
    if (storedPort == kPortNone && OutputNameFileStuck()) {
        output.Choose(OutputState::NoneChosen, std::nullopt, {}, 0);
        return;
    }
    if (port == kPortNone) {
        output.Choose(OutputState::NeverChosen, std::nullopt, {}, 0);
    } else if (port < listed.size()) {
        output.Choose(OutputState::Closed, listed[port], listed[port].stableName, port);
    } else {
        output.Choose(OutputState::Closed, std::nullopt, {}, port);
    }
}

void SettingsBytes(const OutputOwner& output, std::uint8_t (&bytes)[2])
{
    const OutputState state = output.State();
    const int place = output.Place();
    if (state == OutputState::NeverChosen || state == OutputState::NoneChosen)
        bytes[0] = kPortNone;
    else
        bytes[0] = static_cast<std::uint8_t>(place < kPortNone ? place : kPortNone - 1);
    bytes[1] = static_cast<std::uint8_t>(output.Channel());
}

std::string StoredOutputName()
{
    unsigned char bytes[2];
    int count = 0;
    int error = 0;
    std::string why;
    if (ReadSettingsFile(bytes, count, error, why) != ReadResult::Read || count < 1)
        return {};
    const std::optional<StoredOutput> stored = ReadOutputNameFile();
    if (!stored || stored->port != bytes[0] || stored->port == kPortNone)
        return {};
    return stored->name;
}

void Settings::Save()
{
    if (unread_)
        return;
    std::uint8_t bytes[2];
    SettingsBytes(output_, bytes);
    std::string why;
    if (!ReplaceFileContents(kSettingsFileName, bytes, sizeof bytes, why)) {
        // Said once a run: the start's save and the exit's fail alike.
        if (!toldUnsaved_)
            problems_.Report("cannot save the settings to " + FullPath(kSettingsFileName) +
                             ": " + why + "; the choice of this run is lost");
        toldUnsaved_ = true;
        return;
    }
    if (output_.State() == OutputState::NeverChosen) {
        if (std::remove(kOutputNameFileName) != 0 && errno != ENOENT)
            problems_.Report("cannot remove " + FullPath(kOutputNameFileName) + ": " +
                             std::strerror(errno) +
                             "; the next start finds the output by its place alone");
        return;
    }
    if (!WriteOutputNameFile({bytes[0], output_.Name()}, why))
        problems_.Report("cannot save the output's name to " + FullPath(kOutputNameFileName) +
                         ": " + why +
                         (bytes[0] == kPortNone
                              ? "; the next start opens no output"
                              : "; the next start finds the output by its place alone"));
}
