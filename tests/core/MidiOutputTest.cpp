/*
 * Runs the MIDI output and the switch against a back end held in memory and checks what was
 * opened, closed, sent, saved and shown. SessionFixture joins the parts: output owns the choice of
 * port, toggle the switch state, midi records the calls, and messages and problems keep the boxes
 * and the printed lines. A test counts the devices, chooses one, opens it and then presses the
 * switch. Later calls of Follow let the output notice that its device went away or came back. The
 * tests after these check the name matching by which a chosen output is found again in a changed
 * list.
 */
#include "SessionFixture.h"
#include "midi/PortName.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

using Call = MemoryMidiBackend::Call;

namespace {

// Boxes are compared whole, text and icon, so a change of either one fails the tests that expect
// them.
const MessageRecorder::Message kOpenError{"Error on opening Midi Out port.", MessageIcon::Warning};
const MessageRecorder::Message kAllocated{"Midi Out port already allocated", MessageIcon::Warning};

// The session after a start that chose \a port and opened it.
void StartWith(SessionFixture& fixture, std::uint8_t port)
{
    fixture.output.Count();
    fixture.ChooseAt(port);
    fixture.output.Open();
    // Drops the open made here from the record, so that the calls a test expects begin with its
    // own first step.
    fixture.midi.ClearCalls();
}

} // namespace

TEST(ControlChange, WordAndBytesForLowestAndHighestChannel)
{
    struct Case
    {
        int channel, value;
        // The word holds the three bytes lowest first: 0xB0 plus the channel, then the controller
        // 74 (0x4A), then the value. Channel 15 with 127 gives 0xBF | 0x4A << 8 | 0x7F << 16 =
        // 0x007F4ABF.
        std::uint32_t word;
        MidiMessage bytes;
    };
    for (const Case& c : {Case{0, 127, 0x007F4AB0u, {0xB0, 0x4A, 0x7F}},
                          Case{15, 0, 0x00004ABFu, {0xBF, 0x4A, 0x00}},
                          Case{15, 127, 0x007F4ABFu, {0xBF, 0x4A, 0x7F}}}) {
        SCOPED_TRACE(c.channel);
        EXPECT_EQ(ControlChangeWord(c.channel, 74, c.value), c.word);
        SessionFixture fixture;
        StartWith(fixture, 0);
        fixture.output.SetChannel(c.channel);
        // The value picks the side: 127 is what POST sends and 0 what PRE sends. The row with 0
        // sets the side a new session already has, and still expects a message, so Set sends even
        // when the side stays the same.
        fixture.toggle.Set(c.value != 0);
        EXPECT_EQ(fixture.midi.Sent(), std::vector<MidiMessage>{c.bytes});
    }
}

TEST(MidiOutput, CountsTheServiceDevicesAndNamesThem)
{
    SessionFixture fixture({"One", "Two", "Three"});
    fixture.output.Count();
    // Stops the test here on a wrong count, since reading entry 2 below would otherwise run past
    // the end.
    ASSERT_EQ(fixture.output.Outputs().size(), 3u);
    EXPECT_EQ(fixture.output.Outputs()[2].name, "Three");
}

