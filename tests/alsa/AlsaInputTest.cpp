// The sequencer's input against ALSA's real sequencer (run in tools/alsa-guest): a trigger sent
// by amidi through a virtual raw MIDI cable flips the switch, whose message reaches a receiver
// and whose feedback reaches a second cable; a source followed by its name, found when it
// appears and again under a new client number, with the patchbay obeyed; and a2jmidid's names,
// whose client numbers change with a replug, found again by JACK's output and input; and an
// input of each service sending through an output of the other, in the one list; and presses
// timed as they came when the back end's thread reads them late. The program's own ports of the
// sequencer, which a2jmidid bridges too, are never JACK's inputs or outputs.
#include "AlsaSequencer.h"
#include "JackClientLock.h"
#include "JackServer.h"
#include "MidiText.h"
#include "RecordedProblems.h"
#include "midi/AlsaSeqBackend.h"
#include "midi/JackBackend.h"
#include "midi/PlatformMidiBackend.h"
#include "midi/SwitchCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace {

const Trigger kPedal{TriggerKind::Controller, 64, 1};

// What the back end told of the switch's changes, from its thread.
class Changes
{
public:
    std::function<void(SwitchSide, bool)> Listener()
    {
        return [this](SwitchSide side, bool sent) {
            std::lock_guard guard(lock_);
            told_.push_back(std::string(side == SwitchSide::Post ? "POST" : "PRE") +
                            (sent ? " sent" : " not sent"));
        };
    }
    std::vector<std::string> Told() const
    {
        std::lock_guard guard(lock_);
        return told_;
    }
    std::vector<std::string> WaitFor(std::size_t count) const
    {
        PollUntil([&] { return Told().size() >= count; }, 5s);
        return Told();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> told_;
};

// \a count changes from PRE, each sent: "POST sent", "PRE sent", ...
std::vector<std::string> SentFlips(int count)
{
    std::vector<std::string> flips;
    for (int i = 0; i < count; ++i)
        flips.push_back(i % 2 ? "PRE sent" : "POST sent");
    return flips;
}

// a2jmidid on \a jack, bridging ports of every kind (-e), a USB interface's too, once it has
// bridged \a awaited. Its client is "a2j" on every server: it opens under the lock.
std::unique_ptr<ChildProcess> StartA2jmidid(const JackServer& jack, const LogFolder& logs,
                                            const std::string& awaited)
{
    JackClientLock lock;
    auto bridge = std::make_unique<ChildProcess>(
        std::vector<std::string>{"a2jmidid", "-e", "-j", jack.Name()}, jack.Environment(),
        logs.Path() / "a2jmidid.log");
    EXPECT_TRUE(PollUntil(
        [&] {
            const auto ports = jack.Ports();
            return std::find(ports.begin(), ports.end(), awaited) != ports.end();
        },
        10s))
        << TextOf(logs.Path() / "a2jmidid.log");
    return bridge;
}

// The listed port of \a ports shown as \a name.
MidiPort ListedAs(const std::vector<MidiPort>& ports, const std::string& name)
{
    for (const MidiPort& port : ports)
        if (port.name == name)
            return port;
    ADD_FAILURE() << name << " is not listed";
    return {};
}

class AlsaInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!HaveAlsaSequencer()) {
            if (std::getenv("TRELVO_ALSA_GUEST"))
                FAIL() << "TRELVO_ALSA_GUEST is set but the guest has no ALSA sequencer";
            GTEST_SKIP() << "no ALSA sequencer here; tools/alsa-guest runs these tests";
        }
        LastingProblems().Clear();
        midi = std::make_unique<AlsaSeqBackend>(LastingProblems());
        midi->SetSwitch(core, changes.Listener());
    }

    void TearDown() override
    {
        if (HasFailure())
            PrintLogs(logs.Path());
    }

    // The listed port of \a ports shown as \a port is.
    static MidiPort Listed(const std::vector<MidiPort>& ports, const AlsaPort& port)
    {
        return ListedAs(ports, port.ListedName());
    }

    // The address of one of the program's ports, by its name, as aconnect -i or -o lists it.
    static std::string Own(const std::string& portName)
    {
        for (const auto& ports : {AlsaSenders(), AlsaOutputs()})
            for (const AlsaPort& port : ports)
                if (port.clientName == "Trelvo" && port.portName == portName)
                    return port.Address();
        return {};
    }

    // Whether the port at \a from sends to the program's "Midi In" now.
    static bool Feeds(const std::string& from)
    {
        const auto to = AlsaConnectionsFrom(from);
        const std::string in = Own("Midi In");
        return !in.empty() && std::find(to.begin(), to.end(), in) != to.end();
    }

    static void Aconnect(const LogFolder& logs, std::vector<std::string> args)
    {
        args.insert(args.begin(), "aconnect");
        ChildProcess edit(args, CurrentEnvironment(), logs.Path() / "aconnect.log");
        ASSERT_TRUE(PollUntil([&] { return !edit.Running(); }, 5s));
        ASSERT_EQ(edit.ExitCode(), 0) << TextOf(edit.Output());
    }

    LogFolder logs{"trelvo-alsa-input"};
    std::shared_ptr<SwitchCore> core = std::make_shared<SwitchCore>();
    Changes changes;
    std::unique_ptr<AlsaSeqBackend> midi;
};

} // namespace

