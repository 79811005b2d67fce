// The whole-file replacement on POSIX systems: a temporary file renamed over the old one.
#include "settings/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes a rename in \a folder durable; a failure only weakens that, so it is not reported.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Creates a file of its own beside \a base, with \a mode less the umask, and names it in \a temp.
int CreateTemporary(const std::string& base, mode_t mode, std::string& temp)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto clock = std::chrono::steady_clock::now().time_since_epoch().count();
        temp = base + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(static_cast<unsigned>(clock) % 1000000u) + ".tmp";
        const int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Whether someone other than this user (or root) may write in \a folder.
bool OthersMayWrite(const struct stat& folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
           (folder.st_uid != ::geteuid() && folder.st_uid != 0);
}

// The folder part of \a path, "." for none.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows the links at \a path to the file they name, as the kernel's protected_symlinks
// would let their owner: a link of another user's only where no one but its folder's owner
// may write. False, with \a why, for a link that may not be followed.
bool FollowLinks(std::string& path, std::string& why)
{
    constexpr int kMostLinks = 40;
    for (int hop = 0; hop < kMostLinks; ++hop) {
        struct stat link
        {
        };
        if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return true;
        const std::string folder = FolderOf(path);
        struct stat parent
        {
        };
        if (link.st_uid != ::geteuid() &&
            (::stat(folder.c_str(), &parent) != 0 || OthersMayWrite(parent))) {
            why = "it is a link of another user's in a folder that others may write";
            return false;
        }
        std::string text(4096, '\0');
        const ssize_t size = ::readlink(path.c_str(), text.data(), text.size());
        if (size < 0 || std::size_t(size) >= text.size()) {
            why = std::strerror(size < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        text.resize(std::size_t(size));
        path = text.front() == '/' ? text : folder + "/" + text;
    }
    why = std::strerror(ELOOP);
    return false;
}

// Whether \a name is a temporary file of a save of \a base: "BASE.PID-N-T.tmp"; \a pid gets
// its process.
bool IsTemporaryOf(const std::string& name, const std::string& base, pid_t& pid)
{
    const std::string prefix = base + ".";
    const std::string suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix))
        return false;
    const std::string middle =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    int dashes = 0;
    for (std::size_t at = 0; at < middle.size(); ++at) {
        if (middle[at] == '-' && at > 0 && at + 1 < middle.size() && middle[at - 1] != '-')
            ++dashes;
        else if (middle[at] < '0' || middle[at] > '9')
            return false;
    }
    if (dashes != 2)
        return false;
    pid = pid_t(std::strtol(middle.c_str(), nullptr, 10));
    return pid > 0;
}

// Removes the temporary files of \a base's saves that a killed save of this user's left in
// its folder: regular files of this user's alone, never through a link, and none of a
// process that still runs.
void RemoveLeftTemporaries(const std::string& target)
{
    const std::string folder = FolderOf(target);
    const std::string base = target.substr(target.rfind('/') + 1);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* listing = ::fdopendir(dirFd);
    if (!listing) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        pid_t pid = 0;
        struct stat status
        {
        };
        if (!IsTemporaryOf(entry->d_name, base, pid) ||
            ::fstatat(dirFd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
            (pid != ::getpid() && (::kill(pid, 0) == 0 || errno != ESRCH)))
            continue;
        ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(listing);
}

} // namespace

bool ReplaceFileContents(const char* path, const void* data, std::size_t size, std::string& why)
{
    why.clear();
    const auto fail = [&why](int error) {
        if (why.empty())
            why = std::strerror(error);
        errno = error;
        return false;
    };
    std::string target = path;
    if (!FollowLinks(target, why))
        return fail(EACCES);

    struct stat old
    {
    };
    const bool exists = ::lstat(target.c_str(), &old) == 0;
    if (exists) {
        if (!S_ISREG(old.st_mode))
            return fail(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
        // Replacing by rename needs only the folder to be writable: honour a read-only file.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (probe < 0)
            return fail(errno);
        ::close(probe);
    }
    RemoveLeftTemporaries(target);

    // The kernel gives a new file 0666 less the umask (or the folder's default ACL); an old
    // file's mode is copied over the temporary one's.
    std::string temp;
    const int fd = CreateTemporary(target, exists ? 0600 : 0666, temp);
    if (fd < 0)
        return fail(errno);
    int failure = 0;
    if (!WriteAll(fd, data, size) || (exists && ::fchmod(fd, old.st_mode & 07777) != 0))
        failure = errno;
    if (!failure && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        static_cast<void>(::fchown(fd, old.st_uid, old.st_gid));
    if (!failure && ::fsync(fd) != 0)
        failure = errno;
    if (::close(fd) != 0 && !failure)
        failure = errno;
    if (!failure && ::rename(temp.c_str(), target.c_str()) != 0)
        failure = errno;
    if (failure) {
        ::unlink(temp.c_str());
        return fail(failure);
    }
    SyncFolder(FolderOf(target));
    return true;
}

std::FILE* OpenFileForReading(const char* path, int& error, std::string& why)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status
    {
    };
    if (fd < 0 || ::fstat(fd, &status) != 0)
        error = errno;
    else if (!S_ISREG(status.st_mode))
        error = EINVAL;
    // Reads from a regular file never wait; the flag goes all the same.
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        error = errno;
    else
        error = 0;
    std::FILE* file = error == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!file && error == 0)
        error = errno;
    if (file)
        return file;
    if (fd >= 0)
        ::close(fd);
    why = error == EINVAL ? "it is not a regular file" : std::strerror(error);
    errno = error;
    return nullptr;
}
