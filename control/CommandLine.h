// The program's command line: a command for the Trelvo already running (`--toggle`, `--pre`,
// `--post`, `--resync`), `--help`, `--version`, or a window, with the toolkit's own options
// passed on to it. Anything else is a mistake that starts no window. Plain C++, shared by
// Linux's launcher and the Windows program.
#pragma once

#include "control/CommandProtocol.h"

#include <optional>
#include <string>

// The usage text that --help prints, and a mistake prints after its line.
extern const char* const kUsage;

// What a command line asks for.
struct CommandLine
{
    enum class Want
    {
        Window,
        Command,
        Help,
        Version,
        Mistake,
    };
    Want want = Want::Window;
    SwitchCommand command = SwitchCommand::Toggle; // for Command
    std::string mistake;                           // for Mistake: what is wrong, in one line
};

// Reads \a argc and \a argv as the program was started with them.
CommandLine ReadCommandLine(int argc, const char* const argv[]);

// Carries out a command line that asks for no window: the command sent and its answer said on
// stderr, the usage or the version printed on stdout, a mistake's line and the usage on
// stderr. The process's exit code: the command's, 0, or 2 for a mistake; nullopt for a window,
// which the caller starts. \a version is the program's version.
std::optional<int> RunCommandLine(int argc, const char* const argv[], const char* version);