TEST_F(AlsaInput, APedalThroughAVirtualCableFlipsTheSwitchAndItsLightFollows)
{
    AseqDump receiver(logs);
    RawMidiDump light(logs, "hw:0,1");
    const auto cable = FindPort(AlsaSenders(), "Virtual Raw MIDI 0-0");
    const auto lightPort = FindPort(AlsaOutputs(), "Virtual Raw MIDI 0-1");
    ASSERT_TRUE(cable && lightPort);

    // Every port others may read from, as aconnect -i lists them, the system's and the
    // program's own left out.
    std::vector<std::string> expected, shown, stable;
    for (const AlsaPort& port : AlsaSenders())
        if (port.client != 0 && port.clientName != "Trelvo")
            expected.push_back(port.ListedName());
    const std::vector<MidiPort> inputs = midi->Inputs();
    for (const MidiPort& input : inputs) {
        shown.push_back(input.name);
        stable.push_back(input.stableName);
        EXPECT_EQ(input.direction, PortDirection::Input) << input.name;
    }
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(std::count(stable.begin(), stable.end(), "Virtual Raw MIDI 0-0:VirMIDI 0-0"), 1);
    EXPECT_EQ(Own("Midi In"), "") << "no input port before an input is chosen";

    const std::vector<MidiPort> outputs = midi->Outputs();
    ASSERT_EQ(midi->Open(Listed(outputs, receiver.Port())), OpenResult::Opened);
    midi->ChooseTrigger(kPedal, TriggerMode::EachPressFlips);
    midi->OpenFeedback(Listed(outputs, *lightPort));
    midi->OpenInput(Listed(inputs, *cable));
    ASSERT_TRUE(PollUntil([&] { return Feeds(cable->Address()); }, 5s));
    // The light starts right: the state the switch shows, once its output is reachable.
    ASSERT_EQ(MidiMessages(light.WaitForBytes(3, 5s)), std::vector<std::string>{"b0 40 00"});

    // A momentary pedal, five times, among clock, active sensing, system exclusive and the
    // same controller on another channel: five flips, each sent from the back end's thread.
    for (int i = 0; i < 5; ++i) {
        SendThroughCable(logs, "hw:0,0", "b1 40 7f b0 41 7f f8 f0 7e 7f 06 01 f7 b0 40 7f fe");
        std::this_thread::sleep_for(50ms);
        SendThroughCable(logs, "hw:0,0", "b0 40 00 f8");
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(receiver.WaitForEvents(5, 5s), AlternatingPresses(5));
    EXPECT_EQ(changes.WaitFor(5), SentFlips(5));
    EXPECT_EQ(core->Side(), SwitchSide::Post);

    // A press in the window, and a feedback asked for again, each reach the light too.
    core->Press(SwitchSide::Pre);
    midi->SwitchPressed();
    ASSERT_TRUE(PollUntil([&] { return MidiMessages(light.Bytes()).size() == 7; }, 5s));
    midi->ResendFeedback();
    EXPECT_EQ(MidiMessages(light.WaitForBytes(3 + 7 * 2, 5s)),
              (std::vector<std::string>{"b0 40 00", "b0 40 7f", "b0 40 00", "b0 40 7f",
                                        "b0 40 00", "b0 40 7f", "b0 40 00", "b0 40 00"}));

    // Learning takes the next note-on, which then works the switch, its light a note.
    midi->Learn();
    SendThroughCable(logs, "hw:0,0", "f8 99 24 64");
    ASSERT_TRUE(PollUntil([&] { return midi->Learned().has_value(); }, 5s));
    EXPECT_EQ(TriggerWords(*midi->Learned()), "Note 36 on channel 10");
    std::this_thread::sleep_for(50ms);
    SendThroughCable(logs, "hw:0,0", "89 24 00");
    std::this_thread::sleep_for(50ms);
    SendThroughCable(logs, "hw:0,0", "99 24 64");
    EXPECT_EQ(receiver.WaitForEvents(6, 5s).back(), "b0 4a 7f");
    const auto lights = MidiMessages(light.WaitForBytes(3 + 7 * 2 + 3 + 3, 5s));
    ASSERT_EQ(lights.size(), 10u);
    EXPECT_EQ(lights[8], "89 24 00") << "the learned trigger's light, as the switch shows PRE";
    EXPECT_EQ(lights[9], "99 24 7f");

    midi->OpenInput(std::nullopt);
    midi->OpenFeedback(std::nullopt);
    EXPECT_TRUE(PollUntil([&] { return Own("Midi In").empty() && Own("Feedback Out").empty(); },
                          5s))
        << "the ports are there only while chosen";
    midi->Close();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(receiver.Events().size(), 6u);
    EXPECT_EQ(LastingProblems().Lines(), std::vector<std::string>{});
}

TEST_F(AlsaInput, ASourceIsFollowedByItsNameUnderANewNumberAndThePatchbayIsObeyed)
{
    AseqDump receiver(logs);
    ASSERT_EQ(midi->Open(Listed(midi->Outputs(), receiver.Port())), OpenResult::Opened);
    midi->ChooseTrigger(kPedal, TriggerMode::FollowsTheValue);
    // Chosen by its name alone, as a stored choice, the pedal's own port its light: not there
    // yet, taken up as it appears.
    const MidiPort stored{{}, "Pedal Board:Pedal", PortDirection::Input, "ALSA", 0};
    midi->OpenInput(stored);
    midi->OpenFeedback(MidiPort{{}, "Pedal Board:Pedal", PortDirection::Output, "ALSA", 0});
    auto pedal = std::make_unique<SeqClient>("Pedal Board", "Pedal");
    const AlsaPort first = pedal->Port();
    ASSERT_TRUE(PollUntil([&] { return Feeds(first.Address()); }, 5s));
    // A tap shorter than the debounce: POST at once, PRE once the debounce has ended.
    pedal->Send({0xB0, 0x40, 0x7F});
    pedal->Send({0xB0, 0x40, 0x00});
    EXPECT_EQ(receiver.WaitForEvents(2, 5s), AlternatingPresses(2));
    EXPECT_EQ(pedal->WaitForReceived(3, 5s),
              (std::vector<std::string>{"b0 40 00", "b0 40 7f", "b0 40 00"}))
        << "the light as it appears, then at each change";

    // Unplugged; another client takes its number; plugged in again under a new one.
    pedal.reset();
    SeqClient other("Other Pedal", "Pedal");
    ASSERT_EQ(other.Port().Address(), first.Address());
    pedal = std::make_unique<SeqClient>("Pedal Board", "Pedal");
    const AlsaPort back = pedal->Port();
    ASSERT_TRUE(PollUntil([&] { return Feeds(back.Address()); }, 5s));
    EXPECT_FALSE(Feeds(other.Port().Address()));
    pedal->Send({0xB0, 0x40, 0x7F});
    EXPECT_EQ(receiver.WaitForEvents(3, 5s), AlternatingPresses(3));
    EXPECT_EQ(pedal->WaitForReceived(2, 5s), (std::vector<std::string>{"b0 40 00", "b0 40 7f"}))
        << "the light at its return, then at the change";
    EXPECT_EQ(other.Received(), std::vector<std::string>{}) << "the client on the old number";
    auto lines = LastingProblems().Lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "the MIDI feedback output \"" + first.ListedName() +
                             "\" has gone from the ALSA sequencer",
                         "the MIDI feedback output \"" + back.ListedName() + "\" is back",
                         "the MIDI input \"" + first.ListedName() +
                             "\" has gone from the ALSA sequencer",
                         "the MIDI input \"" + back.ListedName() + "\" is back"}));

    // The patchbay: a subscription removed stays removed, one made counts, and one from the
    // program's own output is taken away.
    const std::string in = Own("Midi In");
    Aconnect(logs, {"-d", back.Address(), in});
    Aconnect(logs, {other.Port().Address(), in});
    Aconnect(logs, {Own("Midi Out"), in});
    ASSERT_TRUE(PollUntil([&] { return !Feeds(Own("Midi Out")); }, 5s));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(Feeds(back.Address()));
    pedal->Send({0xB0, 0x40, 0x00});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(receiver.Events().size(), 3u) << "from a source unsubscribed in the patchbay";
    other.Send({0xB0, 0x40, 0x00});
    EXPECT_EQ(receiver.WaitForEvents(4, 5s), AlternatingPresses(4));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(receiver.Events().size(), 4u);
    EXPECT_EQ(changes.Told(), SentFlips(4));
    // Chosen again, as a dialog's OK does: the port stays, and what the patchbay made.
    midi->OpenInput(stored);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Own("Midi In"), in);
    EXPECT_TRUE(Feeds(other.Port().Address()));

    // A flood of 10,000 other messages a second among the presses: each press counts, once.
    const std::vector<std::vector<std::uint8_t>> noise = {
        {0xB0, 0x01, 0x40}, {0xB1, 0x40, 0x7F}, {0xE0, 0x00, 0x40}, {0x90, 0x3C, 0x64},
        {0x80, 0x3C, 0x00}, {0xD0, 0x20}, {0xB0, 0x41, 0x00}, {0xA0, 0x3C, 0x10}};
    // A press every 50 ms, and 50 others every 5 ms, each batch at its time.
    auto next = std::chrono::steady_clock::now();
    for (int press = 0; press < 20; ++press) {
        other.Send({0xB0, 0x40, static_cast<std::uint8_t>(press % 2 ? 0x00 : 0x7F)});
        for (int batch = 0; batch < 10; ++batch) {
            for (int i = 0; i < 50; ++i)
                other.Send(noise[static_cast<std::size_t>(i) % noise.size()]);
            next += 5ms;
            std::this_thread::sleep_until(next);
        }
    }
    // A burst of 1,500 at once, sent as fast as the sequencer takes them: the press at its end
    // counts.
    for (int i = 0; i < 1500; ++i)
        other.Send(noise[static_cast<std::size_t>(i) % noise.size()]);
    other.Send({0xB0, 0x40, 0x7F});
    std::vector<std::string> flood = AlternatingPresses(4);
    for (const std::string& press : AlternatingPresses(21))
        flood.push_back(press);
    EXPECT_EQ(receiver.WaitForEvents(25, 10s), flood);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(changes.Told(), SentFlips(25));
    midi->Close();
}

