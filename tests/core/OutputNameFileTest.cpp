/*
 * Exercises the text file that stores the chosen output by name beside the settings file, first as
 * pure text through FormatOutputName and ParseOutputName, then through whole sessions. A session
 * test builds a SessionFixture, puts files in place, starts, looks at the device opened and the
 * state reported, and mostly goes on to save and compare the files. The files are what one session
 * hands to the next: a start after Restart() without new contents reads what the last save left.
 * The two files are read together, so several tests have them disagree or make one impossible to
 * read or write.
 */
#include "settings/OutputNameFile.h"
#include "SessionFixture.h"
#include "settings/SettingsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

// The cast prints the port as a number; a byte type would go to the stream as a character.
void PrintTo(const StoredOutput& stored, std::ostream* out)
{
    *out << int(stored.port) << " \"" << stored.name << '"';
}

namespace fs = std::filesystem;
using Call = MemoryMidiBackend::Call;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A start that finds the chosen output missing must show exactly this one message: the tests
// compare the whole list, so a second one would fail too.
const MessageRecorder::Message kOpenError{"Error on opening Midi Out port.", MessageIcon::Warning};

Bytes Text(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// The whole text, line end included, so that a cut or doubled line shows in a comparison. Tests
// expect "" where no name file should be left.
std::string NameFile()
{
    const Bytes bytes = BytesOf(kOutputNameFileName);
    return std::string(bytes.begin(), bytes.end());
}

// Starts as the main window does, with \a settings and \a names in the files when given.
void Start(SessionFixture& fixture, const std::optional<Bytes>& settings,
           const std::optional<std::string>& names)
{
    // With nullopt a file already there stays as it is, which the restart tests rely on to read
    // what the session before saved.
    if (settings)
        WriteBytes(kSettingsFileName, *settings);
    if (names)
        WriteBytes(kOutputNameFileName, Text(*names));
    // Comes last, since the start is what reads both files.
    fixture.Start();
}

} // namespace

