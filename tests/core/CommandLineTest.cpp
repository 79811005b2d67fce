// The command line's conventions: a command, --help and --version alone; the toolkit's own
// options passed on to a window; anything else a mistake that starts no window.
#include "control/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Takes the list by value, so the program name can be put in front without touching the caller's.
// The array handed on has no null pointer after its last entry, unlike the argv of main, so its
// length is known by the count alone.
CommandLine Read(std::vector<const char*> arguments)
{
    // Position 0 belongs to the program's own name: {"--help"} is read as two entries, and the
    // empty list as one.
    arguments.insert(arguments.begin(), "trelvo");
    return ReadCommandLine(static_cast<int>(arguments.size()), arguments.data());
}

} // namespace

TEST(CommandLine, EachLineAsksForWhatItSays)
{
    using Want = CommandLine::Want;
    // A command beside anything else is refused, and the text names the first command met, not the
    // first argument: "-platform offscreen --resync" blames '--resync', while "--toggle --post"
    // blames '--toggle'.
    const struct
    {
        std::vector<const char*> arguments;
        Want want;
        std::string mistake;
    } cases[] = {
        {{}, Want::Window, ""},
        {{"--toggle"}, Want::Command, ""},
        {{"--help"}, Want::Help, ""},
        {{"-h"}, Want::Help, ""},
        {{"--version"}, Want::Version, ""},
        {{"-platform", "offscreen"}, Want::Window, ""},
        {{"--style=fusion", "-session", "1234"}, Want::Window, ""},
        {{"-reverse"}, Want::Window, ""},
        {{"--togle"}, Want::Mistake, "unknown option '--togle'"},
        {{"--bogus"}, Want::Mistake, "unknown option '--bogus'"},
        {{"toggle"}, Want::Mistake, "unexpected argument 'toggle'"},
        {{"--toggle", "--post"}, Want::Mistake, "option '--toggle' comes alone"},
        {{"-platform", "offscreen", "--resync"}, Want::Mistake, "option '--resync' comes alone"},
        {{"-platform", "offscreen", "--help"}, Want::Mistake, "option '--help' comes alone"},
        {{"-platform"}, Want::Mistake, "option '-platform' needs a value"},
        {{"-reverse=yes"}, Want::Mistake, "unknown option '-reverse=yes'"},
    };
    for (const auto& c : cases) {
        const CommandLine read = Read(c.arguments);
        // front() on an empty vector is undefined, so the row without arguments gets a label of
        // its own.
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(read.want, c.want) << shown;
        EXPECT_EQ(read.mistake, c.mistake) << shown;
    }
    // Want::Command is the same for every command, so which one was read needs its own check.
    EXPECT_EQ(Read({"--post"}).command, SwitchCommand::Post);
    EXPECT_EQ(Read({"--pre"}).command, SwitchCommand::Pre);
    EXPECT_EQ(Read({"--resync"}).want, Want::Command);
    EXPECT_EQ(Read({"--resync"}).command, SwitchCommand::Resync);
}
