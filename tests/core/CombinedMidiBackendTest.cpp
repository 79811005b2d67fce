// Several MIDI services as one list: each service's outputs in its order, the first service's
// first, and every call reaching the service that lists the output.
#include "midi/CombinedMidiBackend.h"
#include "MemoryMidiBackend.h"

#include <gtest/gtest.h>

using Call = MemoryMidiBackend::Call;

namespace {

class CombinedServices : public ::testing::Test
{
protected:
    CombinedServices()
    {
        auto first = std::make_unique<MemoryMidiBackend>(
            std::vector<std::string>{"Midi Through:Midi Through Port-0 14:0", "synth:in 128:0"},
            "ALSA");
        first->SetStableName(1, "synth:in");
        auto empty = std::make_unique<MemoryMidiBackend>(std::vector<std::string>{}, "none");
        auto last =
            std::make_unique<MemoryMidiBackend>(std::vector<std::string>{"dump:input"}, "JACK");
        alsa = first.get();
        jack = last.get();
        std::vector<std::unique_ptr<MidiBackend>> services;
        services.push_back(std::move(first));
        services.push_back(std::move(empty));
        services.push_back(std::move(last));
        midi = std::make_unique<CombinedMidiBackend>(std::move(services));
    }

    MemoryMidiBackend* alsa;
    MemoryMidiBackend* jack;
    std::unique_ptr<CombinedMidiBackend> midi;
};

} // namespace

TEST_F(CombinedServices, ListsEachServiceInTurnAndASilentOneAddsNothing)
{
    const std::vector<MidiPort> outputs = midi->Outputs();
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_EQ(outputs[0].name, "Midi Through:Midi Through Port-0 14:0");
    EXPECT_EQ(outputs[1].name, "synth:in 128:0");
    EXPECT_EQ(outputs[1].stableName, "synth:in");
    EXPECT_EQ(outputs[1].service, "ALSA");
    EXPECT_EQ(outputs[2].name, "dump:input");
    EXPECT_EQ(outputs[2].stableName, "dump:input");
    EXPECT_EQ(outputs[2].service, "JACK");
}

TEST_F(CombinedServices, OpenSendAndCloseReachTheServiceOfTheOutput)
{
    const std::vector<MidiPort> outputs = midi->Outputs();
    ASSERT_EQ(midi->Open(outputs[2]), OpenResult::Opened);
    EXPECT_EQ(jack->OpenDevice(), 0);
    EXPECT_EQ(alsa->OpenDevice(), -1);
    midi->Send({0xB0, 0x4A, 0x7F});
    EXPECT_TRUE(midi->Reachable());
    jack->SetReachable(false);
    EXPECT_FALSE(midi->Reachable()) << "as its service says";
    midi->Close();
    EXPECT_FALSE(midi->Reachable()) << "nothing is open";
    midi->Send({0xB0, 0x4A, 0x00});
    EXPECT_EQ(jack->Calls(), (std::vector<Call>{{Call::Open, 0, {}},
                                                {Call::Send, 0, {0xB0, 0x4A, 0x7F}},
                                                {Call::Close, 0, {}}}));
    EXPECT_TRUE(alsa->Calls().empty());

    ASSERT_EQ(midi->Open(outputs[1]), OpenResult::Opened);
    EXPECT_EQ(alsa->OpenDevice(), 1);
}

TEST_F(CombinedServices, AnOpenEndsAsItsServiceSaysAndAPortOfNoServiceFails)
{
    alsa->FailOpen(0, OpenResult::Busy);
    const std::vector<MidiPort> outputs = midi->Outputs();
    EXPECT_EQ(midi->Open(outputs[0]), OpenResult::Busy);
    EXPECT_FALSE(midi->Reachable());
    midi->Send({0xB0, 0x4A, 0x7F});
    EXPECT_TRUE(alsa->Sent().empty()) << "nothing is open after a failed open";

    MidiPort stranger = outputs[2];
    stranger.service = "elsewhere";
    EXPECT_EQ(midi->Open(stranger), OpenResult::Failed);
    EXPECT_EQ(jack->OpenDevice(), -1);
    EXPECT_TRUE(jack->Calls().empty());
}

TEST_F(CombinedServices, TheOpenOutputIsItsDestinationAsItsServiceListsItNow)
{
    const std::vector<MidiPort> outputs = midi->Outputs();
    EXPECT_EQ(midi->Destination(), std::nullopt) << "nothing is open";
    ASSERT_EQ(midi->Open(outputs[2]), OpenResult::Opened);
    EXPECT_EQ(midi->Destination(), outputs[2]);
    // More outputs before it, and its own service lists it second now.
    alsa->ListNext({"Midi Through:Midi Through Port-0 14:0", "other:in 128:0", "synth:in 129:0"},
                   -1);
    jack->ListNext({"other:input", "dump:input"}, 1);
    const std::vector<MidiPort> later = midi->Outputs();
    ASSERT_EQ(later.size(), 5u);
    EXPECT_EQ(midi->Destination(), later[4]);
    jack->SetReachable(false);
    EXPECT_EQ(midi->Destination(), std::nullopt) << "as its service says";
}