TEST_F(AlsaInput, A2jmididsNamesAreFoundAgainByJacksInputAndOutputAfterANewClientNumber)
{
    JackServer jack;
    auto keys = std::make_unique<SeqClient>("USB Keystation", "USB Keystation MIDI 1");
    const auto bridged = [&](const SeqClient& client, const std::string& way) {
        return "a2j:USB Keystation [" + std::to_string(client.Port().client) + "] (" + way +
               "): USB Keystation MIDI 1";
    };
    const auto bridge = StartA2jmidid(jack, logs, bridged(*keys, "playback"));
    // a2jmidid subscribes to every port of the sequencer, the program's own among them, from a
    // hidden port of its own: that is no destination, and an output whose receiver quits
    // cannot be reached.
    auto receiver = std::make_unique<AseqDump>(logs);
    ASSERT_EQ(midi->Open(Listed(midi->Outputs(), receiver->Port())), OpenResult::Opened);
    ASSERT_TRUE(PollUntil([&] { return AlsaConnectionsFrom(Own("Midi Out")).size() == 2; }, 5s))
        << "a2jmidid bridges the program's output";
    receiver.reset();
    EXPECT_TRUE(PollUntil([&] { return !midi->Reachable(); }, 5s));
    midi->Close();

    // The program's own ports of the sequencer, bridged, beside another program's client of the
    // same name.
    SeqClient namesake("Trelvo", "Midi Out");
    ASSERT_TRUE(PollUntil(
        [&] {
            const auto outputs = midi->Outputs();
            return std::any_of(outputs.begin(), outputs.end(), [&](const MidiPort& port) {
                return port.name == namesake.Port().ListedName();
            });
        },
        5s));
    ASSERT_EQ(midi->Open(Listed(midi->Outputs(), namesake.Port())), OpenResult::Opened);
    midi->OpenInput(MidiPort{{}, "Nobody:Nothing", PortDirection::Input, "ALSA", 0});
    midi->OpenFeedback(MidiPort{{}, "Nobody:Nothing", PortDirection::Output, "ALSA", 0});
    ASSERT_TRUE(PollUntil([&] { return !Own("Midi In").empty() && !Own("Feedback Out").empty(); },
                          5s));
    const std::string self = Own("Feedback Out");
    const std::string mine = "a2j:Trelvo [" + self.substr(0, self.find(':')) + "] (";
    const std::string theirs = "a2j:Trelvo [" + std::to_string(namesake.Port().client) + "] (";
    ASSERT_TRUE(PollUntil(
        [&] {
            const auto ports = jack.Ports();
            for (const std::string& port :
                 {mine + "capture): Midi Out", mine + "capture): Feedback Out",
                  mine + "playback): Midi In", theirs + "capture): Midi Out"})
                if (std::find(ports.begin(), ports.end(), port) == ports.end())
                    return false;
            return true;
        },
        10s))
        << "a2jmidid bridges the program's ports and the namesake's";

    std::unique_ptr<JackBackend> jackMidi;
    {
        JackClientLock lock;
        jackMidi = std::make_unique<JackBackend>(LastingProblems(), midi->Client());
    }
    // None of the program's own is JACK's input or output; the namesake's are.
    for (const std::vector<MidiPort>& ports : {jackMidi->Inputs(), jackMidi->Outputs()})
        for (const MidiPort& port : ports)
            EXPECT_NE(port.name.rfind(mine, 0), 0u) << port.name;
    ListedAs(jackMidi->Inputs(), theirs + "capture): Midi Out");
    ListedAs(jackMidi->Outputs(), theirs + "playback): Midi Out");
    // The keyboard's pedal works the switch through JACK, whose message goes back to the
    // keyboard.
    Changes jackChanges;
    jackMidi->SetSwitch(core, jackChanges.Listener());
    jackMidi->ChooseTrigger(kPedal, TriggerMode::EachPressFlips);
    ASSERT_EQ(jackMidi->Open(ListedAs(jackMidi->Outputs(), bridged(*keys, "playback"))),
              OpenResult::Opened);
    jackMidi->OpenInput(ListedAs(jackMidi->Inputs(), bridged(*keys, "capture")));
    ASSERT_TRUE(PollUntil(
        [&] {
            return jack.Connections("Trelvo:Midi In") ==
                   std::vector<std::string>{bridged(*keys, "capture")};
        },
        5s));
    // Made in a patchbay: connections from the program's own bridged outputs to its input, and
    // from its output to its own bridged input, are taken away; the namesake's stays.
    ASSERT_TRUE(jack.Link(mine + "capture): Midi Out", "Trelvo:Midi In"));
    ASSERT_TRUE(jack.Link(mine + "capture): Feedback Out", "Trelvo:Midi In"));
    ASSERT_TRUE(jack.Link(theirs + "capture): Midi Out", "Trelvo:Midi In"));
    ASSERT_TRUE(jack.Link("Trelvo:Midi Out", mine + "playback): Midi In"));
    std::vector<std::string> kept{bridged(*keys, "capture"), theirs + "capture): Midi Out"};
    std::sort(kept.begin(), kept.end());
    EXPECT_TRUE(PollUntil(
        [&] {
            auto from = jack.Connections("Trelvo:Midi In");
            std::sort(from.begin(), from.end());
            return from == kept && jack.Connections("Trelvo:Midi Out") ==
                                       std::vector<std::string>{bridged(*keys, "playback")};
        },
        5s));
    // A press from the program's own sequencer output reaches JACK, and works no switch there.
    {
        MidiDump seen(jack, jack.ClientName("own-output"));
        ASSERT_TRUE(jack.Link(mine + "capture): Midi Out", seen.Port()));
        midi->Send({0xB0, 0x40, 0x7F});
        midi->Send({0xB0, 0x40, 0x00});
        EXPECT_EQ(seen.WaitForEvents(2, 5s), (std::vector<std::string>{"b0 40 7f", "b0 40 00"}));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(jackChanges.Told(), std::vector<std::string>{});
    }
    ASSERT_TRUE(jack.Link(theirs + "capture): Midi Out", "Trelvo:Midi In", false));
    keys->Send({0xB0, 0x40, 0x7F});
    EXPECT_EQ(keys->WaitForReceived(1, 5s), std::vector<std::string>{"b0 4a 7f"});

    // Plugged in again under another client number: a2jmidid's names carry the new one.
    const int old = keys->Port().client;
    keys.reset();
    ASSERT_TRUE(PollUntil([&] { return !jackMidi->Reachable(); }, 5s));
    SeqClient taken("Another Device", "port");
    keys = std::make_unique<SeqClient>("USB Keystation", "USB Keystation MIDI 1");
    ASSERT_NE(keys->Port().client, old);
    ASSERT_TRUE(PollUntil(
        [&] {
            return jackMidi->Reachable() && jack.Connections("Trelvo:Midi In") ==
                                                std::vector<std::string>{bridged(*keys, "capture")};
        },
        10s));
    EXPECT_EQ(jack.Connections("Trelvo:Midi Out"),
              std::vector<std::string>{bridged(*keys, "playback")});
    keys->Send({0xB0, 0x40, 0x7F});
    EXPECT_EQ(keys->WaitForReceived(1, 5s), std::vector<std::string>{"b0 4a 00"});
    EXPECT_EQ(jackChanges.Told(), SentFlips(2));
    jackMidi->Close();
    jackMidi.reset(); // before its JACK server ends
}

