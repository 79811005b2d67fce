// Whole messages read from raw bytes: running status, system exclusive, real-time bytes inside
// messages, system common messages, and a source that leaves in the middle of a message.
#include "midi/MidiStream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <vector>

// GoogleTest finds this printer through the argument's own namespace, so it has to stay outside
// the anonymous namespace below. It prints only the first size bytes: a two-byte message shows as
// "C0 05", without the unused third byte.
void PrintTo(const ShortMessage& message, std::ostream* out)
{
    for (int i = 0; i < message.size; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", message.bytes[i]);
        *out << (i ? " " : "") << hex;
    }
}

namespace {

// A byte is 0 to 255, so -1 cannot clash with one; the lists hold int rather than std::uint8_t to
// have room for it.
constexpr int kLeaves = -1; // in a list of bytes: the source leaves here

// The size counts the status byte, so the three overloads give 3, 2 and 1; bytes past the size are
// set to 0.
ShortMessage M(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    return {{status, data1, data2}, 3};
}
ShortMessage M(std::uint8_t status, std::uint8_t data1)
{
    return {{status, data1, 0}, 2};
}
ShortMessage M(std::uint8_t status)
{
    return {{status, 0, 0}, 1};
}

// One stream lives through the whole list, so running status and a half-read message pass from
// byte to byte. The result is in the order in which messages are completed.
std::vector<ShortMessage> ReadAll(const std::vector<int>& bytes)
{
    MidiStream stream;
    std::vector<ShortMessage> read;
    for (const int byte : bytes) {
        ShortMessage message;
        // The marker is tested before the cast, which would turn -1 into 0xFF, itself a real-time
        // status in these tests.
        if (byte == kLeaves) {
            stream.Reset();
        } else if (stream.Read(static_cast<std::uint8_t>(byte), message)) {
            read.push_back(message);
        }
    }
    return read;
}

} // namespace

TEST(MidiStream, ReadsWholeMessagesFromAnyCutOfTheBytes)
{
    struct Case
    {
        const char* what;
        std::vector<int> bytes;
        std::vector<ShortMessage> read;
    };
    // In the first row 0x90 0x24 0x7F completes a message and the status stays in force, so 0x26
    // 0x00 alone makes the next. In the real-time row 0xF8 and 0xFE come out ahead of the 0xB0
    // they interrupt, since that one is complete only at 0x7F.
    const Case cases[] = {
        {"running status",
         {0x90, 0x24, 0x7F, 0x26, 0x00, 0x28, 0x40},
         {M(0x90, 0x24, 0x7F), M(0x90, 0x26, 0x00), M(0x90, 0x28, 0x40)}},
        {"running status of one data byte", {0xC0, 0x05, 0x06}, {M(0xC0, 0x05), M(0xC0, 0x06)}},
        {"real-time bytes inside a message and between its running-status repeats",
         {0xB0, 0xF8, 0x40, 0xFE, 0x7F, 0x40, 0xFF, 0x00},
         {M(0xF8), M(0xFE), M(0xB0, 0x40, 0x7F), M(0xFF), M(0xB0, 0x40, 0x00)}},
        {"system exclusive skipped, real-time bytes inside it passed on",
         {0xF0, 0x7E, 0x40, 0xF8, 0x41, 0x42, 0xF7, 0xB0, 0x40, 0x7F},
         {M(0xF8), M(0xB0, 0x40, 0x7F)}},
        {"system exclusive ended by a status without its end byte",
         {0xF0, 0x01, 0x02, 0x90, 0x24, 0x7F},
         {M(0x90, 0x24, 0x7F)}},
        {"system exclusive ends the running status",
         {0xB0, 0x40, 0x7F, 0xF0, 0x01, 0xF7, 0x40, 0x00},
         {M(0xB0, 0x40, 0x7F)}},
        {"system common messages, which end the running status",
         {0xB0, 0x40, 0x7F, 0xF2, 0x01, 0x02, 0x40, 0x00, 0xF1, 0x10, 0xF3, 0x05, 0xF6, 0x05},
         {M(0xB0, 0x40, 0x7F), M(0xF2, 0x01, 0x02), M(0xF1, 0x10), M(0xF3, 0x05), M(0xF6)}},
        {"undefined statuses and a stray end of exclusive end the running status",
         {0xB0, 0x40, 0x7F, 0xF4, 0x40, 0x00, 0xB1, 0x40, 0x7F, 0xF7, 0x40, 0x00, 0xF5, 0xFD},
         {M(0xB0, 0x40, 0x7F), M(0xB1, 0x40, 0x7F), M(0xFD)}},
        {"data bytes before any status", {0x24, 0x7F, 0x90, 0x24, 0x7F}, {M(0x90, 0x24, 0x7F)}},
        {"a status cuts the message begun", {0xB0, 0x40, 0x90, 0x24, 0x7F}, {M(0x90, 0x24, 0x7F)}},
        {"a source that leaves mid-message: the next one's data is no part of it",
         {0xB0, 0x40, kLeaves, 0x7F, 0x00, 0x90, 0x24, 0x7F},
         {M(0x90, 0x24, 0x7F)}},
        {"a source that leaves after a message: no running status carries over",
         {0xB0, 0x40, 0x7F, kLeaves, 0x40, 0x00},
         {M(0xB0, 0x40, 0x7F)}},
        {"a source that leaves inside system exclusive",
         {0xF0, 0x01, kLeaves, 0x02, 0xF7, 0xC0, 0x05},
         {M(0xC0, 0x05)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadAll(c.bytes), c.read);
    }
}

TEST(MidiStream, SkipsSystemExclusiveOfAnyLength)
{
    std::vector<int> bytes{0xF0};
    // All of these are data bytes, below 0x80: they must yield nothing and leave the message after
    // the end byte whole.
    bytes.insert(bytes.end(), 1'000'000, 0x55);
    bytes.insert(bytes.end(), {0xF7, 0xB0, 0x40, 0x7F});
    EXPECT_EQ(ReadAll(bytes), std::vector<ShortMessage>{M(0xB0, 0x40, 0x7F)});
}

TEST(MidiStream, ReadsABufferAsItsBytesOneByOne)
{
    // The buffer ends with 0x26, the first data byte of a running-status repeat. The 0x00 of the
    // second call has to complete it, so the stream must keep its state between calls.
    const std::uint8_t bytes[] = {0x90, 0x24, 0xF8, 0x7F, 0x26};
    MidiStream stream;
    std::vector<ShortMessage> read;
    stream.Read(bytes, sizeof bytes, [&](const ShortMessage& m) { read.push_back(m); });
    const std::uint8_t rest[] = {0x00};
    stream.Read(rest, sizeof rest, [&](const ShortMessage& m) { read.push_back(m); });
    EXPECT_EQ(read, (std::vector<ShortMessage>{M(0xF8), M(0x90, 0x24, 0x7F), M(0x90, 0x26, 0x00)}));
}
