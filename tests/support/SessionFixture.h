// The parts of a run for one test, as main builds them: an in-memory MIDI service with the
// given devices, the output's owner over it, the switch and the settings files, recorded
// problems and message boxes, and an empty working directory.
#pragma once

#include "MemoryMidiBackend.h"
#include "MessageRecorder.h"
#include "RecordedProblems.h"
#include "ScratchFolder.h"
#include "midi/OutputOwner.h"
#include "midi/SwitchState.h"
#include "settings/SettingsFile.h"

#include <memory>
#include <string>
#include <vector>

// The output at \a index of \a output's last count chosen, as Trelvo.ini's byte alone chooses
// it; an index beyond that list chooses nothing that can be opened.
inline void ChooseAt(OutputOwner& output, int index)
{
    const auto& outputs = output.Outputs();
    if (index >= 0 && index < static_cast<int>(outputs.size()))
        output.Choose(OutputState::Closed, outputs[static_cast<std::size_t>(index)],
                      outputs[static_cast<std::size_t>(index)].stableName, index);
    else
        output.Choose(OutputState::Closed, std::nullopt, {}, index);
}

// The position of the output shown as \a name in \a output's last count, or -1.
inline int IndexOf(const OutputOwner& output, const std::string& name)
{
    const auto& outputs = output.Outputs();
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// The output's owner and the switch over a real MIDI service, with recorded message boxes.
class OwnerFixture
{
public:
    OwnerFixture(MidiBackend& service, Problems& problems,
                 std::shared_ptr<SwitchCore> core = std::make_shared<SwitchCore>())
        : messages(problems), output(&service, messages.Boxes(), std::move(core))
    {
    }

    // Counts the outputs, chooses the one shown as \a name and opens it.
    void OpenNamed(const std::string& name)
    {
        output.Count();
        ChooseAt(output, IndexOf(output, name));
        output.Open();
    }

    MessageRecorder messages;
    OutputOwner output;
    SwitchState toggle{output};
};

class SessionFixture
{
public:
    explicit SessionFixture(std::vector<std::string> devices = {"Synth A", "Synth B"})
        : midi(std::move(devices))
    {
    }

    // The output at \a index of the owner's last count chosen (::ChooseAt).
    void ChooseAt(int index) { ::ChooseAt(output, index); }

    // Midi settings' choice of entry \a index of the owner's last count, -1 for "(None)".
    void ChangeTo(int index)
    {
        if (index < 0)
            output.Change(std::nullopt);
        else
            output.Change(output.Outputs().at(static_cast<std::size_t>(index)), index);
    }

    // Starts as the main window does: counts the devices, loads both files, opens the output.
    void Start()
    {
        output.Count();
        settings.Load();
        if (output.State() != OutputState::NeverChosen &&
            output.State() != OutputState::NoneChosen)
            output.Open();
    }

    // The next start of the program: the owner, the switch and the settings made anew over
    // the same service and folder.
    void Restart()
    {
        std::destroy_at(&settings);
        std::destroy_at(&toggle);
        std::destroy_at(&output);
        std::construct_at(&output, &midi, messages.Boxes());
        std::construct_at(&toggle, output);
        std::construct_at(&settings, output, problems);
    }

    // The first byte that a save would write now.
    int SavedPort() const
    {
        std::uint8_t bytes[2];
        SettingsBytes(output, bytes);
        return bytes[0];
    }

    ScratchFolder folder;
    RecordedProblems problems;
    MessageRecorder messages{problems};
    MemoryMidiBackend midi;
    OutputOwner output{&midi, messages.Boxes()};
    SwitchState toggle{output};
    Settings settings{output, problems};
};
