// The program users run as `trelvo`: it carries out `--toggle`, `--pre`, `--post` and
// `--resync` itself, over the command channel, and answers `--help` and `--version`, none of
// which needs a window or loads a toolkit; for the window it runs the window's program in its
// place, with the toolkit's own options passed on.
#include "control/CommandLine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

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
    std::fprintf(stderr, "Trelvo: cannot start the window's program %s: %s\n",
                 TRELVO_WINDOW_PROGRAM, std::strerror(why));
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    if (const auto code = RunCommandLine(argc, argv, TRELVO_VERSION))
        return *code;
    return RunWindow(argv);
}