TEST(MidiOutput, OpenFailuresShowTheirOwnTextThenOneLineAndLeaveNoOutput)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> devices;
        // Opened means that no failure is set up in the back end; that row fails because its
        // output is not listed.
        OpenResult failure;
        const char* missing; // the name of a chosen output that is not listed
        // Only the Busy row expects the "already allocated" box; the other three share the general
        // one, and the printed line tells them apart.
        MessageRecorder::Message message;
        std::string line;
    };
    // The row without devices speaks of "MIDI output 1" for index 0: with no name to show, the
    // line counts from one.
    const std::string retry = "; check that the program or device behind it is running, then "
                              "choose it again in Configure > Midi settings (the same entry "
                              "tries again), or choose another\n";
    for (const Case& c : {
             Case{"no devices at all", {}, OpenResult::Failed, nullptr, kOpenError,
                  "Trelvo: could not open MIDI output 1: no MIDI output is listed; choose an "
                  "output in Configure > Midi settings once yours is listed\n"},
             Case{"device held elsewhere", {"Synth"}, OpenResult::Busy, nullptr, kAllocated,
                  "Trelvo: the MIDI output \"Synth\" is held by another program; close that "
                  "program (or give both programs a port of a loopback driver), then choose "
                  "the output again in Configure > Midi settings\n"},
             Case{"other failure", {"Synth"}, OpenResult::Failed, nullptr, kOpenError,
                  "Trelvo: could not open the MIDI output \"Synth\"" + retry},
             // Another device is listed at the stored index: the line names the one chosen.
             Case{"chosen output not listed", {"Other"}, OpenResult::Opened, "Synth:in",
                  kOpenError,
                  "Trelvo: the MIDI output \"Synth:in\" is not listed; Trelvo opens it as soon "
                  "as it is: start the program or plug in the device that offers it, or "
                  "choose another output in Configure > Midi settings\n"}}) {
        SCOPED_TRACE(c.what);
        SessionFixture fixture(c.devices);
        if (c.failure != OpenResult::Opened)
            fixture.midi.FailOpen(0, c.failure);
        fixture.output.Count();
        fixture.ChooseAt(0);
        // Replaces the choice made just above. The list has "Other" at index 0, so this row shows
        // that a missing output is not swapped for whatever now stands at its place.
        if (c.missing)
            fixture.output.Choose(OutputState::Missing, std::nullopt, c.missing, 0);
        fixture.output.Open();
        const std::string said = fixture.problems.Text();
        EXPECT_EQ(fixture.messages.Messages(), std::vector{c.message});
        // The service's own line on why, if any, comes before the box; the box's line last.
        ASSERT_GE(said.size(), c.line.size());
        // Compares only the end of the text, as earlier lines may differ. The length check before
        // it matters: with a shorter text the unsigned subtraction would wrap and substr would
        // throw.
        EXPECT_EQ(said.substr(said.size() - c.line.size()), c.line);
        EXPECT_FALSE(fixture.output.IsOpen());
        // A press after a failed open must reach no device.
        fixture.toggle.Set(true);
        EXPECT_TRUE(fixture.midi.Sent().empty());
    }
}

TEST(MidiOutput, TheOpenOutputChosenAgainStaysButOneThatFailedOpensAgain)
{
    SessionFixture fixture;
    StartWith(fixture, 0);
    // Port 0 is open already, so choosing it again makes neither a close nor an open; a needless
    // reopening would show up in the calls.
    fixture.ChangeTo(0);
    EXPECT_TRUE(fixture.midi.Calls().empty());
    EXPECT_EQ(fixture.midi.OpenDevice(), 0);

    // The failure set for a device lasts until another result is set, which is why Opened is set
    // for it further down.
    fixture.midi.FailOpen(1, OpenResult::Busy);
    fixture.ChangeTo(1);
    ASSERT_EQ(fixture.messages.Messages(), std::vector{kAllocated});
    EXPECT_EQ(fixture.output.State(), OutputState::Failed);
    fixture.midi.ClearCalls();
    // The other program has let it go: the same choice again opens it.
    fixture.midi.FailOpen(1, OpenResult::Opened);
    // The same index as before, but the state is Failed and not Reachable, so this choice does try
    // again. The record then holds a single Open and no Close, because nothing was open after the
    // failure.
    fixture.ChangeTo(1);
    EXPECT_EQ(fixture.midi.Calls(), (std::vector<Call>{{Call::Open, 1, {}}}));
    EXPECT_EQ(fixture.midi.OpenDevice(), 1);
    EXPECT_EQ(fixture.output.State(), OutputState::Reachable);
    // Still the one box from the failed attempt; the open that worked adds none.
    EXPECT_EQ(fixture.messages.Messages().size(), 1u);
}

