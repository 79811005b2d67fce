// The program users run as `trelvo`: it carries out `--toggle`, `--pre` and `--post` itself,
// over the command channel, and answers `--help` and `--version`, none of which needs a
// window or loads a toolkit; for the window it runs the window's program in its place, with
// the toolkit's own options passed on.
#include "control/CommandChannel.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kUsage =
    "Usage: trelvo [--toggle | --pre | --post | --help | --version]\n"
    "Shows the switch's window: one button, PRE or POST; each press flips it and sends\n"
    "MIDI control change 74 (127 for POST, 0 for PRE) to the chosen output.\n"
    "\n"
    "  --toggle   flip the switch of the Trelvo running for this user\n"
    "  --pre      set it to PRE\n"
    "  --post     set it to POST\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Qt's own options for the window (-platform, -display, -session and the like) are\n"
    "passed on to it.\n";

// Qt's options that the window takes, and whether each takes a value after it.
struct ToolkitOption
{
    std::string_view name;
    bool takesValue;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"platform", true},  {"platformpluginpath", true}, {"platformtheme", true},
    {"plugin", true},    {"qwindowgeometry", true},    {"qwindowicon", true},
    {"qwindowtitle", true}, {"reverse", false},        {"session", true},
    {"display", true},   {"geometry", true},           {"style", true},
    {"stylesheet", true}, {"widgetcount", false},      {"nograb", false},
    {"dograb", false},   {"sync", false},              {"name", true},
    {"title", true},     {"visual", true},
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
    for (const ToolkitOption& option : kToolkitOptions)
        if (option.name == name && (option.takesValue || !valueGiven))
            return &option;
    return nullptr;
}

int Misused(const std::string& line)
{
    std::fprintf(stderr, "trelvo: %s\n%s", line.c_str(), kUsage);
    return 2;
}

// The folder this program was started from, with its last slash.
std::string OwnFolder()
{
    std::string path(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
        return {};
    path.resize(static_cast<std::size_t>(length));
    return path.substr(0, path.rfind('/') + 1);
}

// Runs the window's program in this process's place: the one beside this program (in the
// build), else the one in the installation's libexec folder relative to this program, else
// the one where it was installed.
int RunWindow(char* argv[])
{
    const std::string folder = OwnFolder();
    std::vector<std::string> places;
    if (!folder.empty()) {
        places.push_back(folder + TRELVO_WINDOW_NAME);
        places.push_back(folder + TRELVO_WINDOW_FROM_BIN "/" TRELVO_WINDOW_NAME);
    }
    places.emplace_back(TRELVO_WINDOW_PROGRAM);
    int why = ENOENT;
    for (const std::string& place : places) {
        ::execv(place.c_str(), argv);
        if (errno != ENOENT)
            why = errno;
    }
    std::fprintf(stderr, "Trelvo: cannot start the window's program %s: %s\n", TRELVO_WINDOW_PROGRAM,
                 std::strerror(why));
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 2) {
        const std::string_view option = argv[1];
        if (const auto command = CommandFromOption(option)) {
            std::string said;
            const int code = SendCommand(*command, said);
            if (!said.empty())
                std::fprintf(stderr, "%s\n", said.c_str());
            return code;
        }
        if (option == "--help" || option == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option == "--version") {
            std::puts("Trelvo " TRELVO_VERSION);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        bool valueGiven = false;
        if (const ToolkitOption* option = ToolkitOptionOf(argument, valueGiven)) {
            if (option->takesValue && !valueGiven && ++i >= argc)
                return Misused("option '" + std::string(argument) + "' needs a value");
            continue;
        }
        if (CommandFromOption(argument) || argument == "--help" || argument == "-h" ||
            argument == "--version")
            return Misused("option '" + std::string(argument) + "' comes alone");
        if (!argument.empty() && argument[0] == '-')
            return Misused("unknown option '" + std::string(argument) + "'");
        return Misused("unexpected argument '" + std::string(argument) + "'");
    }
    return RunWindow(argv);
}
