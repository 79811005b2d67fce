#include "settings/SettingsFile.h"

#include "app/SessionState.h"
#include "settings/AtomicFile.h"

#include <cstdint>
#include <cstdio>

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

} // namespace

void LoadSettings()
{
#ifdef _WIN32
    // Not shared with other programs while it is read.
    std::FILE* file = _fsopen(kSettingsFileName, "rb", _SH_DENYRW);
#else
    std::FILE* file = std::fopen(kSettingsFileName, "rb");
#endif
    if (!file) {
        SaveSettings();
        return;
    }
    unsigned char bytes[2];
    int count = 0;
    for (int byte; count < 2 && (byte = std::fgetc(file)) != EOF; ++count)
        bytes[count] = static_cast<unsigned char>(byte);
    std::fclose(file);
    ApplySettingsBytes(bytes, count);
}

void ApplySettingsBytes(const unsigned char* bytes, int count)
{
    SessionState& session = Session();
    if (count > 0)
        session.OutputPort = InRangeOrZero(bytes[0], session.DeviceCount);
    if (count > 1)
        session.Channel = InRangeOrZero(bytes[1], 16);
}

void SaveSettings()
{
    const SessionState& session = Session();
    const std::uint8_t bytes[2] = {session.OutputPort, session.Channel};
    ReplaceFileContents(kSettingsFileName, bytes, sizeof bytes);
}