TEST(MidiOutput, ChangingPortClosesTheOldOutputBeforeOpeningTheNew)
{
    SessionFixture fixture;
    StartWith(fixture, 0);
    fixture.ChangeTo(1);
    // The order counts as well as the calls: port 0 is closed before port 1 is opened, so the two
    // are never held together.
    EXPECT_EQ(fixture.midi.Calls(), (std::vector<Call>{{Call::Close, 0, {}}, {Call::Open, 1, {}}}));
    EXPECT_EQ(fixture.SavedPort(), 1);
    fixture.toggle.Set(true);
    // The recorded call carries the device, which proves that the press went to port 1 and not to
    // the old one.
    EXPECT_EQ(fixture.midi.Calls().back(), (Call{Call::Send, 1, {0xB0, 0x4A, 0x7F}}));
    EXPECT_TRUE(fixture.messages.Messages().empty());
}

TEST(MidiOutput, ChangingToNoneClosesSilentlyAndSilencesTheSwitch)
{
    SessionFixture fixture;
    StartWith(fixture, 1);
    // Any negative index would not fit the saved byte; -1 stands for no output and is saved as
    // kPortNone.
    fixture.ChangeTo(-1);
    EXPECT_EQ(fixture.SavedPort(), kPortNone);
    EXPECT_EQ(fixture.midi.Calls(), (std::vector<Call>{{Call::Close, 1, {}}}));
    fixture.toggle.Set(true);
    fixture.toggle.Set(false);
    EXPECT_TRUE(fixture.midi.Sent().empty());
    EXPECT_TRUE(fixture.messages.Messages().empty());

    fixture.ChangeTo(0);
    fixture.toggle.Set(true);
    // Just the one message: the two presses made while no output was chosen are not sent late when
    // port 0 opens.
    EXPECT_EQ(fixture.midi.Sent(), (std::vector<MidiMessage>{{0xB0, 0x4A, 0x7F}}));
}

TEST(MidiOutput, CloseIsHarmlessWithNothingOpen)
{
    SessionFixture fixture;
    fixture.output.Close();
    // The close ends in the output itself; the back end is not even asked.
    EXPECT_TRUE(fixture.midi.Calls().empty());
}

TEST(MidiOutput, ACountTakesTheIndexTheOpenOutputIsListedAtNow)
{
    // With 300 entries the open output can stand at 299, further than a saved index can reach.
    std::vector<std::string> many(300, "synth");
    struct Case
    {
        const char* what;
        bool open, reachable;
        std::vector<std::string> next;
        // Where the open output stands in the next list, or -1 if it is not there or none is open.
        int openAt;
        // The index expected in the settings afterwards. StartWith chose 1, so 1 means kept, 2
        // means moved along with the output, and 254 is the highest index that can be saved, used
        // in place of 299.
        int port;
        int count;
    };
    for (const Case& c :
         {Case{"listed at another place now", true, true, {"new", "Synth A", "Synth B"}, 2, 2, 3},
          Case{"listed at the same place", true, true, {"Synth A", "Synth B", "new"}, 1, 1, 3},
          Case{"not in the new list", true, true, {"new"}, -1, 1, 1},
          // The byte cannot hold its place: the name file decides.
          Case{"listed where no index of the file reaches", true, true, many, 299, 254, 300},
          // Gone: where it will be listed is not known; it keeps its index.
          Case{"gone", true, false, {"new", "Synth A", "Synth B"}, 2, 1, 3},
          Case{"none open", false, true, {"new", "Synth A", "Synth B"}, -1, 1, 3}}) {
        SCOPED_TRACE(c.what);
        SessionFixture fixture;
        StartWith(fixture, 1);
        // Without an open output there is nothing to follow, so the index must stay at 1 whatever
        // the new list holds.
        if (!c.open)
            fixture.output.Close();
        // Must be set before the count. In the "gone" row the new list does give place 2, yet the
        // index stays 1 because the output cannot be reached.
        fixture.midi.SetReachable(c.reachable);
        // Prepares the list that the following Count will find; by itself it changes nothing in
        // the output.
        fixture.midi.ListNext(c.next, c.openAt);
        fixture.output.Count();
        EXPECT_EQ(fixture.SavedPort(), c.port);
        EXPECT_EQ(static_cast<int>(fixture.output.Outputs().size()), c.count);
        EXPECT_TRUE(fixture.messages.Messages().empty());
    }
}