TEST(OutputNameFile, FormatAndParse)
{
    struct Case
    {
        StoredOutput stored;
        const char* text;
    };
    // Each row must hold in both directions. Port 255 stands for none and has no name; 7 with an
    // empty name is an output whose name is not known, and both are written as the bare number.
    for (const Case& c :
         {Case{{1, "midi-monitor:input"}, "1 midi-monitor:input\n"},
          Case{{0, "Midi Through:Midi Through Port-0"}, "0 Midi Through:Midi Through Port-0\n"},
          Case{{255, ""}, "255\n"}, Case{{7, ""}, "7\n"},
          Case{{254, "Ünïcödé Synth ♪"}, "254 Ünïcödé Synth ♪\n"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatOutputName(c.stored), c.text);
        EXPECT_EQ(ParseOutputName(c.text), c.stored);
    }
    // These two texts are accepted but are not in the form FormatOutputName gives, so only the
    // parse is checked.
    EXPECT_EQ(ParseOutputName("2 Synth\r\n"), (StoredOutput{2, "Synth"})) << "a Windows line end";
    EXPECT_EQ(ParseOutputName("002 Synth\n"), (StoredOutput{2, "Synth"}));
    // A name that one line cannot hold is stored as unknown.
    for (const char* name : {"two\nlines", "tab\there", "bad \xC3\x28 byte"})
        EXPECT_EQ(FormatOutputName({3, name}), "3\n") << name;
    // A name given along with none is dropped, as "255 Synth\n" would be refused when read back.
    EXPECT_EQ(FormatOutputName({255, "ignored"}), "255\n");
}

TEST(OutputNameFile, DamagedTextIsRefused)
{
    // The line end proves that the text is whole, so "1 Synth" without it is refused, as is
    // anything after it. 256 does not fit the port byte. The rows in hex are UTF-8 that is
    // overlong, a surrogate, beyond the last code point or cut short, and last a byte order mark;
    // its literal is split off because the 1 after it would otherwise be read as part of the hex
    // escape.
    for (const char* text :
         {"", "\n", "1 Synth", "1 Synth\nmore\n", "1 Synth\n\n", "256 Synth\n", "1000\n",
          "-1 Synth\n", " 1 Synth\n", "1 \n", "1Synth\n", "255 Synth\n", "x\n", "1 \xC0\xAF\n",
          "1 \xED\xA0\x80\n", "1 \xF4\x90\x80\x80\n", "1 cut \xE2\x99\n", "1 bell\a\n",
          "\xEF\xBB\xBF"
          "1 Synth\n"}) {
        EXPECT_EQ(ParseOutputName(text), std::nullopt) << '"' << text << '"';
    }
    // The length is passed by hand because a plain C string would end at the NUL, and the text
    // would then be refused for its missing line end instead.
    EXPECT_EQ(ParseOutputName(std::string_view("1 nul\0here\n", 11)), std::nullopt);
}

TEST(OutputNameFile, StartFindsTheNamedOutput)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> devices;
        // nullopt writes no file while Bytes{} writes an empty one, and the two starts differ:
        // only the first goes on to save {0xFF, 0}.
        std::optional<Bytes> settings;
        std::optional<std::string> names;
        int port;            // after the start, 255 for none
        int opened;          // the device opened, -1 for none
        bool missing;        // the chosen output is not listed
        Bytes settingsAfter; // after an exit right away
        std::string namesAfter;
    };
    // In the second row both files say place 1, but A is now at 2: device 2 is opened and {2, 4}
    // and "2 A\n" are saved, the channel untouched. With A, X, B, X and "2 X\n", place 2 holds B,
    // so the first X, at 1, is taken. Where the ports of the two files differ, as 0 against "1
    // B\n", the name is ignored and the index decides.
    const Case cases[] = {
        {"listed where it was",
         {"A", "B", "C"},
         Bytes{1, 4},
         "1 B\n",
         1,
         1,
         false,
         {1, 4},
         "1 B\n"},
        {"listed at another index: opened, the new index saved",
         {"B", "C", "A"},
         Bytes{1, 4},
         "1 A\n",
         2,
         2,
         false,
         {2, 4},
         "2 A\n"},
        {"not listed: nothing opened, both files keep the choice",
         {"A", "C"},
         Bytes{1, 4},
         "1 B\n",
         1,
         -1,
         true,
         {1, 4},
         "1 B\n"},
        {"not listed, stored index beyond the list",
         {"A"},
         Bytes{3, 2},
         "3 B\n",
         3,
         -1,
         true,
         {3, 2},
         "3 B\n"},
        {"no devices at all", {}, Bytes{1, 0}, "1 B\n", 1, -1, true, {1, 0}, "1 B\n"},
        {"two of that name, the stored index one of them",
         {"X", "A", "X"},
         Bytes{2, 0},
         "2 X\n",
         2,
         2,
         false,
         {2, 0},
         "2 X\n"},
        {"two of that name, the stored index neither",
         {"A", "X", "B", "X"},
         Bytes{2, 0},
         "2 X\n",
         1,
         1,
         false,
         {1, 0},
         "1 X\n"},
        {"none stays none",
         {"A", "B"},
         Bytes{0xFF, 3},
         "255\n",
         255,
         -1,
         false,
         {0xFF, 3},
         "255\n"},
        {"no name file: the index, as before",
         {"A", "B"},
         Bytes{1, 0},
         std::nullopt,
         1,
         1,
         false,
         {1, 0},
         "1 B\n"},
        {"no name file: stored none is the first output",
         {"A", "B"},
         Bytes{0xFF, 0},
         std::nullopt,
         0,
         0,
         false,
         {0, 0},
         "0 A\n"},
        {"a name file of another port: the index",
         {"A", "B"},
         Bytes{0, 0},
         "1 B\n",
         0,
         0,
         false,
         {0, 0},
         "0 A\n"},
        {"damaged: the index", {"A", "B"}, Bytes{1, 0}, "1 B", 1, 1, false, {1, 0}, "1 B\n"},
        {"damaged into another name: the index",
         {"A", "B"},
         Bytes{0, 0},
         "\x01\x02garbage",
         0,
         0,
         false,
         {0, 0},
         "0 A\n"},
        {"name not known: the index", {"A", "B"}, Bytes{1, 0}, "1\n", 1, 1, false, {1, 0}, "1 B\n"},
        {"empty settings file: nothing read, nothing written",
         {"A", "B"},
         Bytes{},
         "1 B\n",
         255,
         -1,
         false,
         {},
         "1 B\n"},
        {"first start: no name file until a choice",
         {"A", "B"},
         std::nullopt,
         "0 A\n",
         255,
         -1,
         false,
         {0xFF, 0},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionFixture fixture(c.devices);
        Start(fixture, c.settings, c.names);
        EXPECT_EQ(fixture.SavedPort(), c.port);
        EXPECT_EQ(fixture.midi.OpenDevice(), c.opened);
        EXPECT_EQ((fixture.output.State() == OutputState::Missing), c.missing);
        EXPECT_EQ(fixture.messages.Messages(),
                  c.missing ? std::vector{kOpenError} : std::vector<MessageRecorder::Message>{});
        // The start must leave an empty settings file empty. The row ends here without a save, so
        // its name text is not compared.
        if (c.settings && c.settings->empty()) {
            EXPECT_EQ(BytesOf(kSettingsFileName), Bytes{});
            continue;
        }
        // Closing comes before saving, as at an exit, and must not lose the choice: the first row
        // still saves {1, 4} and "1 B\n".
        if (!fixture.output.Outputs().empty())
            fixture.output.Close();
        fixture.settings.Save();
        EXPECT_EQ(BytesOf(kSettingsFileName), c.settingsAfter);
        EXPECT_EQ(NameFile(), c.namesAfter);
    }
}

