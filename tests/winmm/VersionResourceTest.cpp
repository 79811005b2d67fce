// The Windows version resource and icon, read back from the programs that carry them (this
// test, and trelvo.exe where TRELVO_PROGRAM names it), as Explorer's file properties read them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "res/resource.h"

namespace {

std::string OwnPath()
{
    char path[MAX_PATH];
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

// This program's own path comes first, so index 0 names it in the suite below. A second entry
// exists only when TRELVO_PROGRAM is set.
std::vector<std::string> Programs()
{
    std::vector<std::string> programs{OwnPath()};
    if (const char* program = std::getenv("TRELVO_PROGRAM"))
        programs.emplace_back(program);
    return programs;
}

// An empty result stands for both a file without version information and a failed read, so callers
// have one thing to test. A size of 0 ends the check before the second call.
std::vector<char> VersionInfo(const std::string& path)
{
    DWORD ignored = 0;
    std::vector<char> info(GetFileVersionInfoSizeA(path.c_str(), &ignored));
    if (info.empty() ||
        !GetFileVersionInfoA(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()))
        info.clear();
    return info;
}

// The key picks the string table for language 0409 (US English) and code page 04b0 (1200,
// Unicode). The length counts the closing null, so "Trelvo" comes as 7 and 6 characters are kept.
// A missing name gives an empty string.
std::string Value(std::vector<char>& info, const char* name)
{
    char* text = nullptr;
    UINT length = 0;
    const std::string key = std::string("\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length))
        return {};
    return std::string(text, length > 0 ? length - 1 : 0);
}

class VersionResource : public testing::TestWithParam<std::string>
{
};

} // namespace

TEST_P(VersionResource, SaysVersionOneInUsEnglish)
{
    auto info = VersionInfo(GetParam());
    ASSERT_FALSE(info.empty());
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root block is the fixed part; the pointer leads into info, which must outlive it.
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    // The high word is the major number and the low word the minor, so 0x00010000 is 1.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(Value(info, "FileVersion"), "1, 0, 0, 0");
    EXPECT_EQ(Value(info, "ProductVersion"), "1, 0, 0, 0");
    EXPECT_EQ(Value(info, "InternalName"), "Trelvo");

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    EXPECT_EQ(translation[0], 0x0409) << "US English";
}

TEST_P(VersionResource, CarriesTheProgramIcon)
{
    // Mapped as data, the program's resources can be read without running its code.
    const HMODULE module = LoadLibraryExA(
        GetParam().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    const auto icon = static_cast<HICON>(
        LoadImageA(module, MAKEINTRESOURCEA(TRELVO_ICON), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    ASSERT_NE(icon, nullptr);
    ICONINFO details{};
    // GetIconInfo creates both bitmaps for the caller, so they are deleted apart from the icon.
    ASSERT_TRUE(GetIconInfo(icon, &details));
    BITMAP bitmap{};
    GetObjectA(details.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, 32);
    EXPECT_EQ(bitmap.bmHeight, 32);
    DeleteObject(details.hbmColor);
    DeleteObject(details.hbmMask);
    DestroyIcon(icon);
    FreeLibrary(module);
}

INSTANTIATE_TEST_SUITE_P(Programs, VersionResource, testing::ValuesIn(Programs()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.index == 0 ? "ThisTest" : "Trelvo";
                         });
