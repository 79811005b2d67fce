// What the window's thread asks of a back end's trigger, kept under the back end's lock: the
// trigger and mode chosen, learning asked for; and what the back end's thread learned. The
// back ends that read their input on a thread of their own (ALSA's, WinMM's) share it.
#pragma once

#include "midi/Trigger.h"

#include <optional>

class TriggerRequest
{
public:
    // What was asked since the back end's thread last took it.
    struct Asked
    {
        std::optional<std::optional<Trigger>> trigger; // a trigger chosen anew (none included)
        TriggerMode mode = TriggerMode::EachPressFlips;
        bool learn = false;

        // Carries it out on \a reader: a new trigger first, which ends learning, then
        // learning. Whether a trigger was chosen anew.
        bool ApplyTo(TriggerReader& reader) const
        {
            if (trigger)
                reader.Set(*trigger, mode);
            if (learn)
                reader.StartLearning();
            return trigger.has_value();
        }
    };

    // The window's side.
    void Choose(const std::optional<Trigger>& trigger, TriggerMode mode)
    {
        trigger_ = trigger;
        mode_ = mode;
        chosen_ = true;
        learn_ = false;
        learned_.reset();
    }
    void Learn()
    {
        learn_ = true;
        learned_.reset();
    }
    const std::optional<Trigger>& Learned() const { return learned_; }

    // The back end's thread's side.
    Asked Take()
    {
        Asked asked;
        if (chosen_)
            asked.trigger = trigger_;
        asked.mode = mode_;
        asked.learn = learn_;
        chosen_ = false;
        learn_ = false;
        return asked;
    }
    void SetLearned(const std::optional<Trigger>& trigger) { learned_ = trigger; }

private:
    std::optional<Trigger> trigger_;
    TriggerMode mode_ = TriggerMode::EachPressFlips;
    bool chosen_ = false;
    bool learn_ = false;
    std::optional<Trigger> learned_;
};
