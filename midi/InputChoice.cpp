/*
 * Turns a stored input choice into calls on a MIDI back end, and runs the temporary state in which
 * a trigger is learned. Ports are looked up by stable name and service, and only the parts of a
 * choice that changed are handed over. Learning tracks what it altered on the service, so that
 * ending it undoes just that: Start records the changes, Poll or Stop ends the listening, and
 * Restore or Keep settles the source.
 */
#include "midi/InputChoice.h"

#include <tuple>
#include <utility>

namespace {

// Saved settings hold these exact words, so a changed spelling would leave a saved mode unparsed.
constexpr std::string_view kEachPressFlips = "eachPressFlips";
constexpr std::string_view kFollowsTheValue = "followsTheValue";

} // namespace

std::optional<MidiPort> PortNamed(const std::vector<MidiPort>& ports, const std::string& stableName,
                                  const std::string& service, PortDirection direction)
{
    if (stableName.empty())
        return std::nullopt;
    // Both must match, as two services may list ports of the same name.
    for (const MidiPort& port : ports)
        if (port.stableName == stableName && port.service == service)
            return port;
    MidiPort followed;
    followed.stableName = stableName;
    followed.service = service;
    followed.direction = direction;
    return followed;
}

void ApplyInputChoice(MidiBackend& service, const InputChoice& choice,
                      const std::vector<MidiPort>& inputs, const std::vector<MidiPort>& outputs,
                      const InputChoice* before)
{
    // A source of the same name on another service counts as a change too.
    if (!before || before->source != choice.source || before->sourceService != choice.sourceService)
        service.OpenInput(
            PortNamed(inputs, choice.source, choice.sourceService, PortDirection::Input));
    if (!before || before->trigger != choice.trigger || before->mode != choice.mode)
        service.ChooseTrigger(choice.trigger, choice.mode);
    if (!before || before->feedback != choice.feedback ||
        before->feedbackService != choice.feedbackService)
        service.OpenFeedback(
            PortNamed(outputs, choice.feedback, choice.feedbackService, PortDirection::Output));
}

std::string_view ModeWord(TriggerMode mode)
{
    return mode == TriggerMode::FollowsTheValue ? kFollowsTheValue : kEachPressFlips;
}

std::optional<TriggerMode> ParseModeWord(std::string_view word)
{
    if (word == kEachPressFlips)
        return TriggerMode::EachPressFlips;
    if (word == kFollowsTheValue)
        return TriggerMode::FollowsTheValue;
    return std::nullopt;
}

bool TriggerLearning::Start(const std::string& source, const std::string& service)
{
    if (!service_ || source.empty())
        return false;
    const auto wanted = std::make_pair(source, service);
    const auto applied = std::make_pair(applied_.source, applied_.sourceService);
    // Compared with what is open now: with A applied and B opened, Start on B opens nothing, while
    // Start on A reopens A and clears opened_.
    if (wanted != opened_.value_or(applied)) {
        service_->OpenInput(PortNamed(inputs_, source, service, PortDirection::Input));
        opened_ = wanted != applied ? std::optional(wanted) : std::nullopt;
    }
    service_->Learn();
    listening_ = true;
    triggerChanged_ = true;
    touched_ = true;
    return true;
}

void TriggerLearning::Stop()
{
    // Listening implies a service, since Start sets it only past its null check.
    if (!listening_)
        return;
    listening_ = false;
    service_->ChooseTrigger(applied_.trigger, applied_.mode);
    // The applied trigger is back already, so a later Restore need not choose it again.
    triggerChanged_ = false;
}

std::optional<Trigger> TriggerLearning::Poll()
{
    if (!listening_)
        return std::nullopt;
    const std::optional<Trigger> learned = service_->Learned();
    if (learned)
        Stop();
    return learned;
}

void TriggerLearning::Restore()
{
    if (!service_)
        return;
    if (opened_)
        service_->OpenInput(
            PortNamed(inputs_, applied_.source, applied_.sourceService, PortDirection::Input));
    // With the flags cleared as well, a second call, such as the destructor's, does nothing.
    opened_.reset();
    if (triggerChanged_)
        service_->ChooseTrigger(applied_.trigger, applied_.mode);
    triggerChanged_ = false;
    listening_ = false;
}

void TriggerLearning::Keep(const std::string& source, const std::string& service)
{
    // Emptying opened_ keeps Restore from reopening the applied source; kept_ remembers the open
    // one for Held.
    if (opened_ && *opened_ == std::make_pair(source, service))
        kept_ = std::exchange(opened_, std::nullopt);
    Restore();
}

std::optional<InputChoice> TriggerLearning::Held() const
{
    if (!touched_)
        return std::nullopt;
    InputChoice held = applied_;
    if (const auto& open = opened_ ? opened_ : kept_)
        std::tie(held.source, held.sourceService) = *open;
    return held;
}
