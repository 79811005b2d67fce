// "Trelvo.ini" in the working directory: two bytes, the output port and the channel; beside
// it "Trelvo.output", the chosen output's name (settings/OutputNameFile.h).
#pragma once

#include <optional>
#include <string>

// The settings file's name, relative to the working directory.
inline constexpr const char* kSettingsFileName = "Trelvo.ini";

// Reads the port and channel into the session, correcting out-of-range values to 0, then
// finds the chosen output by the name file (ApplyStoredOutput); writes the current values out
// at once when there is no file yet. A file that is there but cannot be read is tried again
// for about a second while the cause can pass (on Windows, another program holding it), not
// for a lasting one (no permission, not a file); if it still cannot be read, the session keeps
// its values and the file is left alone (see SessionState::SettingsUnread). Needs DeviceCount
// set.
void LoadSettings();

// Takes the first \a count (0 to 2) bytes of a settings file into the session's port and
// channel, each read as a signed byte and kept only when in range (port below DeviceCount,
// channel below 16), else 0. A missing byte leaves its field as it was.
void ApplySettingsBytes(const unsigned char* bytes, int count);

struct StoredOutput;

// Takes the chosen output from the name file \a stored, when it belongs with \a storedPort,
// the settings file's first byte (-1 when it had none): the named output wherever it is
// listed now, the one at the stored index among several of that name; when it is not listed,
// the stored index, the output's owner then looking for it (OutputState::Missing); none when
// none was stored. Without such a name file the port stays as the settings file gave it.
// Either way the owner (Output()) takes the choice and its name.
void ApplyStoredOutput(int storedPort, const std::optional<StoredOutput>& stored);

// The stable name of the output that the settings file and the name file choose together;
// empty when none is chosen, the name is not known, or either file is missing or cannot be
// read. Read once, without waiting for a file that is held.
std::string StoredOutputName();

// Writes the session's port and channel as the file's two bytes. The file is replaced whole
// or not at all; when it cannot be written the save is skipped, with one line on standard
// error naming the file and why. Skipped without a word while SessionState::SettingsUnread is
// set. Once it is written, the name file follows with the same port and the chosen output's
// name; while no output was ever chosen (OutputState::NeverChosen) there is no name file.
void SaveSettings();