// Traced: seen gone, 127 is sent, the three presses are dropped, the return sends the last one
// (0), and the press after it sends 127. Gone unseen, 127 is sent, the return sends it again, and
// the press after it sends 0.
TEST(OutputOwner, PressesWhileGoneAreDroppedAndTheLastIsSentOnceWhenBack)
{
    struct Case
    {
        const char* what;
        bool seenGone; // whether the owner looked while the output was gone
    };
    for (const Case& c : {Case{"seen gone, then back", true},
                          Case{"gone and back between two looks", false}}) {
        SCOPED_TRACE(c.what);
        SessionFixture fixture;
        StartWith(fixture, 0);
        fixture.toggle.Set(true);
        if (c.seenGone) {
            fixture.midi.SetReachable(false);
            fixture.output.Follow();
            EXPECT_EQ(fixture.output.State(), OutputState::Unreachable);
            // Three presses that end on PRE: were they queued, three messages would follow the
            // return instead of one.
            fixture.toggle.Set(false);
            fixture.toggle.Set(true);
            fixture.toggle.Set(false);
            fixture.midi.SetReachable(true);
        } else {
            // The output is reachable at both looks, so the state alone would not show the gap;
            // the message must be sent again all the same, as the device may have lost it.
            fixture.midi.GoAndComeBack();
        }
        fixture.output.Follow();
        // A second look with nothing new must not send the message twice.
        fixture.output.Follow();
        EXPECT_EQ(fixture.output.State(), OutputState::Reachable);
        // Chooses the side opposite to the last press, so that this message differs from the one
        // sent on the return.
        fixture.toggle.Set(c.seenGone);
        const MidiMessage last = c.seenGone ? MidiMessage{0xB0, 0x4A, 0x00}
                                            : MidiMessage{0xB0, 0x4A, 0x7F};
        const MidiMessage next = c.seenGone ? MidiMessage{0xB0, 0x4A, 0x7F}
                                            : MidiMessage{0xB0, 0x4A, 0x00};
        EXPECT_EQ(fixture.midi.Sent(), (std::vector<MidiMessage>{{0xB0, 0x4A, 0x7F}, last, next}));
        EXPECT_TRUE(fixture.messages.Messages().empty());
    }
}

TEST(OutputOwner, AnOutputMissingAtStartIsTakenUpOnceListed)
{
    for (const bool pressed : {false, true}) {
        SCOPED_TRACE(pressed ? "pressed while missing" : "not pressed");
        SessionFixture fixture({"A"});
        fixture.output.Count();
        // The chosen name is not in the list, which holds only "A"; the last argument is the place
        // it was saved at, 1.
        fixture.output.Choose(OutputState::Missing, std::nullopt,
                              "FLUID Synth (4242):Synth input port (4242:0)", 1);
        fixture.output.Open();
        EXPECT_EQ(fixture.messages.Messages(), std::vector{kOpenError});
        if (pressed)
            fixture.toggle.Set(true);
        // A look while the output is still missing leaves the state as it is and shows no second
        // box; the count at the end of the loop checks this.
        fixture.output.Follow();
        EXPECT_EQ(fixture.output.State(), OutputState::Missing);

        // The synth starts, under another process number, at another place.
        fixture.midi.SetDevices({"FLUID Synth (5151):Synth input port (5151:0)", "A"});
        fixture.output.Follow();
        EXPECT_EQ(fixture.output.State(), OutputState::Reachable);
        EXPECT_EQ(fixture.midi.OpenDevice(), 0);
        // The saved index moves from 1 to 0, the place where the synth is listed now, though the
        // number in its name changed from 4242 to 5151.
        EXPECT_EQ(fixture.SavedPort(), 0);
        // Taking up the output sends the switch state only if the switch was pressed while it was
        // missing; otherwise the device hears nothing.
        const std::vector<MidiMessage> resent =
            pressed ? std::vector<MidiMessage>{{0xB0, 0x4A, 0x7F}} : std::vector<MidiMessage>{};
        EXPECT_EQ(fixture.midi.Sent(), resent);
        EXPECT_EQ(fixture.messages.Messages().size(), 1u);
    }
}

