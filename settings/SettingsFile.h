// "Trelvo.ini" in the working directory: two bytes, the output's place in the list and the
// channel; beside it "Trelvo.output", the chosen output's name (settings/OutputNameFile.h).
// Here alone the output is a byte: these files turn it into a port of the list and back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class OutputOwner;
class Problems;
struct StoredOutput;

// The settings file's name, relative to the working directory.
inline constexpr const char* kSettingsFileName = "Trelvo.ini";

// The first byte's value for "no output chosen".
inline constexpr std::uint8_t kPortNone = 255;

// The settings files of one run, read into the output's owner and written from it.
class Settings
{
public:
    Settings(OutputOwner& output, Problems& problems) : output_(output), problems_(problems) {}

    // Reads the port and channel, correcting out-of-range values to 0, then finds the chosen
    // output by the name file (ApplyStoredOutput) and hands the choice to the owner; writes
    // the current values out at once when there is no file yet. A file that is there but
    // cannot be read is tried again for about a second while the cause can pass (on Windows,
    // another program holding it), not for a lasting one (no permission, not a file); if it
    // still cannot be read, the owner keeps its choice and the file is left alone (Unread).
    // Needs the owner's outputs counted.
    void Load();

    // Writes the owner's output and channel as the file's two bytes (SettingsBytes). The file
    // is replaced whole or not at all; when it cannot be written the save is skipped, with one
    // line to the outlet naming the file and why, at the first such save of the run. Skipped without a word while Unread. Once it
    // is written, the name file follows with the same port and the chosen output's name (one
    // line when it cannot be written); while no output was ever chosen there is no name file.
    void Save();

    // True while Trelvo.ini is there but could not be read: it is then written only after a
    // choice in Midi settings, which clears it, so that the stored choice is never replaced by
    // defaults.
    bool Unread() const { return unread_; }
    void SetUnread(bool unread) { unread_ = unread; }

private:
    OutputOwner& output_;
    Problems& problems_;
    bool unread_ = false;
    // A save has said that Trelvo.ini could not be written.
    bool toldUnsaved_ = false;
};

// Takes the first \a count (0 to 2) bytes of a settings file into \a port and \a channel,
// each read as a signed byte and kept only when in range (port below \a outputs, channel
// below 16), else 0. A missing byte leaves its value as it was.
void ApplySettingsBytes(const unsigned char* bytes, int count, int outputs, std::uint8_t& port,
                        std::uint8_t& channel);

// Hands the owner the chosen output: \a port as ApplySettingsBytes read it, and the name file
// \a stored, when it belongs with \a storedPort, the settings file's first byte (-1 when it
// had none): the named output wherever it is listed now, the one at the stored index among
// several of that name; when it is not listed, the owner looks for it (OutputState::Missing);
// none when none was stored, and when a none was stored beside a name file that could not
// be written. Without such a name file the output at \a port.
void ApplyStoredOutput(OutputOwner& output, std::uint8_t port, int storedPort,
                       const std::optional<StoredOutput>& stored);

// The two bytes that name the owner's choice: the output's place in the list, 255 for none;
// a place the byte cannot hold is 254, and the name file decides.
void SettingsBytes(const OutputOwner& output, std::uint8_t (&bytes)[2]);

// The stable name of the output that the settings file and the name file choose together;
// empty when none is chosen, the name is not known, or either file is missing or cannot be
// read. Read once, without waiting for a file that is held.
std::string StoredOutputName();
