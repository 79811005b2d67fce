/*
 * Decides which incoming channel messages work the switch, and builds the messages that show its
 * state on the controller. Classify reduces a message to a Hit, from which Take drops echoes,
 * learns a trigger or applies the debounce; a change that Take holds back in FollowsTheValue comes
 * out later through Due. Feedback gets its bytes from FeedbackMessage and records them through
 * Sent, which has to happen before their echo is read. The remaining functions turn a trigger into
 * words and back.
 */
#include "midi/Trigger.h"

#include <cctype>
#include <charconv>
#include <vector>

namespace {

// A channel message of a trigger's kind, as read.
struct Hit
{
    Trigger trigger; // its kind, number and channel (1 to 16)
    bool press;
    // The message as its echo is compared: any note-off as a note-on of velocity 0.
    std::array<std::uint8_t, 3> key;
};

// Gives nullopt for any status other than the four below, so such messages neither work the switch
// nor end learning.
std::optional<Hit> Classify(const ShortMessage& message)
{
    const std::uint8_t status = message.Status();
    const auto channel = static_cast<std::uint8_t>((status & 0x0F) + 1);
    const std::uint8_t number = message.bytes[1];
    const std::uint8_t value = message.bytes[2];
    switch (status & 0xF0) {
    case 0xB0:
        return Hit{{TriggerKind::Controller, number, channel}, value >= 64, message.bytes};
    case 0x90:
    case 0x80: {
        // A note-on of velocity 0 is a release. Its key and that of a note-off come out the same:
        // 80 24 40 and 90 24 00 both give 90 24 00, so an echo is recognised in either form.
        const bool press = (status & 0xF0) == 0x90 && value > 0;
        const auto on = static_cast<std::uint8_t>(0x90 | (status & 0x0F));
        return Hit{{TriggerKind::Note, number, channel},
                   press,
                   {on, number, press ? value : std::uint8_t{0}}};
    }
    case 0xC0:
        // The third byte is set to 0 because a program change has one data byte, and a leftover
        // there would spoil the comparison of keys.
        return Hit{{TriggerKind::Program, number, channel}, true, {status, number, 0}};
    default:
        return std::nullopt;
    }
}

bool Matches(const Trigger& trigger, const Trigger& read)
{
    return trigger.kind == read.kind && trigger.number == read.number &&
           (trigger.channel == kAnyChannel || trigger.channel == read.channel);
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower;
}

std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char c : Lower(text)) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) {
                words.push_back(std::move(word));
                // A moved-from string has no specified content, so it is cleared before the next
                // word is gathered.
                word.clear();
            }
        } else {
            word += c;
        }
    }
    if (!word.empty()) {
        words.push_back(std::move(word));
    }
    return words;
}

// The number that \a word is, digits alone, from \a low to \a high.
std::optional<std::uint8_t> Number(const std::string& word, int low, int high)
{
    int number = 0;
    const char* end = word.data() + word.size();
    // The digit test turns away a minus sign, which from_chars would accept, and three digits at
    // most cannot overflow an int. The end pointer catches trailing characters: "64" passes, "6x"
    // does not.
    if (word.empty() || word.size() > 3 || !std::isdigit(static_cast<unsigned char>(word[0])) ||
        std::from_chars(word.data(), end, number).ptr != end || number < low || number > high) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(number);
}

} // namespace

std::string TriggerWords(const Trigger& trigger)
{
    // Indexed by the value of TriggerKind, so the order here must follow the enum's.
    static constexpr const char* kKinds[] = {"Controller", "Note", "Program"};
    std::string words = kKinds[static_cast<int>(trigger.kind)];
    words += ' ' + std::to_string(trigger.number) + " on ";
    words += trigger.channel == kAnyChannel ? std::string("any channel")
                                            : "channel " + std::to_string(trigger.channel);
    return words;
}

std::optional<Trigger> ParseTriggerWords(std::string_view text)
{
    const std::vector<std::string> words = Words(text);
    // Both forms have five words, since "any channel" and "channel 1" are two each.
    if (words.size() != 5 || words[2] != "on") {
        return std::nullopt;
    }
    Trigger trigger;
    if (words[0] == "controller") {
        trigger.kind = TriggerKind::Controller;
    } else if (words[0] == "note") {
        trigger.kind = TriggerKind::Note;
    } else if (words[0] == "program") {
        trigger.kind = TriggerKind::Program;
    } else {
        return std::nullopt;
    }
    const std::optional<std::uint8_t> number = Number(words[1], 0, 127);
    if (!number) {
        return std::nullopt;
    }
    trigger.number = *number;
    // The word "channel" comes last in one form and first in the other. The lower bound of 1
    // matters: "channel 0" would otherwise turn into kAnyChannel.
    if (words[3] == "any" && words[4] == "channel") {
        trigger.channel = kAnyChannel;
    } else if (const std::optional<std::uint8_t> channel = Number(words[4], 1, 16);
               words[3] == "channel" && channel) {
        trigger.channel = *channel;
    } else {
        return std::nullopt;
    }
    return trigger;
}

std::optional<std::array<std::uint8_t, 3>> FeedbackMessage(const Trigger& trigger, SwitchSide side)
{
    const bool post = side == SwitchSide::Post;
    // Triggers count channels from 1, the status byte from 0.
    const int channel = trigger.channel == kAnyChannel ? 0 : trigger.channel - 1;
    int status = 0;
    switch (trigger.kind) {
    case TriggerKind::Controller:
        status = 0xB0;
        break;
    case TriggerKind::Note:
        status = post ? 0x90 : 0x80;
        break;
    case TriggerKind::Program:
        return std::nullopt;
    }
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(status | channel), trigger.number,
                                       post ? std::uint8_t{127} : std::uint8_t{0}};
}

