/*
 * Replaces a file's contents as a whole: each platform's version writes a temporary file beside
 * the target, flushes and closes it, then renames it over the target. If a step up to the rename
 * fails, the temporary file is deleted, the old contents stay and false comes back. The POSIX
 * version also follows a symbolic link and carries over the old file's mode.
 */
#include "settings/AtomicFile.h"

#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>

bool ReplaceFileContents(const char* path, const void* data, std::size_t size)
{
    // A folder, or a file the user made read-only, is not replaced.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        return false;
    // The same folder keeps the move within one volume; the process id keeps two running processes
    // apart.
    const std::string temp =
        std::string(path) + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    const HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    // A size beyond 32 bits fails here: 4294967301 is cast to 5, and 5 written bytes do not equal
    // size.
    bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
              written == size && FlushFileBuffers(file);
    // CloseHandle stands first so that it runs even after a failed write; the handle shares
    // nothing, so it must be closed before the move.
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileA(temp.c_str());
    return ok;
}

#else
#include <cerrno>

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
        // A write may take only part: after 60 of 100 bytes, the loop goes on at byte 60 with 40
        // left.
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

} // namespace

bool ReplaceFileContents(const char* path, const void* data, std::size_t size)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path target = path;
    // Renaming onto a link would replace the link itself, so the file it points to becomes the
    // target.
    if (fs::is_symlink(target, error)) {
        target = fs::weakly_canonical(target, error);
        if (error)
            return false;
    }

    struct stat old
    {
    };
    const bool exists = ::stat(target.c_str(), &old) == 0;
    mode_t mode;
    if (exists) {
        if (!S_ISREG(old.st_mode))
            return false;
        // Replacing by rename needs only the folder to be writable: honour a read-only file.
        const int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (probe < 0)
            return false;
        ::close(probe);
        mode = old.st_mode & 07777;
    } else {
        // umask can only be read by setting it, hence the second call. A mask of 022 gives 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    std::string temp = target.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file as 0600, so the wanted mode is set explicitly.
    bool ok = WriteAll(fd, data, size) && ::fchmod(fd, mode) == 0;
    if (ok && exists && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        static_cast<void>(::fchown(fd, old.st_uid, old.st_gid));
    // Data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    const fs::path folder = target.parent_path();
    SyncFolder(folder.empty() ? std::string(".") : folder.string());
    return true;
}

#endif