TEST_F(AlsaInput, AnInputOfEachServiceSendsThroughTheOthersOutput)
{
    midi.reset();
    JackServer jack;
    MidiDump jackReceiver(jack, jack.ClientName("receiver"));
    AseqDump alsaReceiver(logs);
    SeqClient pedal("Pedal Board", "Pedal");
    // A pedal on JACK: a keyboard of the sequencer's, bridged.
    SeqClient keys("USB Keystation", "USB Keystation MIDI 1");
    const std::string jackPedal = "a2j:USB Keystation [" + std::to_string(keys.Port().client) +
                                  "] (capture): USB Keystation MIDI 1";
    const auto bridge = StartA2jmidid(jack, logs, jackPedal);
    std::unique_ptr<MidiBackend> both;
    {
        JackClientLock lock;
        both = CreatePlatformMidiBackend(LastingProblems());
    }
    both->SetSwitch(core, changes.Listener());
    both->ChooseTrigger(kPedal, TriggerMode::EachPressFlips);

    // The sequencer's pedal, JACK's receiver: sent from the sequencer's thread through JACK.
    ASSERT_EQ(both->Open(ListedAs(both->Outputs(), jackReceiver.Port())), OpenResult::Opened);
    both->OpenInput(Listed(both->Inputs(), pedal.Port()));
    ASSERT_TRUE(PollUntil([&] { return Feeds(pedal.Port().Address()); }, 5s));
    pedal.Send({0xB0, 0x40, 0x7F});
    EXPECT_EQ(jackReceiver.WaitForEvents(1, 5s), std::vector<std::string>{"b0 4a 7f"});

    // JACK's pedal, the sequencer's receiver: sent from JACK's thread through the sequencer.
    ASSERT_EQ(both->Open(Listed(both->Outputs(), alsaReceiver.Port())), OpenResult::Opened);
    both->OpenInput(ListedAs(both->Inputs(), jackPedal));
    ASSERT_TRUE(PollUntil(
        [&] { return jack.Connections("Trelvo:Midi In") == std::vector<std::string>{jackPedal}; },
        5s));
    EXPECT_TRUE(PollUntil([&] { return !Feeds(pedal.Port().Address()); }, 5s))
        << "one input at a time";
    // The sequencer's output, bridged, is the program's own to JACK too: not let feed its
    // input, nor listed.
    const std::string self = Own("Midi Out");
    const std::string bridgedOwn =
        "a2j:Trelvo [" + self.substr(0, self.find(':')) + "] (capture): Midi Out";
    ASSERT_TRUE(PollUntil(
        [&] {
            const auto ports = jack.Ports();
            return std::find(ports.begin(), ports.end(), bridgedOwn) != ports.end();
        },
        10s));
    ASSERT_TRUE(jack.Link(bridgedOwn, "Trelvo:Midi In"));
    EXPECT_TRUE(PollUntil(
        [&] { return jack.Connections("Trelvo:Midi In") == std::vector<std::string>{jackPedal}; },
        5s));
    for (const MidiPort& input : both->Inputs())
        EXPECT_NE(input.name, bridgedOwn);
    keys.Send({0xB0, 0x40, 0x7F});
    EXPECT_EQ(alsaReceiver.WaitForEvents(1, 5s), std::vector<std::string>{"b0 4a 00"});
    EXPECT_EQ(changes.WaitFor(2), SentFlips(2));
    both->Close();
    both.reset(); // before its JACK server ends
}

