// A fresh, empty working directory for one test, removed again with everything in it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};

// Reads all of \a path into \a bytes; false when it cannot be opened.
bool ReadBytes(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes);
// All of \a path's bytes; none when it cannot be read.
std::vector<std::uint8_t> BytesOf(const std::filesystem::path& path);
// Makes \a path hold exactly \a bytes.
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
