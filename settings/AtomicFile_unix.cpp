// The whole-file replacement on POSIX systems: a temporary file renamed over the old one.
#include "settings/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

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

} // namespace

bool ReplaceFileContents(const char* path, const void* data, std::size_t size)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path target = path;
    if (fs::is_symlink(target, error)) {
        target = fs::weakly_canonical(target, error);
        if (error) {
            errno = error.value();
            return false;
        }
    }

    struct stat old
    {
    };
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists) {
        if (!S_ISREG(old.st_mode)) {
            errno = S_ISDIR(old.st_mode) ? EISDIR : EINVAL;
            return false;
        }
        // Replacing by rename needs only the folder to be writable: honour a read-only file.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0)
            return false;
        ::close(probe);
    }

    // The kernel gives a new file 0666 less the umask (or the folder's default ACL); an old
    // file's mode is copied over the temporary one's.
    std::string temp;
    const int fd = CreateTemporary(target.string(), exists ? 0600 : 0666, temp);
    if (fd < 0)
        return false;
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
        errno = failure;
        return false;
    }
    const fs::path folder = target.parent_path();
    SyncFolder(folder.empty() ? std::string(".") : folder.string());
    return true;
}