TEST(OutputOwner, NamesMatchWithoutProcessNumbersAfterTheExactOnes)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> devices;
        std::string name;
        // preferred is the index that wins among several equal matches, and found is the index
        // expected, -1 for none.
        int preferred, found;
    };
    // An exact name wins first, even over the preferred index. After that, names are compared
    // without numbers in parentheses, or in brackets that follow a space, and with ASCII case and
    // spacing ignored. "S (9):in" fits all three S ports, so preferred 2 is taken; where preferred
    // 0 is "X:a", which does not fit, the first that does is taken, 1.
    const Case cases[] = {
        {"exact", {"A:x", "B:y"}, "B:y", -1, 1},
        {"another process number", {"A:x", "FLUID Synth (9):Synth input port (9:0)"},
         "FLUID Synth (12):Synth input port (12:0)", 0, 1},
        {"an exact match before one without numbers",
         {"Synth (7):in", "Synth (8):in"}, "Synth (8):in", 0, 1},
        {"of two without numbers, the preferred", {"S (1):in", "S (2):in", "S (3):in"},
         "S (9):in", 2, 2},
        {"of two without numbers, else the first", {"X:a", "S (1):in", "S (2):in"}, "S (9):in",
         0, 1},
        {"words in parentheses count", {"Synth (left):in"}, "Synth (right):in", 0, -1},
        {"a2jmidid's client number, after a replug",
         {"a2j:Midi Through [14] (playback): Midi Through Port-0",
          "a2j:USB Keystation [24] (playback): USB Keystation MIDI 1"},
         "a2j:USB Keystation [20] (playback): USB Keystation MIDI 1", 0, 1},
        {"a2jmidid's capture is not its playback",
         {"a2j:USB Keystation [24] (capture): USB Keystation MIDI 1"},
         "a2j:USB Keystation [20] (playback): USB Keystation MIDI 1", 0, -1},
        {"what is not all digits in brackets counts", {"Synth [left]:in", "Synth [3a]:in"},
         "Synth [2a]:in", 0, -1},
        {"a bracket with no space before it counts", {"Pad[3]:in"}, "Pad[4]:in", 0, -1},
        {"another case and spacing", {"A:x", "USB  MIDI Interface"}, "usb midi interface ", 0, 1},
        {"letters beyond ASCII keep their case", {"Ämp"}, "ämp", 0, -1},
        {"no such output", {"A:x"}, "B:x", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionFixture fixture(c.devices);
        fixture.output.Count();
        EXPECT_EQ(FindPort(fixture.output.Outputs(), c.name, c.preferred), c.found);
    }
}

TEST(PortName, A2jmididsPortsOfTheProgramsSequencerClientAreToldByNameAndNumber)
{
    struct Case
    {
        const char* what;
        std::string port;
        // The program's own sequencer number, or -1 while it has none; with -1 no port counts as
        // its own.
        int client;
        bool bridged;
    };
    // The name and the whole number must both fit: [1300] is not 130, and "Trelvon" fails although
    // its number is right. The text before the first colon may vary, but a name without that part
    // is refused, and so is any direction other than capture or playback.
    const Case cases[] = {
        {"its output, bridged as a capture port", "a2j:Trelvo [130] (capture): Midi Out", 130,
         true},
        {"its input, bridged as a playback port", "a2j:Trelvo [130] (playback): Midi In", 130,
         true},
        {"any port of it", "a2j:Trelvo [130] (capture): Feedback Out", 130, true},
        {"a bridge whose JACK client has another name", "a2j-01:Trelvo [130] (capture): Midi Out",
         130, true},
        {"another client of that name", "a2j:Trelvo [131] (capture): Midi Out", 130, false},
        {"a number that begins as its own", "a2j:Trelvo [1300] (capture): Midi Out", 130, false},
        {"another client's name under its number", "a2j:Trelvon [130] (capture): Midi Out", 130,
         false},
        {"before the client has a number", "a2j:Trelvo [130] (capture): Midi Out", -1, false},
        {"no bridge's way", "a2j:Trelvo [130] (output): Midi Out", 130, false},
        {"not bridged", "Trelvo:Midi Out", 130, false},
        {"no client in the name", "Trelvo [130] (capture): Midi Out", 130, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BridgesSequencerClient(c.port, "Trelvo", c.client), c.bridged);
    }
}

