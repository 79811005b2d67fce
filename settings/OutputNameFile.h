// "Trelvo.output" beside "Trelvo.ini": the chosen output's name, so that the output is found
// again at the next start when the MIDI service lists it at another index. One line of UTF-8
// text: the port as "Trelvo.ini" holds it (decimal, 255 for none), then a space and the
// output's name, which is left out when none is chosen or the name was not known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The name file's name, relative to the working directory.
inline constexpr const char* kOutputNameFileName = "Trelvo.output";

// What the name file holds.
struct StoredOutput
{
    // The port written with it into "Trelvo.ini": the file belongs with that one only.
    std::uint8_t port = 255;
    // The output's stable name (MidiPort::stableName); empty when not known.
    std::string name;

    bool operator==(const StoredOutput&) const = default;
};

// The file's text for \a stored. A name that one line cannot hold (a line break or another
// control character in it, or not UTF-8) is left out, as an unknown one.
std::string FormatOutputName(const StoredOutput& stored);

// What \a text says; nullopt when it is damaged: no line feed at its end, more than one line,
// no port from 0 to 255 at its start, a name that is not UTF-8 or holds control characters,
// or a name after port 255.
std::optional<StoredOutput> ParseOutputName(std::string_view text);

// Reads the name file, without waiting on what is not a regular file; nullopt when it is
// missing, cannot be read or is damaged. A file that is there but cannot be read (not a
// regular file, no permission) puts why in \a unreadable.
std::optional<StoredOutput> ReadOutputNameFile(std::string* unreadable = nullptr);

// Replaces the name file whole, or leaves it as it was when it cannot be written, with \a why.
bool WriteOutputNameFile(const StoredOutput& stored, std::string& why);

// Whether the name file is there but cannot be replaced: a folder, or a file without write
// permission. A none saved beside it is kept none at the next start.
bool OutputNameFileStuck();
