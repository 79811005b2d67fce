/*
 * Spells the switch's commands, cuts a connection's bytes into them and words the answers. Options
 * and received lines are both matched through CommandWord, so the two spellings cannot drift
 * apart. A reader keeps its unfinished line between calls, so each connection needs its own.
 */
#include "control/CommandProtocol.h"

namespace {

// A command left out here is recognised neither as an option nor on the channel.
constexpr SwitchCommand kCommands[] = {SwitchCommand::Toggle, SwitchCommand::Pre,
                                       SwitchCommand::Post, SwitchCommand::Resync};

} // namespace

const char* CommandWord(SwitchCommand command)
{
    switch (command) {
    case SwitchCommand::Toggle:
        return "toggle";
    case SwitchCommand::Pre:
        return "pre";
    case SwitchCommand::Post:
        return "post";
    case SwitchCommand::Resync:
        return "resync";
    }
    return "";
}

std::optional<SwitchCommand> CommandFromOption(std::string_view option)
{
    for (SwitchCommand command : kCommands)
        if (option.size() > 2 && option.substr(0, 2) == "--" &&
            option.substr(2) == CommandWord(command))
            return command;
    return std::nullopt;
}

// Given "to" and then "ggle\npre\n", the first call returns nothing and the second Toggle and Pre.
CommandReader::Taken CommandReader::Take(std::string_view bytes)
{
    Taken taken;
    while (!ended_ && !bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        // Tested before appending, so line_ stays within 32 bytes even if no newline ever comes.
        if (line_.size() + piece.size() > kLongestLine) {
            ended_ = taken.garbage = true;
            break;
        }
        line_.append(piece);
        if (end == std::string_view::npos)
            break;
        bytes.remove_prefix(end + 1);
        std::string_view word = line_;
        if (!word.empty() && word.back() == '\r')
            word.remove_suffix(1);
        std::optional<SwitchCommand> command;
        for (SwitchCommand known : kCommands)
            if (word == CommandWord(known))
                command = known;
        // word views line_, so this waits until the comparison is done; afterwards only its length
        // is used.
        line_.clear();
        // An empty line, as `echo` makes, is no command and no harm either.
        if (word.empty())
            continue;
        if (!command) {
            // Commands taken earlier in this call are still returned; later calls return an empty
            // Taken with garbage false.
            ended_ = taken.garbage = true;
            break;
        }
        taken.commands.push_back(*command);
    }
    return taken;
}

std::string CommandAnswer(bool post, std::string_view nothingSentReason)
{
    std::string answer = post ? "POST" : "PRE";
    if (!nothingSentReason.empty())
        answer.append(" (nothing sent: ").append(nothingSentReason).append(")");
    return answer + '\n';
}