TEST(OutputOwner, AChoiceIsOpenedByItsNameWhenTheListChangedMeanwhile)
{
    SessionFixture fixture({"A", "B"});
    StartWith(fixture, 0);
    // A device is plugged in while the dialog shows the old list; B was chosen there.
    fixture.output.Count();
    // A copy, because the next Count replaces the list that it was taken from.
    const MidiPort shown = fixture.output.Outputs()[1];
    // The open output "A" moves from place 0 to place 1, the very place at which "B" was shown.
    fixture.midi.ListNext({"New", "A", "B"}, 1);
    fixture.output.Count();
    // Passes the old place with the name. Going by the place would find "A", which is open
    // already; going by the name finds "B" at 2.
    fixture.output.Change(shown, 1);
    EXPECT_EQ(fixture.midi.OpenDevice(), 2);
    EXPECT_EQ(fixture.SavedPort(), 2);
    EXPECT_EQ(fixture.output.Name(), "B");

    // Gone by the time it is applied: missing, and saved at the place it was chosen at.
    const MidiPort unplugged = fixture.output.Outputs()[0];
    fixture.midi.ListNext({"A", "B"}, 1);
    fixture.output.Count();
    // "New" is no longer listed and its old place 0 now holds "A". The output becomes Missing
    // under its own name rather than opening "A".
    fixture.output.Change(unplugged, 0);
    EXPECT_EQ(fixture.output.State(), OutputState::Missing);
    EXPECT_EQ(fixture.SavedPort(), 0);
    EXPECT_EQ(fixture.output.Name(), "New");
    EXPECT_EQ(fixture.messages.Messages(), std::vector{kOpenError});
}

TEST(SwitchState, AnInputsChangesReachTheWindowsThreadOnceAndNothingIsSentTwice)
{
    SessionFixture fixture;
    StartWith(fixture, 0);
    std::vector<bool> told;
    fixture.toggle.SetListener([&](bool sent) { told.push_back(sent); });
    // The function that a back end calls after an input changed the switch: the side reached, and
    // whether the back end sent a message for it.
    const auto changed = fixture.toggle.Changed();
    const std::shared_ptr<SwitchCore> core = fixture.toggle.Core();
    // No poster is set yet, so the listener must not be called straight from here; in use this
    // call comes from another thread.
    changed(SwitchSide::Post, true);
    EXPECT_TRUE(told.empty()) << "told only through the poster";

    // The window's thread, as a queue that this thread empties.
    std::mutex lock;
    std::vector<std::function<void()>> queued;
    // The poster is called on the input's thread while the queue belongs to this one, hence the
    // lock around the push.
    fixture.toggle.SetPoster([&](std::function<void()> call) {
        std::lock_guard guard(lock);
        queued.push_back(std::move(call));
    });
    // A back end's thread: three flips of the input, the first one's message sent by it.
    std::thread input([&] {
        // From PRE, three flips end on POST. The core changes at once on this thread; changed only
        // tells the window that there is something to hear.
        for (const bool sent : {true, false, false})
            if (const auto side = core->Apply(TriggerAction::Flip))
                changed(*side, sent);
    });
    // After the join no other thread touches the queue, so it can be read below without the lock.
    input.join();
    ASSERT_EQ(queued.size(), 1u) << "changes before the window heard of them are told once";
    // Empties the queue before running the calls, so that one posted meanwhile would not disturb
    // the loop. It also leaves the queue empty for the last check.
    for (auto& call : std::exchange(queued, {}))
        call();
    // One call stands for true, false and false: a message sent by any of the changes is still
    // reported, even when later ones sent none.
    EXPECT_EQ(told, std::vector<bool>{true});
    EXPECT_TRUE(fixture.toggle.IsPost()) << "the label shows the core";
    EXPECT_TRUE(fixture.midi.Sent().empty()) << "the back end sent the input's message itself";

    // A window press flips the state the input left.
    fixture.toggle.Toggle();
    EXPECT_FALSE(fixture.toggle.IsPost());
    EXPECT_EQ(fixture.midi.Sent(), (std::vector<MidiMessage>{{0xB0, 0x4A, 0x00}}));
    // Only the window's press is counted; the input's three flips are not.
    EXPECT_EQ(fixture.midi.SwitchPresses(), 1);
    EXPECT_EQ(told, (std::vector<bool>{true, true}));
    // Without a poster a later change queues nothing, which the last line checks.
    fixture.toggle.SetPoster(nullptr);
    changed(SwitchSide::Pre, false);
    EXPECT_TRUE(queued.empty());
}

