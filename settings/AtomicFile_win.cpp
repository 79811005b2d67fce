// The whole-file replacement on Windows: a temporary file moved over the old one.
#include "settings/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <share.h>

#include <windows.h>

namespace {

// Sets errno from Windows' last error, as near as the C library's numbers come, and fails.
bool FailWithLastError()
{
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        errno = EACCES;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        errno = ENOSPC;
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        errno = ENOENT;
        break;
    default:
        errno = EIO;
        break;
    }
    return false;
}

// Replaces \a path's contents with \a size bytes at \a data; false with errno set.
bool Replace(const char* path, const void* data, std::size_t size)
{
    // A folder, or a file the user made read-only, is not replaced.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))) {
        errno = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : EACCES;
        return false;
    }
    const std::string temp =
        std::string(path) + "." + std::to_string(GetCurrentProcessId()) + ".tmp";
    const HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return FailWithLastError();
    DWORD written = 0;
    bool ok = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr) &&
              written == size && FlushFileBuffers(file);
    ok = CloseHandle(file) && ok;
    ok = ok && MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (ok)
        return true;
    const DWORD failure = GetLastError();
    DeleteFileA(temp.c_str());
    SetLastError(failure);
    return FailWithLastError();
}

} // namespace

bool ReplaceFileContents(const char* path, const void* data, std::size_t size, std::string& why)
{
    const bool written = Replace(path, data, size);
    why = written ? std::string() : std::strerror(errno);
    return written;
}

std::FILE* OpenFileForReading(const char* path, int& error, std::string& why)
{
    // Unshared while open, so that no other program changes it under the read.
    errno = 0;
    std::FILE* file = _fsopen(path, "rb", _SH_DENYRW);
    error = errno;
    if (!file)
        why = std::strerror(error);
    return file;
}
