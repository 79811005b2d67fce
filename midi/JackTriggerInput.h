// The trigger read from a JACK MIDI input port in the process callback: each cycle's events
// read through a MidiStream (a bridge may send running status) into a TriggerReader, at times
// counted in the server's frames, and the actions handed to the caller with the frame they came at,
// so that the switch's message and its feedback can go out in the same cycle. Other threads choose
// the trigger, ask for learning and read what was learned through atomics alone.
#pragma once

#include "midi/MidiStream.h"
#include "midi/Trigger.h"

#include <jack/midiport.h>
#include <jack/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

class JackTriggerInput
{
public:
    //! From any thread: the trigger and mode read from the next cycle on, with nothing
    //! remembered of the messages before; none stops the switch being worked. Ends learning.
    void Choose(std::optional<Trigger> trigger, TriggerMode mode) noexcept;

    //! From any thread: from the next cycle on, the next controller, note-on or program change
    //! becomes the trigger.
    void Learn() noexcept;

    //! From any thread: the trigger learned since the last Choose or Learn; nullopt while none
    //! is.
    std::optional<Trigger> Learned() const noexcept;

    //! From any thread: the input's source has left; a message it began is forgotten.
    void SourceLeft() noexcept { leftAsked_.fetch_add(1); }

    //! In the process callback, first: takes what other threads asked for, and the time of
    //! this cycle, which began at frame \a cycleStart (jack_last_frame_time) and runs at
    //! \a rate Hz. Times are counted in frames, which only go forward, and not read from the
    //! server's timer (jack_frames_to_time), which it filters and may reset after an xrun.
    void Begin(jack_nframes_t cycleStart, jack_nframes_t rate) noexcept;

    //! In the process callback, after Begin: reads the events of \a buffer, the input port's
    //! buffer of this cycle of \a frames frames, and calls \a act(action, frame) for each Flip,
    //! Pre, Post or Learned, \a frame its offset in the cycle, in order; a state that a bounce
    //! settled on comes last, at the cycle's last frame.
    template <typename Act>
    void Read(void* buffer, jack_nframes_t frames, Act&& act) noexcept
    {
        const std::uint32_t count = jack_midi_get_event_count(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0) {
                continue;
            }
            const TriggerReader::Time at = TimeOf(event.time);
            stream_.Read(event.buffer, event.size, [&](const ShortMessage& message) {
                const TriggerAction action = reader_.Take(message, at);
                if (action == TriggerAction::Learned) {
                    Publish();
                }
                if (action != TriggerAction::None) {
                    act(action, event.time);
                }
            });
        }
        const jack_nframes_t last = frames > 0 ? frames - 1 : 0;
        const TriggerAction due = reader_.Due(TimeOf(last));
        if (due != TriggerAction::None) {
            act(due, last);
        }
    }

    //! In the process callback, after Begin: the feedback for \a side sent at \a frame of this
    //! cycle, whose echo then does not work the switch.
    std::optional<std::array<std::uint8_t, 3>> Feedback(SwitchSide side,
                                                        jack_nframes_t frame) noexcept;

private:
    TriggerReader::Time TimeOf(jack_nframes_t frame) const noexcept;
    void Publish() noexcept;

    // What other threads ask for, in one word: the trigger, the mode, learning, and a count of
    // the requests, which tells the process thread of a new one.
    std::atomic<std::uint32_t> wanted_{0};
    std::atomic<std::uint32_t> leftAsked_{0};
    // Written by the process thread: the trigger learned, with the count of the request.
    std::atomic<std::uint32_t> learned_{0};

    // The process thread's own.
    std::uint32_t wantedSeen_ = 0;
    std::uint32_t leftSeen_ = 0;
    std::uint64_t frames_ = 0; // this cycle's first frame, counted on past JACK's wrap
    jack_nframes_t lastStart_ = 0;
    bool begun_ = false;
    jack_nframes_t rate_ = 48000;
    MidiStream stream_;
    TriggerReader reader_;
};