TEST_F(AlsaInput, PressesReadLateTogetherAreTimedAsTheyCame)
{
    AseqDump receiver(logs);
    SeqClient pedal("Pedal Board", "Pedal");
    // The listener holds the back end's thread at the first change, as a slow one would:
    // the release and the next press, 30 ms apart, are read together after it.
    std::atomic<int> told{0};
    midi->SetSwitch(core, [&](SwitchSide, bool) {
        if (told.fetch_add(1) == 0)
            std::this_thread::sleep_for(150ms);
    });
    midi->ChooseTrigger(kPedal, TriggerMode::EachPressFlips);
    ASSERT_EQ(midi->Open(Listed(midi->Outputs(), receiver.Port())), OpenResult::Opened);
    midi->OpenInput(Listed(midi->Inputs(), pedal.Port()));
    ASSERT_TRUE(PollUntil([&] { return Feeds(pedal.Port().Address()); }, 5s));
    pedal.Send({0xB0, 0x40, 0x7F});
    ASSERT_EQ(receiver.WaitForEvents(1, 5s).size(), 1u);
    pedal.Send({0xB0, 0x40, 0x00});
    std::this_thread::sleep_for(30ms);
    pedal.Send({0xB0, 0x40, 0x7F});
    EXPECT_EQ(receiver.WaitForEvents(2, 5s), AlternatingPresses(2));
    EXPECT_TRUE(PollUntil([&] { return told.load() == 2; }, 5s));
    midi->Close();
}
