/*
 * Turns the program's arguments into one request and carries out whatever needs no window.
 * ReadCommandLine only classifies, printing and sending nothing; RunCommandLine acts on the
 * result. An argument on its own is tried first as a command, help or version. Otherwise the
 * arguments are walked as toolkit options, and the first that fits nowhere makes the whole line a
 * mistake.
 */
#include "control/CommandLine.h"

#include "control/CommandChannel.h"

#include <cstdio>
#include <string_view>

const char* const kUsage =
    "Usage: trelvo [--toggle | --pre | --post | --resync | --help | --version]\n"
    "Shows the switch's window: one button, PRE or POST; each press flips it and sends\n"
    "MIDI control change 74 by default (127 for POST, 0 for PRE) to the chosen output.\n"
    "\n"
    "  --toggle   flip the switch of the Trelvo running for this user\n"
    "  --pre      set it to PRE\n"
    "  --post     set it to POST\n"
    "  --resync   send its value again to the output and to the feedback output\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Qt's own options for the window (-platform, -display, -session and the like) are\n"
    "passed on to it.\n";

namespace {

// Qt's options that the window takes, and whether each takes a value after it.
struct ToolkitOption
{
    std::string_view name;
    bool takesValue;
};
// Names stand without dashes, as ToolkitOptionOf strips them before comparing. A wrong takesValue
// would make ReadCommandLine skip a real argument or refuse the option's value as an unexpected
// one.
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"qwindowicon", true},
    {"qwindowtitle", true},    {"reverse", false},
    {"session", true},         {"display", true},
    {"geometry", true},        {"style", true},
    {"stylesheet", true},      {"widgetcount", false},
    {"nograb", false},         {"dograb", false},
    {"sync", false},           {"name", true},
    {"title", true},           {"visual", true},
};

// The toolkit's option that \a argument names ("-platform" or "--platform"; "-style=fusion"
// carries its value), or none.
const ToolkitOption* ToolkitOptionOf(std::string_view argument, bool& valueGiven)
{
    if (argument.size() < 2 || argument[0] != '-')
        return nullptr;
    argument.remove_prefix(argument[1] == '-' ? 2 : 1);
    const std::size_t equals = argument.find('=');
    valueGiven = equals != std::string_view::npos;
    const std::string_view name = argument.substr(0, equals);
    // A flag given a value, as in "-sync=1", matches nothing, so the caller reports it as an
    // unknown option.
    for (const ToolkitOption& option : kToolkitOptions)
        if (option.name == name && (option.takesValue || !valueGiven))
            return &option;
    return nullptr;
}

bool IsHelp(std::string_view option)
{
    return option == "--help" || option == "-h";
}

CommandLine Mistake(std::string line)
{
    CommandLine read;
    read.want = CommandLine::Want::Mistake;
    read.mistake = std::move(line);
    return read;
}

} // namespace

CommandLine ReadCommandLine(int argc, const char* const argv[])
{
    CommandLine read;
    // Two counts the program's name, so exactly one argument follows. "--toggle --pre" skips this
    // block and is refused in the loop, at "--toggle", as an option that comes alone.
    if (argc == 2) {
        const std::string_view option = argv[1];
        if (const auto command = CommandFromOption(option)) {
            read.want = CommandLine::Want::Command;
            read.command = *command;
            return read;
        }
        if (IsHelp(option)) {
            read.want = CommandLine::Want::Help;
            return read;
        }
        if (option == "--version") {
            read.want = CommandLine::Want::Version;
            return read;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        bool valueGiven = false;
        if (const ToolkitOption* option = ToolkitOptionOf(argument, valueGiven)) {
            // A separate value is stepped over unread: in "-title --pre" the second word is the
            // title, no command. With "-title" last, the increment reaches argc and the value is
            // missing; "-title=x" leaves i alone.
            if (option->takesValue && !valueGiven && ++i >= argc)
                return Mistake("option '" + std::string(argument) + "' needs a value");
            continue;
        }
        if (CommandFromOption(argument) || IsHelp(argument) || argument == "--version")
            return Mistake("option '" + std::string(argument) + "' comes alone");
        // The emptiness test guards the index; an empty argument falls through to the unexpected
        // ones.
        if (!argument.empty() && argument[0] == '-')
            return Mistake("unknown option '" + std::string(argument) + "'");
        return Mistake("unexpected argument '" + std::string(argument) + "'");
    }
    return read;
}

std::optional<int> RunCommandLine(int argc, const char* const argv[], const char* version)
{
    const CommandLine read = ReadCommandLine(argc, argv);
    switch (read.want) {
    case CommandLine::Want::Window:
        return std::nullopt;
    case CommandLine::Want::Command: {
        std::string said;
        const int code = SendCommand(read.command, said);
        if (!said.empty())
            std::fprintf(stderr, "%s\n", said.c_str());
        return code;
    }
    case CommandLine::Want::Help:
        std::fputs(kUsage, stdout);
        std::fflush(stdout);
        return 0;
    case CommandLine::Want::Version:
        std::printf("Trelvo %s\n", version);
        std::fflush(stdout);
        return 0;
    case CommandLine::Want::Mistake:
        // The line goes in as an argument, not as the format, so a percent sign the user typed
        // prints as it is.
        std::fprintf(stderr, "trelvo: %s\n%s", read.mistake.c_str(), kUsage);
        return 2;
    }
    // Reached only by a value outside the enumeration, which exits as a mistake does.
    return 2;
}
