// The trigger read from an input into the switch: the two modes, notes, channels, the debounce,
// the echo of the feedback, a flood of other messages around the trigger, learning, the
// feedback message and when it goes out, and the trigger's words both ways.
#include "midi/Trigger.h"
#include "midi/MidiStream.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Message = std::array<std::uint8_t, 3>;

// Time is counted in 1000 ticks to the millisecond, so 59.5 becomes 59500 and the half millisecond
// in the debounce cases survives. The cast drops whatever is finer than one tick.
TriggerReader::Time Ms(double ms)
{
    return TriggerReader::Time(static_cast<long long>(ms * 1000));
}

// A switch worked by one input, as the program works it: actions applied to the state it is in,
// and the feedback sent at every change.
class Switch
{
public:
    // Words that do not parse, the empty string among them, reach the reader as an empty optional,
    // which leaves it with no trigger.
    Switch(const char* words, TriggerMode mode) { reader.Set(ParseTriggerWords(words), mode); }

    // The input's \a bytes, come at \a ms.
    void Read(const Bytes& bytes, double ms)
    {
        // One call may hold several messages, and each complete one is applied before the next is
        // parsed, all at the same time. The stream is a member because running status has to
        // outlast a call: the flood below sends messages whose status byte came in an earlier
        // Read.
        stream.Read(bytes.data(), bytes.size(),
                    [&](const ShortMessage& m) { Apply(reader.Take(m, Ms(ms)), ms); });
    }
    // The bytes are copied before anything is applied, so a test may pass a reference into the
    // feedback list even though applying them can make that list grow.
    void Read(const Message& bytes, double ms) { Read(Bytes(bytes.begin(), bytes.end()), ms); }

    // Time passing: whatever is due at \a ms.
    void Wait(double ms) { Apply(reader.Due(Ms(ms)), ms); }

    // A press in the window.
    void Press(double ms) { Apply(TriggerAction::Flip, ms); }

    // The state as a letter: 'P' for POST, 'p' for PRE.
    char Letter() const { return side == SwitchSide::Post ? 'P' : 'p'; }

    MidiStream stream;
    TriggerReader reader;
    SwitchSide side = SwitchSide::Pre;
    int changes = 0;
    int learned = 0;
    std::vector<Message> feedback;

private:
    // Input messages, passing time and presses in the window all end here, so they share one
    // state, one count of changes and one list of feedback. None and Learned leave before the
    // state is touched.
    void Apply(TriggerAction action, double ms)
    {
        SwitchSide next = side;
        switch (action) {
        case TriggerAction::None:
            return;
        case TriggerAction::Learned:
            ++learned;
            return;
        case TriggerAction::Flip:
            // The flip starts from the state the switch is in now, not from one the reader
            // remembers, so a press in the window between two pedal presses is taken into account.
            next = side == SwitchSide::Pre ? SwitchSide::Post : SwitchSide::Pre;
            break;
        case TriggerAction::Pre:
            next = SwitchSide::Pre;
            break;
        case TriggerAction::Post:
            next = SwitchSide::Post;
            break;
        }
        // An action that names the present side is no change: it adds nothing to the count and
        // sends no feedback.
        if (next == side) {
            return;
        }
        side = next;
        ++changes;
        // The side is set first, so the feedback tells the new state. The time goes along because
        // the reader measures from it how long a returning copy may pass as an echo. Nothing is
        // stored when there is no trigger or when it is a program change, which has no feedback.
        if (const std::optional<Message> bytes = reader.Feedback(side, Ms(ms))) {
            feedback.push_back(*bytes);
        }
    }
};

} // namespace