TEST(OutputNameFile, NamesAreMatchedWithoutTheNumbersAServiceHandsOut)
{
    // ALSA gives a device that comes back a new client number; its stable name stays.
    SessionFixture fixture({"Midi Through:Port-0 14:0", "Synth:in 20:0"});
    // Set before the start, which does the matching. The stored place 0 belongs to the other
    // device, so opening 1 below shows that the stable name decided.
    fixture.midi.SetStableName(0, "Midi Through:Port-0");
    fixture.midi.SetStableName(1, "Synth:in");
    Start(fixture, Bytes{0, 0}, "0 Synth:in\n");
    EXPECT_EQ(fixture.midi.OpenDevice(), 1);
    fixture.settings.Save();
    // What is saved is the stable name, without the 20:0, together with the new place.
    EXPECT_EQ(NameFile(), "1 Synth:in\n");

    // A name that is the full name of a listed device but no stable name matches nothing.
    SessionFixture other({"Synth:in 24:0"});
    other.midi.SetStableName(0, "Synth:in");
    Start(other, Bytes{0, 0}, "0 Synth:in 20:0\n");
    EXPECT_EQ(other.midi.OpenDevice(), -1);
    EXPECT_TRUE((other.output.State() == OutputState::Missing));
}

TEST(OutputNameFile, ChoosingADeviceWhileTheChosenOneIsMissing)
{
    SessionFixture fixture({"A", "C"});
    Start(fixture, Bytes{1, 0}, "1 B\n");
    ASSERT_TRUE((fixture.output.State() == OutputState::Missing));
    // Drops the start's error, so that the check at the end covers only the changes made from here
    // on.
    fixture.messages.Clear();
    // The missing B was stored at place 1 and C is now listed there. Comparing places alone would
    // see no change and open nothing.
    fixture.ChangeTo(1);
    EXPECT_EQ(fixture.midi.OpenDevice(), 1) << "the same index is a new choice";
    EXPECT_FALSE((fixture.output.State() == OutputState::Missing));
    EXPECT_EQ(fixture.output.Name(), "C");
    fixture.ChangeTo(-1);
    EXPECT_EQ(fixture.output.Name(), "");
    fixture.settings.Save();
    EXPECT_EQ(NameFile(), "255\n");
    EXPECT_TRUE(fixture.messages.Messages().empty());
}

TEST(OutputNameFile, OnlyAChosenNoneIsKeptOverARestart)
{
    SessionFixture fixture({"A", "B"});
    // Leaves as an exit does, close then save, and starts a new session on the files just written.
    const auto restart = [&fixture] {
        fixture.output.Close();
        fixture.settings.Save();
        fixture.Restart();
        Start(fixture, std::nullopt, std::nullopt);
    };
    Start(fixture, std::nullopt, std::nullopt);
    // The session saved here never had a choice made in it, so no name file is written and the
    // stored none reads as the first output.
    restart();
    EXPECT_EQ(fixture.midi.OpenDevice(), 0) << "a none never chosen: the first output";
    EXPECT_EQ(NameFile(), "");

    // Now the none is a choice, which the saved files must be able to tell apart from the one
    // before.
    fixture.ChangeTo(-1);
    restart();
    EXPECT_EQ(fixture.midi.OpenDevice(), -1) << "a chosen none stays none";
    EXPECT_EQ(fixture.SavedPort(), kPortNone);
    // This time the none comes from the files and not from ChangeTo, so the session has to
    // remember that it was chosen and save it as such again.
    restart();
    EXPECT_EQ(fixture.SavedPort(), kPortNone) << "and again at the next start";
}

