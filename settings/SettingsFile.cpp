#include "settings/SettingsFile.h"

#include "app/SessionState.h"
#include "settings/AtomicFile.h"

#include <cstdint>
#include <cstdio>

namespace {

// A stored byte read as a signed number, kept when it lies in 0 to limit - 1, else 0.
std::uint8_t InRangeOrZero(int byte, int limit)
{
    const int value = static_cast<std::int8_t>(static_cast<std::uint8_t>(byte));
    return static_cast<std::uint8_t>(value < 0 || value >= limit ? 0 : value);
}

} // namespace

void LoadSettings()
{
    SessionState& session = Session();
    std::FILE* file = std::fopen(kSettingsFileName, "rb");
    if (!file) {
        SaveSettings();
        return;
    }
    if (const int byte = std::fgetc(file); byte != EOF)
        session.OutputPort = InRangeOrZero(byte, session.DeviceCount);
    if (const int byte = std::fgetc(file); byte != EOF)
        session.Channel = InRangeOrZero(byte, 16);
    std::fclose(file);
}

void SaveSettings()
{
    const SessionState& session = Session();
    const std::uint8_t bytes[2] = {session.OutputPort, session.Channel};
    ReplaceFileContents(kSettingsFileName, bytes, sizeof bytes);
}
