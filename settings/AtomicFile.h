// Replacing a small file's contents so that readers only ever see the old or the new bytes.
#pragma once

#include <cstddef>

// Writes \a size bytes at \a data as the whole contents of \a path, through a temporary file
// beside it that takes the old one's place only once it is complete on disk. A link is
// followed, and the file keeps its permissions and owner; a new one gets 0666 less the umask.
// Returns false, with errno saying why and the old file as it was, when it cannot be written
// (not a regular file, read-only, unwritable folder, full disk).
bool ReplaceFileContents(const char* path, const void* data, std::size_t size);
