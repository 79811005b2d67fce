// Several MIDI services as one list: each service's outputs in its order, the first service's
// first, and every call reaching the service that lists the output.
#include "midi/CombinedMidiBackend.h"
#include "MemoryMidiBackend.h"
#include "midi/SwitchCore.h"

#include <gtest/gtest.h>

#include <thread>

using Call = MemoryMidiBackend::Call;

namespace {

// Puts three in-memory services behind one combined back end: two outputs of "ALSA", a service
// with no outputs, then one output of "JACK". A test makes its calls on midi and reads what
// reached each service through alsa and jack, so it can also check that the other service was left
// alone.
class CombinedServices : public ::testing::Test
{
protected:
    CombinedServices()
    {
        auto first = std::make_unique<MemoryMidiBackend>(
            std::vector<std::string>{"Midi Through:Midi Through Port-0 14:0", "synth:in 128:0"},
            "ALSA");
        // Only this output gets a stable name unlike its listed name; the listing test expects
        // "dump:input", for which none is set, to carry its name as both.
        first->SetStableName(1, "synth:in");
        auto empty = std::make_unique<MemoryMidiBackend>(std::vector<std::string>{}, "none");
        auto last =
            std::make_unique<MemoryMidiBackend>(std::vector<std::string>{"dump:input"}, "JACK");
        // The plain pointers are taken before the moves below, which empty first and last. The
        // combined back end then owns the services, so alsa and jack are good only while midi
        // lives.
        alsa = first.get();
        jack = last.get();
        std::vector<std::unique_ptr<MidiBackend>> services;
        services.push_back(std::move(first));
        // The service with no outputs sits in the middle, so a wrong step over it would show in
        // the index of JACK's output.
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
    // 2 from ALSA, 0 from the empty service and 1 from JACK.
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
    // OpenDevice is an index in the service's own list: output 2 of the combined list comes after
    // ALSA's two, so it is JACK's 0. With nothing open it is -1.
    EXPECT_EQ(jack->OpenDevice(), 0);
    EXPECT_EQ(alsa->OpenDevice(), -1);
    midi->Send({0xB0, 0x4A, 0x7F});
    EXPECT_TRUE(midi->Reachable());
    jack->SetReachable(false);
    EXPECT_FALSE(midi->Reachable()) << "as its service says";
    midi->Close();
    EXPECT_FALSE(midi->Reachable()) << "nothing is open";
    // A message after the close must reach no service, so JACK's calls below end with the Close.
    midi->Send({0xB0, 0x4A, 0x00});
    EXPECT_EQ(jack->Calls(), (std::vector<Call>{{Call::Open, 0, {}},
                                                {Call::Send, 0, {0xB0, 0x4A, 0x7F}},
                                                {Call::Close, 0, {}}}));
    EXPECT_TRUE(alsa->Calls().empty());

    // A second open may go to another service; index 1 is the same in both lists because ALSA
    // comes first.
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
    // Name, stable name and direction still match JACK's output. The service's name alone decides,
    // so the open fails without JACK being asked.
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
    // The second argument tells where the open output stands in the new list: 1 here, and -1 for
    // ALSA, which has none open.
    jack->ListNext({"other:input", "dump:input"}, 1);
    const std::vector<MidiPort> later = midi->Outputs();
    ASSERT_EQ(later.size(), 5u);
    // ALSA now lists three outputs, so JACK's index 1 becomes 3 + 1 = 4. The destination has to be
    // worked out from the current lists, not kept from the time of the open.
    EXPECT_EQ(midi->Destination(), later[4]);
    jack->SetReachable(false);
    EXPECT_EQ(midi->Destination(), std::nullopt) << "as its service says";
}

TEST_F(CombinedServices, AnInputAndItsFeedbackReachTheServiceThatListsThemAndTheRestReachAll)
{
    alsa->SetInputs({"pedal:out 20:0"});
    jack->SetInputs({"a2j:pedal:out", "keys:out"});
    const std::vector<MidiPort> inputs = midi->Inputs();
    // One input from ALSA and two from JACK, so inputs[2] is JACK's second.
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0].service, "ALSA");
    EXPECT_EQ(inputs[2].name, "keys:out");
    EXPECT_EQ(inputs[2].direction, PortDirection::Input);

