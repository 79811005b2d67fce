/*
 * Turns the chosen output's port and name into one line of text and back, and keeps that line in a
 * file. Writing formats the line and replaces the file whole; reading takes in a bounded number of
 * bytes and parses them strictly, giving nothing for a damaged line. Both directions apply the
 * same UTF-8 check, so a name that was written is accepted when read back. A separate probe tells
 * whether an existing file resists being written.
 */
#include "settings/OutputNameFile.h"

#include "settings/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// No output name comes near this: JACK's full port names are at most 320 bytes.
constexpr std::size_t kMaxFileSize = 4096;

// Whether \a text is UTF-8 without control characters, and so fits on one line.
bool IsPrintableUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x20 || lead == 0x7F)
            return false;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length;
        char32_t code;
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below could
        // index past it.
        if (text.size() - i < static_cast<std::size_t>(length))
            return false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 0x2 through 0x82 to 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        // Indexed by sequence length: the smallest code that needs that many bytes. C0 80 decodes
        // to 0, below 0x80, and is refused as overlong; C2 85 gives 0x85, a control character, and
        // is refused too.
        constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kShortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
            (code >= 0x80 && code < 0xA0))
            return false;
        i += static_cast<std::size_t>(length);
    }
    return true;
}

} // namespace

std::string FormatOutputName(const StoredOutput& stored)
{
    std::string text = std::to_string(stored.port);
    // The 8 bytes kept back cover the port's three digits, the space and the line feed, so the
    // line stays within what ReadOutputNameFile accepts.
    if (stored.port != 255 && !stored.name.empty() && IsPrintableUtf8(stored.name) &&
        stored.name.size() < kMaxFileSize - 8)
        text += " " + stored.name;
    return text + "\n";
}

std::optional<StoredOutput> ParseOutputName(std::string_view text)
{
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);

    std::size_t digits = 0;
    int port = 0;
    // Stopping at a fourth digit keeps the port from overflowing, yet lets "1234" be told from a
    // valid "123".
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9')
        port = port * 10 + (text[digits++] - '0');
    if (digits == 0 || digits > 3 || port > 255)
        return std::nullopt;
    StoredOutput stored{static_cast<std::uint8_t>(port), {}};
    text.remove_prefix(digits);
    if (text.empty())
        return stored;
    // A lone space after the port counts as damage, as does a second line, whose line feed fails
    // the character check.
    if (text.size() < 2 || text.front() != ' ' || port == 255 || !IsPrintableUtf8(text.substr(1)))
        return std::nullopt;
    stored.name = std::string(text.substr(1));
    return stored;
}

std::optional<StoredOutput> ReadOutputNameFile(std::string* unreadable)
{
    int error = 0;
    std::string why;
    std::FILE* file = OpenFileForReading(kOutputNameFileName, error, why);
    if (!file) {
        if (unreadable && error != ENOENT)
            *unreadable = why;
        return std::nullopt;
    }
    // The extra byte shows when a file exceeds the limit, so it is refused rather than parsed
    // truncated.
    std::string text(kMaxFileSize + 1, '\0');
    const std::size_t size = std::fread(text.data(), 1, text.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed && unreadable)
        *unreadable = std::strerror(errno);
    if (failed || size > kMaxFileSize)
        return std::nullopt;
    text.resize(size);
    return ParseOutputName(text);
}

bool WriteOutputNameFile(const StoredOutput& stored, std::string& why)
{
    const std::string text = FormatOutputName(stored);
    return ReplaceFileContents(kOutputNameFileName, text.data(), text.size(), why);
}

bool OutputNameFileStuck()
{
    std::error_code error;
    const auto status = std::filesystem::status(kOutputNameFileName, error);
    if (error || !std::filesystem::exists(status))
        return false;
    // Opened for writing without changing it: what the replacement's own check does.
    std::FILE* file = std::fopen(kOutputNameFileName, "r+b");
    if (!file)
        return true;
    std::fclose(file);
    return !std::filesystem::is_regular_file(kOutputNameFileName, error);
}