TEST(Trigger, WorksTheSwitchInEitherMode)
{
    struct Event
    {
        double ms;
        Bytes bytes; // none: only the time passes
        char after;  // the state after it: 'P' POST, 'p' PRE
    };
    struct Case
    {
        const char* what;
        const char* trigger;
        TriggerMode mode;
        // The events share one switch, so each expected letter depends on the events before it.
        // Times rise, except in the case where the clock goes back.
        std::vector<Event> events;
    };
    const auto each = TriggerMode::EachPressFlips;
    const auto follows = TriggerMode::FollowsTheValue;
    // In the flipping mode a release also starts the 20 ms hold: the press at 503 fails because of
    // the release at 500, while a press at 30 after a release at 10 counts. In the following mode
    // the hold runs from the last crossing of 64, not from the last message. The bounce crosses
    // last at 6, so PRE is due at 26 and not at 25. The slider crosses at 10 and gives POST at 30,
    // although another value came at 20.
    const Case cases[] = {
        {"follows the value: 64 or more is POST, below 64 PRE",
         "Controller 64 on channel 1",
         follows,
         {{0, {0xB0, 64, 127}, 'P'},
          {100, {0xB0, 64, 100}, 'P'},
          {200, {0xB0, 64, 63}, 'p'},
          {300, {0xB0, 64, 0}, 'p'},
          {400, {0xB0, 64, 64}, 'P'}}},
        {"a note: a note-on flips; a note-on of velocity 0 and a note-off are releases",
         "Note 36 on channel 10",
         each,
         {{0, {0x99, 36, 127}, 'P'},
          {100, {0x99, 36, 0}, 'P'},
          {200, {0x99, 36, 64}, 'p'},
          {300, {0x89, 36, 64}, 'p'},
          {400, {0x99, 36, 1}, 'P'}}},
        {"a note that the value follows",
         "Note 36 on channel 10",
         follows,
         {{0, {0x99, 36, 127}, 'P'},
          {100, {0x99, 36, 0}, 'p'},
          {200, {0x99, 36, 80}, 'P'},
          {300, {0x89, 36, 127}, 'p'}}},
        {"other numbers, kinds and channels do nothing",
         "Controller 64 on channel 1",
         each,
         {{0, {0xB1, 64, 127}, 'p'},
          {100, {0xB0, 65, 127}, 'p'},
          {200, {0x90, 64, 127}, 'p'},
          {300, {0xC0, 64}, 'p'},
          {400, {0xE0, 64, 127, 0xA0, 64, 127, 0xD0, 64}, 'p'},
          {500, {0xB0, 64, 127}, 'P'}}},
        {"any channel",
         "Controller 64 on any channel",
         each,
         {{0, {0xB0, 64, 127}, 'P'},
          {100, {0xB0, 64, 0}, 'P'},
          {200, {0xBF, 64, 127}, 'p'},
          {300, {0xB5, 64, 0}, 'p'},
          {400, {0xB5, 64, 127}, 'P'}}},
        {"a program change flips at each",
         "Program 5 on channel 1",
         each,
         {{0, {0xC0, 5}, 'P'},
          {100, {0xC0, 6}, 'P'},
          {200, {0xC0, 5}, 'p'},
          {300, {0xC1, 5}, 'p'}}},
        {"a program change that the value follows is always a press",
         "Program 5 on channel 1",
         follows,
         {{0, {0xC0, 5}, 'P'}, {100, {0xC0, 5}, 'P'}}},
        {"no trigger: nothing works the switch",
         "",
         each,
         {{0, {0xB0, 64, 127}, 'p'}, {100, {0xC0, 5}, 'p'}, {200, {0x90, 36, 127}, 'p'}}},
        {"a pedal's bounces at press and at release flip once",
         "Controller 64 on channel 1",
         each,
         {{0, {0xB0, 64, 127}, 'P'},
          {2, {0xB0, 64, 0}, 'P'},
          {4, {0xB0, 64, 127}, 'P'},
          {6, {0xB0, 64, 0}, 'P'},
          {9, {0xB0, 64, 127}, 'P'},
          {500, {0xB0, 64, 0}, 'P'},
          {503, {0xB0, 64, 127}, 'P'},
          {505, {0xB0, 64, 0}, 'P'},
          {800, {0xB0, 64, 127}, 'p'}}},
        {"presses 20 ms after the last one count, 19 ms after it do not",
         "Program 5 on channel 1",
         each,
         {{0, {0xC0, 5}, 'P'},
          {19, {0xC0, 5}, 'P'},
          {39, {0xC0, 5}, 'p'},
          {59, {0xC0, 5}, 'P'},
          {59.5, {0xC0, 5}, 'P'}}},
        {"a clock that goes back, as a new server's, holds no press back",
         "Program 5 on channel 1",
         each,
         {{1000, {0xC0, 5}, 'P'}, {5, {0xC0, 5}, 'p'}}},
        {"a press 20 ms after a release counts",
         "Controller 64 on channel 1",
         each,
         {{0, {0xB0, 64, 100}, 'P'}, {10, {0xB0, 64, 0}, 'P'}, {30, {0xB0, 64, 100}, 'p'}}},
        {"following the value, a bounce sets the state it settles on once it is over",
         "Controller 64 on channel 1",
         follows,
         {{0, {0xB0, 64, 127}, 'P'},
          {2, {0xB0, 64, 0}, 'P'},
          {4, {0xB0, 64, 127}, 'P'},
          {6, {0xB0, 64, 0}, 'P'},
          {25, {}, 'P'},
          {26, {}, 'p'},
          {27, {0xB0, 64, 127}, 'P'},
          {100, {}, 'P'}}},
        {"following the value, a bounce that settles on the press that the feedback repeats",
         "Controller 64 on channel 1",
         follows,
         {{0, {0xB0, 64, 127}, 'P'},
          {2, {0xB0, 64, 0}, 'P'},
          {4, {0xB0, 64, 127}, 'P'},
          {30, {}, 'P'}}},
        {"following the value, a slider that crosses 64 while it moves",
         "Controller 64 on channel 1",
         follows,
         {{0, {0xB0, 64, 50}, 'p'},
          {5, {0xB0, 64, 60}, 'p'},
          {10, {0xB0, 64, 70}, 'p'},
          {20, {0xB0, 64, 80}, 'p'},
          {30, {0xB0, 64, 90}, 'P'},
          {35, {}, 'P'}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new switch for each case keeps the debounce, the pending state and the running status
        // of one case out of the next.
        Switch sw(c.trigger, c.mode);
        for (const Event& e : c.events) {
            SCOPED_TRACE(e.ms);
            if (e.bytes.empty()) {
                // Only such a row lets a held-back state come due without a new message, since
                // Read does not ask for it. In the case that settles on the repeated press, the
                // message at 4 equals the feedback sent at 0, yet it must still cancel the release
                // at 2, or the wait until 30 would end in PRE.
                sw.Wait(e.ms);
            } else {
                sw.Read(e.bytes, e.ms);
            }
            EXPECT_EQ(sw.Letter(), e.after);
        }
    }
}

TEST(Trigger, AMomentaryPedalFlipsOncePerPressFromTheStateTheSwitchIsIn)
{
    Switch sw("Controller 64 on channel 1", TriggerMode::EachPressFlips);
    // Presses come at 0, 400, 800, 1200 and 1600, each released 150 ms later, far outside the 20
    // ms hold. Five flips from PRE end in POST, and the releases add neither a change nor
    // feedback.
    for (int press = 0; press < 5; ++press) {
        sw.Read(Bytes{0xB0, 64, 127}, press * 400.0);
        sw.Read(Bytes{0xB0, 64, 0}, press * 400.0 + 150);
    }
    EXPECT_EQ(sw.changes, 5);
    EXPECT_EQ(sw.Letter(), 'P');
    EXPECT_EQ(
        sw.feedback,
        (std::vector<Message>{
            {0xB0, 64, 127}, {0xB0, 64, 0}, {0xB0, 64, 127}, {0xB0, 64, 0}, {0xB0, 64, 127}}));

    // This takes the switch from POST to PRE behind the input's back. A reader that merely
    // alternated its own states would answer the next pedal press with PRE.
    sw.Press(2000);
    EXPECT_EQ(sw.Letter(), 'p');
    sw.Read(Bytes{0xB0, 64, 127}, 2400);
    EXPECT_EQ(sw.Letter(), 'P') << "a press flips from the state the window left";
}

TEST(Trigger, AnEchoOfTheFeedbackDoesNotWorkTheSwitch)
{
    struct Case
    {
        const char* what;
        const char* trigger;
        Bytes press, release;
        // The feedback as it comes back: a bridge may turn a note-off into a note-on of
        // velocity 0.
        Message (*echoOf)(const Message&);
    };
    const auto same = [](const Message& m) { return m; };
    const auto asNoteOn = [](const Message& m) {
        // Setting bit 0x10 turns a note-off status into a note-on and keeps the channel: 0x89, 36,
        // 0 comes back as 0x99, 36, 0. Feedback for POST is a note-on already and passes
        // unchanged.
        return (m[0] & 0xF0) == 0x80 ? Message{static_cast<std::uint8_t>(m[0] | 0x10), m[1], 0} : m;
    };
    const Case cases[] = {
        {"a controller", "Controller 64 on channel 1", {0xB0, 64, 127}, {0xB0, 64, 0}, same},
        {"any channel, whose feedback goes on channel 1",
         "Controller 80 on any channel",
         {0xB3, 80, 127},
         {0xB3, 80, 0},
         same},
        {"a note", "Note 36 on channel 10", {0x99, 36, 100}, {0x89, 36, 0}, same},
        {"a note whose note-off comes back as a note-on",
         "Note 36 on channel 10",
         {0x99, 36, 100},
         {0x99, 36, 0},
         asNoteOn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Switch sw(c.trigger, TriggerMode::EachPressFlips);
        // This plays back the latest feedback, so a change that sent some must come first.
        const auto echo = [&](double ms) { sw.Read(c.echoOf(sw.feedback.back()), ms); };

        sw.Read(c.press, 0);
        echo(1);
        sw.Read(c.release, 200);
        EXPECT_EQ(sw.Letter(), 'P');
        sw.Press(400);
        echo(401);
        sw.Press(600);
        // This echo carries the value 127 and would pass for a press; taken as one, it would flip
        // the switch back to PRE and make a fourth change.
        echo(601);
        EXPECT_EQ(sw.Letter(), 'P');
        EXPECT_EQ(sw.changes, 3);

        // An echo is taken once, and only within its window.
        sw.Press(800);
        // The press at 800 gave PRE, so this one gives POST and its feedback has the value of a
        // press. Only such a message can show below whether it was swallowed or flipped the
        // switch.
        sw.Press(1000);
        echo(1001);
        // The echo at 1001 was swallowed, so the latest feedback is still the one for POST. Its
        // second copy comes 49 ms after the first, past the 20 ms hold, and therefore counts as a
        // press.
        sw.Read(c.echoOf(sw.feedback.back()), 1050);
        EXPECT_EQ(sw.Letter(), 'p') << "a second message equal to the feedback is a press";
        sw.Press(1200);
        // No echo came for the press at 1200, so the reader may still expect one; at 51 ms it is
        // too late, and the message flips POST to PRE.
        sw.Read(c.echoOf(sw.feedback.back()), 1200 + 51);
        EXPECT_EQ(sw.Letter(), 'p') << "a message equal to the feedback after its window";
    }
}

TEST(Trigger, FollowingTheValueGivesAStateOnlyWhenTheInputCrossesToTheOtherSide)
{
    // The reader is used without a switch here, so the expected actions show that it compares a
    // value with the side its input last gave. The first value, 100, gives POST with nothing to
    // compare it with; 110, 127 and 64 stay on that side, and 63 crosses.
    TriggerReader reader;
    reader.Set(Trigger{TriggerKind::Controller, 11, 1}, TriggerMode::FollowsTheValue);
    const std::pair<int, TriggerAction> expression[] = {
        {100, TriggerAction::Post}, {110, TriggerAction::None}, {127, TriggerAction::None},
        {64, TriggerAction::None},  {63, TriggerAction::Pre},   {20, TriggerAction::None},
        {0, TriggerAction::None},   {90, TriggerAction::Post},
    };
    double ms = 0;
    for (const auto& [value, action] : expression) {
        SCOPED_TRACE(value);
        ms += 100;
        EXPECT_EQ(reader.Take({{0xB0, 11, std::uint8_t(value)}, 3}, Ms(ms)), action);
        // Values are 100 ms apart, so each crossing is acted on at once and nothing may be left
        // waiting 50 ms later.
        EXPECT_EQ(reader.Due(Ms(ms + 50)), TriggerAction::None);
    }
}

TEST(Trigger, FollowingTheValueAnEchoOfTheFeedbackUndoesNoClick)
{
    Switch sw("Controller 64 on channel 1", TriggerMode::FollowsTheValue);
    sw.Read(Bytes{0xB0, 64, 127}, 0);
    sw.Read(sw.feedback.back(), 1);
    // The click comes 10 ms after the input's own message, so the hold is still running. If the
    // echo at 1 counted as input, the wait until 30 could settle on POST and undo the click.
    sw.Press(10);
    sw.Wait(30);
    EXPECT_EQ(sw.Letter(), 'p') << "the echo is no state to settle on";
    sw.Press(400);
    sw.Read(sw.feedback.back(), 401);
    sw.Wait(500);
    EXPECT_EQ(sw.Letter(), 'P');
    EXPECT_EQ(sw.changes, 3);
}

TEST(Trigger, FlipsExactlyAsOftenAsTheTriggerCameInAFloodOfOtherMessages)
{
    for (const TriggerMode mode : {TriggerMode::EachPressFlips, TriggerMode::FollowsTheValue}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Switch sw("Controller 64 on channel 1", mode);
        // The seed is fixed, and the standard defines the numbers this generator gives. Taking the
        // remainder, instead of a library distribution whose method may differ, keeps the flood
        // the same everywhere.
        std::mt19937 random(20270102);
        const auto below = [&](int n) { return static_cast<int>(random() % n); };
        std::uint8_t running = 0; // the status that the bytes sent leave running
        // A channel message as a sender with running status writes it, a clock tick inside it
        // now and then.
        const auto channelMessage = [&](Bytes message) {
            // The status may be left out only when it repeats the last one, and then about half of
            // the time, so the parser meets both forms.
            if (message[0] == running && below(2)) {
                message.erase(message.begin());
            }
            // With the status left out, the first byte is data below 0x80 and the running status
            // stands.
            running = message[0] >= 0x80 ? message[0] : running;
            if (below(4) == 0) {
                // The place runs from 1 to the size, so the tick falls after the first byte or
                // anywhere later, up to the very end. A real-time byte must neither break the
                // message nor clear its running status.
                message.insert(message.begin() + 1 + below(static_cast<int>(message.size())), 0xF8);
            }
            return message;
        };
        int presses = 0, triggers = 0;
        bool down = false;
        double nextTrigger = 10;
        // Ten seconds of 10,000 messages a second.
        for (int i = 0; i < 100'000; ++i) {
            const double ms = i * 0.1;
            Bytes bytes;
            if (ms >= nextTrigger) {
                down = !down;
                // Only the way down counts as a press, while the counter of triggers below takes
                // both ways.
                presses += down;
                ++triggers;
                bytes = channelMessage(
                    {0xB0, 64, down ? std::uint8_t(64 + below(64)) : std::uint8_t(below(64))});
                // The gap is 30 to 89 ms, longer than the 20 ms hold, so no trigger is lost to the
                // debounce and the expected counts are exact.
                nextTrigger = ms + 30 + below(60);
            } else {
                // Most of these come close to the trigger: another controller with the same
                // status, which keeps running status going, the same controller on another
                // channel, a note numbered 64, and a pitch bend with 64 in it.
                switch (below(7)) {
                case 0:
                    bytes = channelMessage({0xB0, 1, std::uint8_t(below(128))});
                    break;
                case 1:
                    bytes = channelMessage({0xB1, 64, 127});
                    break;
                case 2:
                    bytes = channelMessage({0x90, 64, std::uint8_t(below(128))});
                    break;
                case 3:
                    bytes = channelMessage({0xE0, std::uint8_t(below(128)), 64});
                    break;
                case 4:
                    bytes = {0xF8};
                    break;
                case 5:
                    bytes = {0xFE};
                    break;
                default:
                    bytes = {0xF0, 0x7E};
                    for (int n = below(40); n > 0; --n) {
                        // Clock ticks may also fall inside system exclusive; the other bytes stay
                        // below 0x80, since a status byte there would end it.
                        bytes.push_back(below(8) ? std::uint8_t(below(128)) : std::uint8_t(0xF8));
                    }
                    bytes.push_back(0xF7);
                    // System exclusive cancels running status, so the next channel message has to
                    // carry its own status byte.
                    running = 0;
                }
            }
            sw.Read(bytes, ms);
            // Time is checked after every message, so a state wrongly left pending would show up
            // as an extra change.
            sw.Wait(ms);
        }
        // Without enough presses the comparison below would prove little. Even with every gap at
        // its longest, ten seconds hold about 110 triggers, half of them presses.
        ASSERT_GT(presses, 50);
        // Presses and releases alternate from PRE, so when the value is followed each trigger
        // crosses to the other side and is a change; otherwise only the presses are.
        EXPECT_EQ(sw.changes, mode == TriggerMode::EachPressFlips ? presses : triggers);
        EXPECT_EQ(sw.Letter(),
                  (mode == TriggerMode::EachPressFlips ? presses % 2 : down) ? 'P' : 'p');
    }
}

TEST(Trigger, LearnsTheFirstControllerNoteOnOrProgramChange)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        const char* learned;
    };
    const Case cases[] = {
        {"a controller, whatever its value",
         {0xF8, 0xB2, 11, 0, 0xB2, 12, 127},
         "Controller 11 on channel 3"},
        {"a note-on, past a note-off and a note-on of velocity 0",
         {0x80, 36, 64, 0x90, 36, 0, 0xFE, 0x99, 38, 100},
         "Note 38 on channel 10"},
        {"a program change, past pitch bend, pressure and system exclusive",
         {0xE0, 0, 64, 0xD0, 16, 0xF0, 0x01, 0xF7, 0xC0, 5},
         "Program 5 on channel 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Switch sw("Controller 64 on channel 1", TriggerMode::EachPressFlips);
        sw.reader.StartLearning();
        // This message is the trigger already set. While learning it must be learned again and not
        // flip the switch.
        sw.Read(Bytes{0xB0, 64, 127}, 0);
        ASSERT_EQ(sw.learned, 1);
        sw.reader.StartLearning();
        // All the bytes come in one call, so learning has to end at the first message that fits.
        // In the first case controller 12 follows controller 11 and must neither replace it nor be
        // learned as well.
        sw.Read(c.bytes, 100);
        EXPECT_EQ(sw.learned, 2);
        EXPECT_FALSE(sw.reader.Learning());
        ASSERT_TRUE(sw.reader.Current());
        EXPECT_EQ(TriggerWords(*sw.reader.Current()), c.learned);
        EXPECT_EQ(sw.changes, 0) << "learning works no switch";
        EXPECT_EQ(sw.reader.Mode(), TriggerMode::EachPressFlips);
    }

    // Learning that is stopped before a message comes leaves the old trigger in place, and its
    // next message works the switch again.
    Switch sw("Controller 64 on channel 1", TriggerMode::EachPressFlips);
    sw.reader.StartLearning();
    sw.reader.StopLearning();
    sw.Read(Bytes{0xB0, 64, 127}, 0);
    EXPECT_EQ(sw.changes, 1);
    EXPECT_EQ(sw.learned, 0);
}

TEST(Trigger, FeedbackIsTheTriggersOwnMessageWith127ForPostAnd0ForPre)
{
    struct Case
    {
        const char* trigger;
        std::optional<Message> post, pre;
    };
    // Channels in the words count from 1, so channel 16 gives the status 0xBF. A trigger on any
    // channel answers on channel 1, and a note's PRE is a note-off, not a note-on of velocity 0.
    const Case cases[] = {
        {"Controller 64 on channel 1", Message{0xB0, 64, 127}, Message{0xB0, 64, 0}},
        {"Controller 0 on channel 16", Message{0xBF, 0, 127}, Message{0xBF, 0, 0}},
        {"Note 36 on channel 10", Message{0x99, 36, 127}, Message{0x89, 36, 0}},
        {"Note 127 on any channel", Message{0x90, 127, 127}, Message{0x80, 127, 0}},
        {"Program 5 on channel 1", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trigger);
        const Trigger trigger = *ParseTriggerWords(c.trigger);
        EXPECT_EQ(FeedbackMessage(trigger, SwitchSide::Post), c.post);
        EXPECT_EQ(FeedbackMessage(trigger, SwitchSide::Pre), c.pre);
    }
    EXPECT_EQ(TriggerReader().Feedback(SwitchSide::Post, Ms(0)), std::nullopt);
}

TEST(FeedbackTiming, SendsAtEveryChangeWhenFirstReachableAndAtEveryReturn)
{
    struct Step
    {
        const char* what;
        SwitchSide side;
        bool reachable;
        unsigned returns;
        bool sent;
    };
    const auto pre = SwitchSide::Pre;
    const auto post = SwitchSide::Post;
    // The steps share one timing object. A change made while the output is away is not sent then,
    // but the return sends the state as it has become. In the last row neither side nor
    // reachability differs from the row before; only the count of returns, 1 to 2, tells that the
    // output was gone in between.
    const Step steps[] = {
        {"not reachable yet", pre, false, 0, false},
        {"a change while it is not", post, false, 0, false},
        {"first reachable", post, true, 0, true},
        {"reachable still", post, true, 0, false},
        {"a change", pre, true, 0, true},
        {"gone", pre, false, 0, false},
        {"a change while gone", post, false, 0, false},
        {"back", post, true, 1, true},
        {"back, with no change", post, true, 1, false},
        {"gone and back between two looks", post, true, 2, true},
    };
    FeedbackTiming timing;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(timing.Due(s.side, s.reachable, s.returns), s.sent);
    }
    timing.Reset();
    // These are the arguments of the last step, which would give false if repeated without the
    // reset.
    EXPECT_TRUE(timing.Due(post, true, 2)) << "a new output hears the state";
}

TEST(TriggerWords, NameATriggerAndAreReadBack)
{
    struct Case
    {
        Trigger trigger;
        const char* words;
    };
    const Case cases[] = {
        {{TriggerKind::Controller, 64, 1}, "Controller 64 on channel 1"},
        {{TriggerKind::Note, 36, 10}, "Note 36 on channel 10"},
        {{TriggerKind::Program, 5, 1}, "Program 5 on channel 1"},
        {{TriggerKind::Controller, 64, kAnyChannel}, "Controller 64 on any channel"},
        {{TriggerKind::Note, 0, 16}, "Note 0 on channel 16"},
        {{TriggerKind::Program, 127, kAnyChannel}, "Program 127 on any channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        // Both directions are checked, so a change to the wording has to be made in the writer and
        // the reader together.
        EXPECT_EQ(TriggerWords(c.trigger), c.words);
        EXPECT_EQ(ParseTriggerWords(c.words), c.trigger);
    }
}

TEST(TriggerWords, TypedWordsAreReadWhateverTheirCaseAndSpacingAndBadOnesAreNot)
{
    EXPECT_EQ(ParseTriggerWords("  controller 64  ON\tAny CHANNEL "),
              (Trigger{TriggerKind::Controller, 64, kAnyChannel}));
    // Leading zeros are accepted and the number is still decimal: 007 is 7 and 09 is 9.
    EXPECT_EQ(ParseTriggerWords("NOTE 007 on channel 09"), (Trigger{TriggerKind::Note, 7, 9}));
    // Numbers end at 127 and channels run from 1 to 16, so 128, 0 and 17 lie just outside. Signs
    // and hexadecimal are refused, and so are words left over after a complete trigger.
    for (const char* bad :
         {"", "Controller", "Controller 64", "Controller 64 on channel",
          "Controller 128 on channel 1", "Controller -1 on channel 1", "Controller +1 on channel 1",
          "Controller 0x40 on channel 1", "Controller 64 on channel 0",
          "Controller 64 on channel 17", "Controller 64 on any", "Controller 64 in channel 1",
          "Controller 64 on channel 1 now", "Pitch 3 on channel 1", "Note 1000 on channel 1",
          "Controller 64 on every channel"}) {
        EXPECT_EQ(ParseTriggerWords(bad), std::nullopt) << bad;
    }
}