    midi->OpenInput(inputs[2]);
    EXPECT_EQ(jack->Input(), inputs[2]);
    EXPECT_EQ(alsa->Input(), std::nullopt);
    // A stored choice not listed now: its service's name decides, and only that one follows it.
    const MidiPort stored{"", "pedal:out", PortDirection::Input, "ALSA", 0};
    midi->OpenInput(stored);
    EXPECT_EQ(alsa->Input(), stored);
    // Choosing an input of one service must let go of the one chosen before at another, or both
    // would be read.
    EXPECT_EQ(jack->Input(), std::nullopt);
    midi->OpenInput(MidiPort{"", "pedal:out", PortDirection::Input, "CoreMIDI", 0});
    EXPECT_EQ(alsa->Input(), std::nullopt) << "a service this build lacks reaches none";
    midi->OpenInput(inputs[2]);
    const std::vector<MidiPort> outputs = midi->Outputs();
    // Feedback goes to an ALSA output while the input stays at JACK: the two are routed each by
    // its own port's service.
    midi->OpenFeedback(outputs[1]);
    EXPECT_EQ(alsa->Feedback(), outputs[1]);
    EXPECT_EQ(jack->Feedback(), std::nullopt);
    midi->OpenInput(std::nullopt);
    EXPECT_EQ(jack->Input(), std::nullopt);

    const Trigger note{TriggerKind::Note, 36, 10};
    midi->ChooseTrigger(note, TriggerMode::FollowsTheValue);
    midi->Learn();
    midi->SwitchPressed();
    midi->ResendFeedback();
    // These calls name no port, so each service must get every one of them, exactly once.
    for (MemoryMidiBackend* service : {alsa, jack}) {
        EXPECT_EQ(service->ChosenTrigger(), note);
        EXPECT_EQ(service->Mode(), TriggerMode::FollowsTheValue);
        EXPECT_EQ(service->Learns(), 1);
        EXPECT_EQ(service->SwitchPresses(), 1);
        EXPECT_EQ(service->FeedbackResends(), 1);
    }
    EXPECT_EQ(midi->Learned(), std::nullopt);
    // A trigger learned by a single service is enough for the combined back end to return it,
    // while the other still has none.
    jack->SetLearned(note);
    EXPECT_EQ(midi->Learned(), note);
}

// An input read by one service while another holds the open output: the message goes out
// through that one, from the reading service's thread, only while it can be reached.
TEST_F(CombinedServices, AnInputsChangeGoesOutThroughTheServiceThatHoldsTheOutput)
{
    const auto core = std::make_shared<SwitchCore>();
    std::vector<std::pair<SwitchSide, bool>> told;
    // The callback notes the side and whether a message went out, one entry for each change, sent
    // or not.
    midi->SetSwitch(core, [&](SwitchSide side, bool sent) { told.emplace_back(side, sent); });
    ASSERT_EQ(alsa->Switch(), core);
    ASSERT_EQ(jack->Switch(), core);
    const std::vector<MidiPort> outputs = midi->Outputs();
    // As a back end's thread does: the core changed, then told.
    const auto change = [&](MemoryMidiBackend* reader, bool sent) {
        // The thread is joined before the next step, so the changes keep their order and told
        // needs no lock.
        std::thread thread([&] {
            if (const auto side = core->Apply(TriggerAction::Flip))
                reader->Changed(*side, sent);
        });
        thread.join();
    };

    // Nothing is open yet, so the first flip, to POST, is told as not sent.
    change(alsa, false);
    ASSERT_EQ(midi->Open(outputs[2]), OpenResult::Opened);
    // ALSA reads the flip to PRE and JACK holds the output, so the combined back end sends b0 4a
    // 00 through JACK and tells true, although the reader passed false.
    change(alsa, false);
    // Here the reader holds the output itself. What it says about sending is passed on as it is,
    // and nothing is sent a second time for it.
    change(jack, false);
    change(jack, true);
    jack->SetReachable(false);
    change(alsa, false);
    jack->SetReachable(true);
    // The message now has no value for PRE, and the next flip goes there: even with a reachable
    // output nothing is sent, and false is told.
    core->SetMessage(SwitchMessage{74, std::nullopt, 127}, 3);
    change(alsa, false);
    midi->Close();
    change(alsa, false);
    // Of seven changes only the second is sent by the combined back end. The last one, to POST,
    // has a value to send but comes after the close.
    EXPECT_EQ(jack->Sent(), (std::vector<MidiMessage>{{0xB0, 74, 0}}))
        << "only the other service's change, while reachable, of a state that sends";
    EXPECT_TRUE(alsa->Sent().empty());
    EXPECT_EQ(told, (std::vector<std::pair<SwitchSide, bool>>{{SwitchSide::Post, false},
                                                              {SwitchSide::Pre, true},
                                                              {SwitchSide::Post, false},
                                                              {SwitchSide::Pre, true},
                                                              {SwitchSide::Post, false},
                                                              {SwitchSide::Pre, false},
                                                              {SwitchSide::Post, false}}));
}
