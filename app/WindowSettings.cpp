/*
 * Maps the window's state, the hotkey, the switch's message and the MIDI input choice to and from
 * keys of one QSettings object. Each getter reads its keys afresh and each setter writes them at
 * once to that object, which passes changes on to the permanent store later, so no second copy is
 * held here. Numbers and state values are checked as they are read, since the store can be edited
 * by hand or hold nothing. The helpers for a state's value form a pair: what the one writes, the
 * other must read back.
 */
#include "app/WindowSettings.h"

namespace {

// These names are the stored format: a renamed key no longer finds the value saved under its old
// name, and the getter falls back as if nothing had been saved.
const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kFullScreenKey = QStringLiteral("window/fullScreen");
const QString kStayOnTopKey = QStringLiteral("window/stayOnTop");
const QString kDarkStageKey = QStringLiteral("window/darkStage");
const QString kHotkeyKey = QStringLiteral("hotkey/key");
const QString kControllerKey = QStringLiteral("message/controller");
const QString kPreKey = QStringLiteral("message/pre");
const QString kPostKey = QStringLiteral("message/post");
const QString kNone = QStringLiteral("none");

// The number 0 to 127 that \a value holds in full, if it holds one.
std::optional<std::uint8_t> MidiNumber(const QVariant& value)
{
    // Text that is no number converts to 0, which is in range, so only ok tells "abc" or an
    // unsaved key from a real 0.
    bool ok = false;
    const int number = value.toString().toInt(&ok);
    if (!ok || number < 0 || number > 127)
        return std::nullopt;
    return static_cast<std::uint8_t>(number);
}

// A state's value as kept under \a key: a number, or none; \a fallback when it is neither.
std::optional<std::uint8_t> StateValue(const QSettings& settings, const QString& key,
                                       std::optional<std::uint8_t> fallback)
{
    const QVariant value = settings.value(key);
    // Checked before the number: "none" fails as a number too and would come back as the fallback,
    // turning a state set to send nothing into one that sends its default.
    if (value.toString() == kNone)
        return std::nullopt;
    // An empty result here means not a valid number, not "send nothing": a stored 64 is returned,
    // while 128 or an unsaved key goes on to the fallback.
    if (const auto number = MidiNumber(value))
        return number;
    return fallback;
}

// How a state's value is kept: its number, or "none".
QVariant StateText(const std::optional<std::uint8_t>& value)
{
    // Both branches are made QVariant because the conditional needs one common type: 127 is kept
    // as the number 127, an empty value as the word StateValue looks for.
    return value ? QVariant(int(*value)) : QVariant(kNone);
}

const QString kInputSourceKey = QStringLiteral("midiInput/source");
const QString kInputTriggerKey = QStringLiteral("midiInput/trigger");
const QString kInputModeKey = QStringLiteral("midiInput/mode");
const QString kInputFeedbackKey = QStringLiteral("midiInput/feedback");
const QString kInputSourceServiceKey = QStringLiteral("midiInput/sourceService");
const QString kInputFeedbackServiceKey = QStringLiteral("midiInput/feedbackService");

} // namespace

// The organization and application names select the store, so changing either leaves the settings
// saved so far unread.
WindowSettings::WindowSettings() : settings_(QStringLiteral("Trelvo"), QStringLiteral("Trelvo")) {}

QByteArray WindowSettings::Geometry() const
{
    return settings_.value(kGeometryKey).toByteArray();
}

void WindowSettings::SetGeometry(const QByteArray& geometry)
{
    settings_.setValue(kGeometryKey, geometry);
}

bool WindowSettings::FullScreen() const
{
    return settings_.value(kFullScreenKey, false).toBool();
}

void WindowSettings::SetFullScreen(bool on)
{
    settings_.setValue(kFullScreenKey, on);
}

bool WindowSettings::StayOnTop() const
{
    return settings_.value(kStayOnTopKey, false).toBool();
}

void WindowSettings::SetStayOnTop(bool on)
{
    settings_.setValue(kStayOnTopKey, on);
}

bool WindowSettings::DarkStage() const
{
    return settings_.value(kDarkStageKey, false).toBool();
}

void WindowSettings::SetDarkStage(bool on)
{
    settings_.setValue(kDarkStageKey, on);
}

QKeySequence WindowSettings::Hotkey() const
{
    // Must use the same format as SetHotkey. Portable text does not vary with the language or
    // platform, as native text can; an unsaved key gives empty text and so an empty sequence.
    return QKeySequence(settings_.value(kHotkeyKey).toString(), QKeySequence::PortableText);
}

void WindowSettings::SetHotkey(const QKeySequence& key)
{
    settings_.setValue(kHotkeyKey, key.toString(QKeySequence::PortableText));
}

SwitchMessage WindowSettings::Message() const
{
    const SwitchMessage defaults;
    SwitchMessage message;
    // Each field falls back on its own, so a stored controller of 200 becomes the default while
    // valid state values beside it are kept. The word "none" is no number, so here it gives the
    // default as well.
    message.controller = MidiNumber(settings_.value(kControllerKey)).value_or(defaults.controller);
    message.preValue = StateValue(settings_, kPreKey, defaults.preValue);
    message.postValue = StateValue(settings_, kPostKey, defaults.postValue);
    return message;
}

void WindowSettings::SetMessage(const SwitchMessage& message)
{
    settings_.setValue(kControllerKey, int(message.controller));
    settings_.setValue(kPreKey, StateText(message.preValue));
    settings_.setValue(kPostKey, StateText(message.postValue));
}

InputChoice WindowSettings::MidiInput() const
{
    InputChoice choice;
    // The port and service names are taken as stored, unchecked; an unsaved one becomes an empty
    // string.
    choice.source = settings_.value(kInputSourceKey).toString().toStdString();
    choice.sourceService = settings_.value(kInputSourceServiceKey).toString().toStdString();
    // Assigned only when the words parse, so that otherwise the trigger keeps the value a new
    // InputChoice starts with; the mode below is treated alike.
    if (const auto trigger =
            ParseTriggerWords(settings_.value(kInputTriggerKey).toString().toStdString()))
        choice.trigger = *trigger;
    if (const auto mode = ParseModeWord(settings_.value(kInputModeKey).toString().toStdString()))
        choice.mode = *mode;
    choice.feedback = settings_.value(kInputFeedbackKey).toString().toStdString();
    choice.feedbackService = settings_.value(kInputFeedbackServiceKey).toString().toStdString();
    return choice;
}

void WindowSettings::SetMidiInput(const InputChoice& choice)
{
    settings_.setValue(kInputSourceKey, QString::fromStdString(choice.source));
    settings_.setValue(kInputSourceServiceKey, QString::fromStdString(choice.sourceService));
    // The trigger and mode are stored as words, which MidiInput parses back, so the writing and
    // parsing functions must agree on them.
    settings_.setValue(kInputTriggerKey, QString::fromStdString(TriggerWords(choice.trigger)));
    settings_.setValue(kInputModeKey, QString::fromStdString(std::string(ModeWord(choice.mode))));
    settings_.setValue(kInputFeedbackKey, QString::fromStdString(choice.feedback));
    settings_.setValue(kInputFeedbackServiceKey, QString::fromStdString(choice.feedbackService));
}
