// Replacing a small file's contents so that readers only ever see the old or the new bytes,
// and opening one to read without waiting on what is not a file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Writes \a size bytes at \a data as the whole contents of \a path, through a temporary file
// beside it that takes the old one's place only once it is complete on disk. A link is
// followed only as the kernel's protected_symlinks lets its owner follow it: when the link
// is this user's own, or it lies in a folder that no one else may write. The file keeps its
// permissions and owner; a new one gets 0666 less the umask. Temporary files that an earlier
// save of this user's left behind (it was killed) are removed first. Returns false, with
// \a why saying why in words and the old file as it was, when it cannot be written (a link
// of another user's, not a regular file, read-only, unwritable folder, full disk).
bool ReplaceFileContents(const char* path, const void* data, std::size_t size, std::string& why);

// Opens \a path to read, without waiting on it: anything but a regular file (a FIFO, a
// device, a folder) is refused. Null when it cannot be read, with \a error the errno
// (ENOENT when it is missing) and \a why the reason in words.
std::FILE* OpenFileForReading(const char* path, int& error, std::string& why);