TEST(SwitchState, AReturnSendsWhatTheCoreShowsOnlyOnceSomethingWasPressed)
{
    struct Case
    {
        const char* what;
        // What happens between the loss of the output and its return; the message expected
        // afterwards depends on this alone.
        std::function<void(SessionFixture&)> press;
        std::vector<MidiMessage> resent;
    };
    for (const Case& c :
         std::vector<Case>{{"nothing pressed", [](SessionFixture&) {}, {}},
                           {"an input's flip while gone",
                            [](SessionFixture& f) { f.toggle.Core()->Apply(TriggerAction::Flip); },
                            {{0xB0, 0x4A, 0x7F}}},
                           {"a window press, then an input's flip",
                            [](SessionFixture& f) {
                                f.toggle.Set(true);
                                f.toggle.Core()->Apply(TriggerAction::Pre);
                            },
                            {{0xB0, 0x4A, 0x00}}},
                           {"a press of a state that sends nothing",
                            [](SessionFixture& f) {
                                // SwitchMessage takes the controller, the PRE value and the POST
                                // value. PRE has none here, so Set(false) counts as a press but
                                // leaves nothing to send on the return.
                                f.toggle.SetMessage(SwitchMessage{20, std::nullopt, 100});
                                f.toggle.Set(false);
                            },
                            {}}}) {
        SCOPED_TRACE(c.what);
        SessionFixture fixture;
        StartWith(fixture, 0);
        fixture.midi.SetReachable(false);
        fixture.output.Follow();
        c.press(fixture);
        EXPECT_TRUE(fixture.midi.Sent().empty()) << "nothing while the output is gone";
        fixture.midi.SetReachable(true);
        fixture.output.Follow();
        // A second look must add nothing, so each row expects at most one message.
        fixture.output.Follow();
        EXPECT_EQ(fixture.output.State(), OutputState::Reachable);
        EXPECT_EQ(fixture.midi.Sent(), c.resent);
    }
}

TEST(SwitchState, ResyncAndTheMessageGoThroughTheCore)
{
    SessionFixture fixture;
    StartWith(fixture, 0);
    std::vector<bool> told;
    fixture.toggle.SetListener([&](bool sent) { told.push_back(sent); });
    // Sends the value of the side shown, PRE, although nothing was pressed, and also has the back
    // end send its feedback again, once.
    fixture.toggle.Resync();
    EXPECT_EQ(fixture.midi.Sent(), (std::vector<MidiMessage>{{0xB0, 0x4A, 0x00}}))
        << "the label's value, with nothing pressed yet";
    EXPECT_EQ(fixture.midi.FeedbackResends(), 1);

    fixture.output.SetChannel(9);
    // The message holds no channel, so the 9 set just before stays and turns the status byte into
    // 0xB9.
    fixture.toggle.SetMessage(SwitchMessage{20, 5, std::nullopt});
    EXPECT_EQ(fixture.output.Channel(), 9);
    EXPECT_EQ(fixture.toggle.Core()->Message(), (SwitchMessage{20, 5, std::nullopt}));
    // Goes to POST, which has no value, so nothing is sent; the second Toggle returns to PRE and
    // sends 5.
    fixture.toggle.Toggle();
    fixture.toggle.Toggle();
    EXPECT_EQ(fixture.midi.Sent(), (std::vector<MidiMessage>{{0xB0, 0x4A, 0x00}, {0xB9, 20, 5}}))
        << "POST sends nothing now";
    // In order: the resync sent a message, the change to POST did not, and the change to PRE did.
    // The listener is told even when nothing was sent, since the label changes anyway.
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
}