bool FeedbackTiming::Due(SwitchSide side, bool reachable, unsigned returns) noexcept
{
    // Returns before anything is recorded, so the feedback stays due until the output can be
    // reached.
    if (!reachable) {
        return false;
    }
    // A new return count makes the same side due again. After Reset sent_ is empty and equals no
    // side, so the old returns_ does not matter.
    if (sent_ == side && returns == returns_) {
        return false;
    }
    sent_ = side;
    returns_ = returns;
    return true;
}

// eventAt_ keeps its old time, which does no harm: with lastPress_ empty, Take counts the next
// trigger message as quiet.
void TriggerReader::Set(std::optional<Trigger> trigger, TriggerMode mode) noexcept
{
    trigger_ = trigger;
    mode_ = mode;
    learning_ = false;
    lastPress_.reset();
    actedPress_.reset();
    pending_ = false;
    echoes_ = {};
}

TriggerAction TriggerReader::Take(const ShortMessage& message, Time at) noexcept
{
    const std::optional<Hit> hit = Classify(message);
    // Echoes are dropped ahead of learning, so in this mode the program's own feedback is not
    // learned as the trigger.
    if (!hit || (mode_ == TriggerMode::EachPressFlips && TakeEcho(hit->key, at))) {
        return TriggerAction::None;
    }
    if (learning_) {
        // Letting go of a note held when learning began must not choose it. A controller is
        // learned at whatever value it has.
        if (hit->trigger.kind == TriggerKind::Note && !hit->press) {
            return TriggerAction::None;
        }
        // Set also ends learning and clears the press state, so the learned message itself does
        // not work the switch.
        Set(hit->trigger, mode_);
        return TriggerAction::Learned;
    }
    if (!trigger_ || !Matches(*trigger_, hit->trigger)) {
        return TriggerAction::None;
    }
    const bool change = !lastPress_ || *lastPress_ != hit->press;
    // Must be worked out before eventAt_ moves to this message, or nothing after the first would
    // count as quiet.
    const bool quiet = !lastPress_ || Quiet(at);
    lastPress_ = hit->press;
    if (mode_ == TriggerMode::EachPressFlips) {
        // Presses restart the debounce even when ignored; repeated releases do not. A press at 0
        // ms flips, one at 12 ms is a bounce, and the next flips from 32 ms on.
        if (hit->press || change) {
            eventAt_ = at;
        }
        return hit->press && quiet ? TriggerAction::Flip : TriggerAction::None;
    }
    // Only a change of side restarts the debounce here, so a steady stream of values on one side
    // cannot hold it open.
    if (change) {
        eventAt_ = at;
    }
    // An empty actedPress_ differs from both states, so the first message is acted on. After POST
    // at 0 ms, a release at 5 ms is left pending for Due at 25 ms; a press at 8 ms would cancel
    // it.
    pending_ = actedPress_ != hit->press;
    if (!quiet || !pending_) {
        return TriggerAction::None;
    }
    pending_ = false;
    actedPress_ = hit->press;
    return hit->press ? TriggerAction::Post : TriggerAction::Pre;
}

TriggerAction TriggerReader::Due(Time now) noexcept
{
    if (!pending_ || !Quiet(now)) {
        return TriggerAction::None;
    }
    pending_ = false;
    // lastPress_ holds a value whenever pending_ is true: Take sets it first, and Set clears both.
    actedPress_ = *lastPress_;
    return *lastPress_ ? TriggerAction::Post : TriggerAction::Pre;
}

std::optional<std::array<std::uint8_t, 3>> TriggerReader::Feedback(SwitchSide side,
                                                                   Time at) noexcept
{
    if (!trigger_) {
        return std::nullopt;
    }
    const std::optional<std::array<std::uint8_t, 3>> bytes = FeedbackMessage(*trigger_, side);
    if (bytes) {
        Sent(*bytes, at);
    }
    return bytes;
}

void TriggerReader::Sent(const std::array<std::uint8_t, 3>& bytes, Time at) noexcept
{
    // Goes through the same Classify as the input, so that both keys have one form.
    const std::optional<Hit> hit = Classify({bytes, 3});
    if (!hit) {
        return;
    }
    // A ring of four: a fifth message overwrites the oldest, whether or not its echo has come.
    echoes_[nextEcho_] = {hit->key, at, true};
    nextEcho_ = (nextEcho_ + 1) % echoes_.size();
}

// Whether \a at is past the debounce of the last press or change; a clock that went back is
// another clock, and counts as past it.
bool TriggerReader::Quiet(Time at) const noexcept
{
    return at < eventAt_ || at - eventAt_ >= kDebounce;
}

// Whether \a key read at \a at is the echo of a message sent, which it then uses up.
bool TriggerReader::TakeEcho(const std::array<std::uint8_t, 3>& key, Time at) noexcept
{
    for (Echo& echo : echoes_) {
        const Time since = at - echo.at;
        // The window reaches both ways, as an echo may carry a time slightly before the one
        // recorded for sending. Using up one entry per match means that a real press equal to the
        // feedback still counts once the echo has been taken.
        if (echo.live && echo.key == key && since <= kEchoWindow && since >= -kEchoWindow) {
            echo.live = false;
            return true;
        }
    }
    return false;
}