// Past 255 outputs the byte cannot hold the place: the output chosen is the one opened and
// sent to, saved as 254 with its name, and opened again at the next start by the name; the
// output at place 255, the byte's none, opens too.
TEST(OutputNameFile, AnOutputPast255IsOpenedSentToAndFoundAgainByItsName)
{
    std::vector<std::string> devices;
    // Adding 1000 and cutting the first digit pads the number to three digits: 7 gives "1007" and
    // then "rx:p007". No two names are alike, so a name finds one place only.
    for (int i = 0; i < 400; ++i)
        devices.push_back("rx:p" + std::to_string(1000 + i).substr(1));
    struct Case
    {
        int place;
        Bytes settings;
    };
    // Three places give the same settings byte, 254, so only the name can tell them apart at the
    // next start.
    for (const Case& c : {Case{300, {254, 0}}, Case{255, {254, 0}}, Case{254, {254, 0}}}) {
        SCOPED_TRACE(c.place);
        SessionFixture fixture(devices);
        Start(fixture, std::nullopt, std::nullopt);
        fixture.ChangeTo(c.place);
        // Switching the toggle sends a message; the device in the last recorded call shows that
        // sending, too, uses the full place and not the stored byte.
        fixture.toggle.Set(true);
        EXPECT_EQ(fixture.midi.OpenDevice(), c.place);
        EXPECT_EQ(fixture.midi.Calls().back(), (Call{Call::Send, c.place, {0xB0, 0x4A, 0x7F}}));
        fixture.output.Close();
        fixture.settings.Save();
        EXPECT_EQ(BytesOf(kSettingsFileName), c.settings);
        EXPECT_EQ(NameFile(), "254 " + devices[static_cast<std::size_t>(c.place)] + "\n");

        fixture.Restart();
        Start(fixture, std::nullopt, std::nullopt);
        EXPECT_EQ(fixture.midi.OpenDevice(), c.place) << "at the next start";
        EXPECT_TRUE(fixture.messages.Messages().empty());
    }
}

// A name file that cannot be replaced (a folder here; a read-only file in SettingsFileTest):
// the failed write says so, and the none stays none at the next start.
TEST(OutputNameFile, AChosenNoneStaysNoneWhereTheNameFileCannotBeWritten)
{
    SessionFixture fixture({"A", "B"});
    Start(fixture, Bytes{1, 3}, std::nullopt);
    // The folder holds an entry because a plain remove would succeed on an empty one.
    fs::create_directories(fs::path(kOutputNameFileName) / "kept");
    fixture.ChangeTo(-1);
    fixture.settings.Save();
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{0xFF, 3}));
    const auto lines = fixture.problems.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("cannot save the output's name to ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("Trelvo.output: "), std::string::npos) << lines[0];
    // The ending is 32 characters long, counting the semicolon.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 32), "; the next start opens no output");

    fixture.Restart();
    Start(fixture, std::nullopt, std::nullopt);
    // NoneChosen is checked besides the closed device, since a none never chosen would have opened
    // the first output.
    EXPECT_EQ(fixture.output.State(), OutputState::NoneChosen);
    EXPECT_EQ(fixture.midi.OpenDevice(), -1);
    EXPECT_TRUE(fixture.messages.Messages().empty());
}

TEST(OutputNameFile, TheNameFileFollowsOnlyASettingsFileThatWasWritten)
{
    SessionFixture fixture;
    // A folder under the settings file's name makes that write fail.
    fs::create_directory(kSettingsFileName);
    WriteBytes(kOutputNameFileName, Text("1 Synth B\n"));
    fixture.output.Count();
    fixture.ChooseAt(0);
    fixture.settings.Save();
    // Place 0 was chosen, yet the old line stays: a new name beside old settings would leave the
    // two files speaking of different outputs.
    EXPECT_EQ(NameFile(), "1 Synth B\n");
}

TEST(OutputNameFile, AnUnreadableNameFileNeverStopsTheStart)
{
    SessionFixture fixture;
    fs::create_directory(kOutputNameFileName);
    Start(fixture, Bytes{1, 2}, std::nullopt);
    // With no name to go by, the settings file's index 1 is used.
    EXPECT_EQ(fixture.midi.OpenDevice(), 1);
    EXPECT_EQ(fixture.output.Channel(), 2);
    fixture.settings.Save();
    EXPECT_EQ(BytesOf(kSettingsFileName), (Bytes{1, 2}));
    EXPECT_TRUE(fs::is_directory(kOutputNameFileName));

    // The folder is still empty, so a plain remove is enough to make room for a file.
    fs::remove(kOutputNameFileName);
    WriteBytes(kOutputNameFileName, Bytes(5000, 'x'));
    Start(fixture, Bytes{1, 2}, std::nullopt);
    EXPECT_FALSE((fixture.output.State() == OutputState::Missing)) << "an oversized file counts as damaged";
}
