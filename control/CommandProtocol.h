// The commands that `trelvo --toggle`, `--pre`, `--post` and `--resync` send to the running
// Trelvo, and how they travel: one word per line, each answered with one line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class SwitchCommand
{
    Toggle,
    Pre,
    Post,
    // Sends the state the switch shows again, changing nothing.
    Resync,
};

// The word that carries \a command on the channel: "toggle", "pre", "post" or "resync".
const char* CommandWord(SwitchCommand command);

// The command that the program's argument \a option asks for ("--toggle", "--pre",
// "--post", "--resync"), if it is one.
std::optional<SwitchCommand> CommandFromOption(std::string_view option);

// Cuts what arrives on one connection into commands. A line that is not a command word, or
// a line longer than any command, ends what is read from that connection.
class CommandReader
{
public:
    // The longest line that may still become a command.
    static constexpr std::size_t kLongestLine = 32;

    struct Taken
    {
        // The commands of the whole lines that came, in order.
        std::vector<SwitchCommand> commands;
        // A line that is no command came: nothing more is read.
        bool garbage = false;
    };

    // Takes the next \a bytes of the connection.
    Taken Take(std::string_view bytes);

private:
    std::string line_;
    bool ended_ = false;
};

// The whole answer of a listener that serves too many connections to take one more: nothing
// of that connection is carried out.
inline constexpr const char* kBusyAnswer = "busy\n";

// The answer to a command that has been carried out: the state the switch shows now, and,
// while nothing is being sent, why.
std::string CommandAnswer(bool post, std::string_view nothingSentReason);
