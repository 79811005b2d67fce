// Several MIDI services as one list: each service's outputs in its order, the first service's
// first, and every call reaching the service that lists the output.
#include "midi/CombinedMidiBackend.h"
#include "MemoryMidiBackend.h"

#include <gtest/gtest.h>

using Call = MemoryMidiBackend::Call;

namespace {

// Three in-memory services with two, none and one outputs, so combined indices 0 and 1 are the
// first service's own 0 and 1, and combined 2 is the last service's 0.
class CombinedServices : public ::testing::Test
{
protected:
    CombinedServices()
    {
        auto first = std::make_unique<MemoryMidiBackend>(
            std::vector<std::string>{"Midi Through:Midi Through Port-0 14:0", "synth:in 128:0"});
        first->SetStableName(1, "synth:in");
        auto empty = std::make_unique<MemoryMidiBackend>();
        auto last = std::make_unique<MemoryMidiBackend>(std::vector<std::string>{"dump:input"});
        alsa = first.get();
        jack = last.get();
        std::vector<std::unique_ptr<MidiBackend>> services;
        services.push_back(std::move(first));
        services.push_back(std::move(empty));
        services.push_back(std::move(last));
        midi = std::make_unique<CombinedMidiBackend>(std::move(services));
    }

    // Views into services that `midi` owns since the constructor moved them in; they are valid
    // only as long as `midi` lives.
    MemoryMidiBackend* alsa;
    MemoryMidiBackend* jack;
    std::unique_ptr<CombinedMidiBackend> midi;
};

} // namespace

TEST_F(CombinedServices, ListsEachServiceInTurnAndASilentOneAddsNothing)
{
    ASSERT_EQ(midi->Count(), 3);
    EXPECT_EQ(midi->Name(0), "Midi Through:Midi Through Port-0 14:0");
    EXPECT_EQ(midi->Name(1), "synth:in 128:0");
    EXPECT_EQ(midi->StableName(1), "synth:in");
    EXPECT_EQ(midi->Name(2), "dump:input");
    EXPECT_EQ(midi->StableName(2), "dump:input");
    // Just below the list, just past its three entries, and the largest value a std::uint8_t index
    // can hold: each gives an empty name instead of an error.
    for (int index : {-1, 3, 255}) {
        EXPECT_EQ(midi->Name(index), "") << index;
        EXPECT_EQ(midi->StableName(index), "") << index;
    }
}

TEST_F(CombinedServices, OpenSendAndCloseReachTheServiceOfTheOutput)
{
    midi->Count();
    ASSERT_EQ(midi->Open(2), OpenResult::Opened);
    EXPECT_EQ(jack->OpenDevice(), 0);
    EXPECT_EQ(alsa->OpenDevice(), -1);
    midi->Send({0xB0, 0x4A, 0x7F});
    EXPECT_TRUE(midi->Reachable());
    jack->SetReachable(false);
    EXPECT_FALSE(midi->Reachable()) << "as its service says";
    midi->Close();
    EXPECT_FALSE(midi->Reachable()) << "nothing is open";
    midi->Send({0xB0, 0x4A, 0x00});
    // The service sees its own index 0, not the combined 2. The log ends at Close, so the Send
    // made with nothing open was dropped before it reached any service.
    EXPECT_EQ(jack->Calls(), (std::vector<Call>{{Call::Open, 0, {}},
                                                {Call::Send, 0, {0xB0, 0x4A, 0x7F}},
                                                {Call::Close, 0, {}}}));
    EXPECT_TRUE(alsa->Calls().empty());

    ASSERT_EQ(midi->Open(1), OpenResult::Opened);
    EXPECT_EQ(alsa->OpenDevice(), 1);
}

TEST_F(CombinedServices, AnOpenEndsAsItsServiceSaysAndAnIndexBeyondTheListFails)
{
    // Set on the service's own output 0, which is also combined output 0 because this service is
    // listed first.
    alsa->FailOpen(0, OpenResult::Busy);
    midi->Count();
    EXPECT_EQ(midi->Open(0), OpenResult::Busy);
    EXPECT_FALSE(midi->Reachable());
    midi->Send({0xB0, 0x4A, 0x7F});
    EXPECT_TRUE(alsa->Sent().empty()) << "nothing is open after a failed open";

    ::testing::internal::CaptureStderr();
    // Index 3 is one past the end. The message counts outputs from 1, hence "output 4", while "3"
    // is the length of the list.
    EXPECT_EQ(midi->Open(3), OpenResult::Failed);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Trelvo: cannot open MIDI output 4: only 3 are listed\n");
    EXPECT_EQ(jack->OpenDevice(), -1);
}

TEST_F(CombinedServices, TheOpenOutputIsFoundInTheListOfTheLastCount)
{
    midi->Count();
    EXPECT_EQ(midi->OpenIndex(), -1) << "nothing is open";
    ASSERT_EQ(midi->Open(2), OpenResult::Opened);
    EXPECT_EQ(midi->OpenIndex(), 2);
    // More outputs before it, and its own service lists it second now.
    alsa->ListNext({"Midi Through:Midi Through Port-0 14:0", "other:in 128:0", "synth:in 129:0"},
                   -1);
    // The last argument is where the service's open output stands in its new list: 1 here for
    // "dump:input", and -1 above because that service has nothing open.
    jack->ListNext({"other:input", "dump:input"}, 1);
    EXPECT_EQ(midi->OpenIndex(), 2) << "until the next count";
    ASSERT_EQ(midi->Count(), 5);
    // The first service now lists three outputs and the silent one none, so the last service's own
    // index 1 becomes 3 + 0 + 1 = 4.
    EXPECT_EQ(midi->OpenIndex(), 4);
    jack->SetReachable(false);
    EXPECT_EQ(midi->OpenIndex(), -1) << "as its service says";
}
