/*
 * Makes a throwaway user with useradd, runs commands as that user through setpriv and removes the
 * user again in the destructor. The uid stays at -1 until the password file has named the new
 * user, and both Made() and the destructor go by it.
 */
#include "OtherUser.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The exit code of /bin/sh running \a command.
int Shell(const std::string& command)
{
    const int status = std::system(command.c_str());
    // A shell that did not exit by itself, as after a signal, has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

OtherUser::OtherUser()
{
    if (::geteuid() != 0) {
        whyNot_ = "only root can make another user";
        return;
    }
    static int made = 0;
    // The process id keeps test programs that run side by side apart, the counter the users within
    // one.
    name_ = "trelvo-t" + std::to_string(::getpid()) + "-" + std::to_string(made++);
    // useradd takes the password file's lock: other tests' users may hold it for a moment.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int code = Shell("useradd --no-create-home --home-dir /nonexistent --shell "
                               "/bin/sh --user-group " +
                               name_ + " 2>/dev/null");
        if (code == 0)
            break;
        // Codes 1, 4 and 10 are tried again, up to 100 times with 50 ms between, so for about 5
        // seconds; another code ends it at once.
        if (code != 1 && code != 4 && code != 10) {
            whyNot_ = "useradd failed with " + std::to_string(code);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const passwd* entry = ::getpwnam(name_.c_str());
    if (!entry) {
        whyNot_ = "useradd made no " + name_;
        return;
    }
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
}

OtherUser::~OtherUser()
{
    if (!Made())
        return;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int code = Shell("userdel " + name_ + " 2>/dev/null");
        if (code != 1 && code != 10)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int OtherUser::Run(const std::string& command) const
{
    // The command goes between single quotes, so it must hold none itself.
    return Shell("setpriv --reuid=" + std::to_string(uid_) + " --regid=" + std::to_string(gid_) +
                 " --clear-groups -- /bin/sh -c '" + command + "'");
}
