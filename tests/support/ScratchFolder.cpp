/*
 * Moves a test into a new directory of its own and back out again, and reads and writes whole
 * files as raw bytes. The destructor undoes the constructor's change of directory, which holds for
 * the whole process.
 */
#include "ScratchFolder.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

ScratchFolder::ScratchFolder() : previous_(std::filesystem::current_path())
{
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const auto candidate =
            std::filesystem::temp_directory_path() / ("trelvo-test-" + std::to_string(random()));
        // False means the directory already exists, so the loop draws another number; other errors
        // throw.
        if (std::filesystem::create_directory(candidate))
            path_ = candidate;
    }
    if (path_.empty())
        throw std::runtime_error("cannot make a scratch folder");
    std::filesystem::current_path(path_);
}

ScratchFolder::~ScratchFolder()
{
    std::error_code error;
    // Leaves the folder first, since some systems refuse to remove a current directory. The error
    // code keeps the destructor from throwing.
    std::filesystem::current_path(previous_, error);
    std::filesystem::remove_all(path_, error);
}

bool ReadBytes(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::vector<std::uint8_t> BytesOf(const std::filesystem::path& path)
{
    std::vector<std::uint8_t> bytes;
    ReadBytes(path, bytes);
    return bytes;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}
