// The MIDI input as the user chooses it: the source read, the trigger that works the switch
// and its mode, and the output that the trigger's feedback goes to. Kept by stable names, so
// that a choice made before finds its ports again once the service lists them; applied to the
// service by what changed. Plain values over the back-end interface.
#pragma once

#include "midi/MidiBackend.h"
#include "midi/Trigger.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct InputChoice
{
    //! The source's stable name, empty for none, and the service that lists it.
    std::string source;
    std::string sourceService;
    Trigger trigger;
    TriggerMode mode = TriggerMode::EachPressFlips;
    //! The feedback output's stable name, empty for none, and the service that lists it.
    std::string feedback;
    std::string feedbackService;

    bool operator==(const InputChoice&) const = default;
};

//! The port of \a ports of service \a service whose stable name is \a stableName; where none is
//! listed, a port with that stable name, service and direction \a direction alone, which the
//! service follows by that name (MidiBackend::OpenInput); nullopt for an empty name.
std::optional<MidiPort> PortNamed(const std::vector<MidiPort>& ports, const std::string& stableName,
                                  const std::string& service, PortDirection direction);

//! Hands \a service what of \a choice differs from \a before, what it had last; all of it
//! without \a before. \a inputs and \a outputs are the service's lists, to find the ports in.
void ApplyInputChoice(MidiBackend& service, const InputChoice& choice,
                      const std::vector<MidiPort>& inputs, const std::vector<MidiPort>& outputs,
                      const InputChoice* before = nullptr);

//! The words the settings keep for \a mode ("eachPressFlips", "followsTheValue"), and the mode
//! they name; nullopt for other words.
std::string_view ModeWord(TriggerMode mode);
std::optional<TriggerMode> ParseModeWord(std::string_view word);

//! Learning a trigger from the next message of a source, on a service that holds \a applied: it
//! opens that source for the time being where it is another, and puts back what was applied
//! when it is done. From the window's thread.
class TriggerLearning
{
public:
    TriggerLearning(MidiBackend* service, InputChoice applied, std::vector<MidiPort> inputs)
        : service_(service), applied_(std::move(applied)), inputs_(std::move(inputs))
    {
    }
    ~TriggerLearning() { Restore(); }
    TriggerLearning(const TriggerLearning&) = delete;
    TriggerLearning& operator=(const TriggerLearning&) = delete;

    //! Listens to \a source of \a service (a stable name, not empty) for the next controller,
    //! note-on or program change; false where there is no service.
    bool Start(const std::string& source, const std::string& service);
    //! Stops listening, the trigger applied back in force.
    void Stop();
    //! While listening: the trigger learned, once it has come; listening then ends.
    std::optional<Trigger> Poll();
    bool Listening() const { return listening_; }

    //! Gives the service back what was applied: the source, when another was opened to learn
    //! from, and the trigger.
    void Restore();
    //! As Restore, but a source opened to learn from stays open where it is \a source of
    //! \a service, the one about to be applied.
    void Keep(const std::string& source, const std::string& service);
    //! What the service holds now, where learning has given it anything; nullopt otherwise.
    std::optional<InputChoice> Held() const;

private:
    MidiBackend* service_;
    InputChoice applied_;
    std::vector<MidiPort> inputs_;
    // The source opened to learn from and its service, where it is not the applied one.
    std::optional<std::pair<std::string, std::string>> opened_;
    // The source opened to learn from that Keep left open.
    std::optional<std::pair<std::string, std::string>> kept_;
    bool listening_ = false;
    bool triggerChanged_ = false;
    // Whether the service has been given anything.
    bool touched_ = false;
};
