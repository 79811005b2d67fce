// From a trigger at the switch's MIDI input to the switch's message at a receiver, over a real
// MIDI service: a momentary pedal of the benchmark's own (controller 64 on channel 1, 127 for a
// press, 0 for a release), the switch, and a receiver, all clients of the service in this
// process. The switch is the program's back end (JackBackend or AlsaSeqBackend) working a
// SwitchCore set through SetSwitch, its input chosen and its output opened through MidiBackend
// as the program does; or a bare pass-through client of the same service that turns each press
// into the same message, controller 74 at 127 and 0 by turns: over JACK in its process
// callback, at the press's frame; over ALSA on a thread of its own that reads its port and
// sends at once.
//
// Over JACK the pedal writes each press at a frame of its own schedule and notes jack_get_time
// in its process callback; the receiver notes jack_get_time in its own, the event's frame and
// the first frame of its cycle. Over ALSA both note the monotonic clock, the pedal as it sends,
// the receiver's thread as it reads.
//   bench_input latency trelvo|bare PRESSES jack|alsa
//   bench_input rate trelvo|bare FLIPS_PER_STEP START_RATE HIGHEST HALVINGS
// "rate" raises the pedal's rate on JACK until flips are lost or the messages at the receiver
// are not the flips'. Prints one JSON object. JACK's server is
// the one JACK_DEFAULT_SERVER names; the clients' names come from TRELVO_BENCH_RECEIVER,
// TRELVO_BENCH_PEDAL and TRELVO_BENCH_PASS.
#include "JackClientLock.h"
#include "Receivers.h"
#include "midi/AlsaSeqBackend.h"
#include "midi/JackBackend.h"
#include "midi/SwitchCore.h"
#include "session/Problems.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t kPedal = 64;
constexpr std::uint8_t kSwitchController = 74;
// How long the pedal is held down and let go at the least: over JACK, where the trigger reads
// the frames the pedal wrote at, past the debounce; over ALSA, where the sequencer stamps each
// message as it arrives, past the debounce by more than the tens of milliseconds that the
// guest's emulation delays a message's delivery now and then.
constexpr std::chrono::milliseconds kJackHold{25};
constexpr std::chrono::milliseconds kAlsaHold{60};

// One step of a pedal's script: its time from the script's start, and the pedal's value.
struct Step
{
    std::chrono::microseconds at;
    std::uint8_t value;
};

// A pedal pressed and released \a presses times, held and let go \a hold to \a hold + 10 ms
// each, longer than the trigger's debounce, at no fixed phase of a cycle.
std::vector<Step> PedalScript(long presses, std::chrono::milliseconds hold)
{
    std::mt19937 random(7);
    const int least = static_cast<int>(hold.count()) * 1000;
    std::uniform_int_distribution<int> held(least, least + 10'000);
    std::vector<Step> script;
    std::chrono::microseconds at{std::uniform_int_distribution<int>(0, 5'000)(random)};
    for (long i = 0; i < presses; ++i) {
        script.push_back({at, 127});
        at += std::chrono::microseconds(held(random));
        script.push_back({at, 0});
        at += std::chrono::microseconds(held(random));
    }
    return script;
}

// The same pedal flipping \a rate times a second for \a flips flips, held for half of each.
std::vector<Step> SquarePedal(double rate, long flips)
{
    std::vector<Step> script;
    const double period = 1e6 / rate;
    for (long i = 0; i < flips; ++i) {
        script.push_back({std::chrono::microseconds(std::llround(i * period)), 127});
        script.push_back({std::chrono::microseconds(std::llround((i + 0.5) * period)), 0});
    }
    return script;
}

// A JACK client that plays a pedal's script on its port "out", each step at the frame its time
// gives, counted from the first cycle after Play; it logs each press with jack_get_time in that
// cycle's callback, the frame, and the cycle's first frame.
class JackPedal : public EventLog
{
public:
    JackPedal()
    {
        client_ = jack_client_open(ClientName("TRELVO_BENCH_PEDAL", "bench-pedal").c_str(),
                                   JackNoStartServer, nullptr);
        if (!client_)
            throw std::runtime_error("no JACK server");
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &JackPedal::Process, this);
        jack_activate(client_);
    }
    ~JackPedal()
    {
        jack_deactivate(client_);
        jack_client_close(client_);
    }

    std::string PortName() const { return jack_port_name(port_); }
    jack_client_t* Client() const { return client_; }
    bool Connected() const { return jack_port_connected(port_) > 0; }

    // Plays \a script from the next cycle on; whether it was played within its time and 20 s.
    bool Play(const std::vector<Step>& script)
    {
        const jack_nframes_t rate = jack_get_sample_rate(client_);
        frames_.clear();
        for (const Step& step : script)
            frames_.push_back(
                {static_cast<jack_nframes_t>(step.at.count() * rate / 1'000'000), step.value});
        next_ = 0;
        started_ = false;
        playing_.store(true, std::memory_order_release);
        const auto deadline =
            std::chrono::steady_clock::now() + 20s + (script.empty() ? 0us : script.back().at);
        while (playing_.load(std::memory_order_acquire)) {
            if (std::chrono::steady_clock::now() > deadline) {
                playing_.store(false);
                return false;
            }
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

private:
    struct Frame
    {
        jack_nframes_t at;
        std::uint8_t value;
    };

    static int Process(jack_nframes_t frames, void* self)
    {
        static_cast<JackPedal*>(self)->Cycle(frames);
        return 0;
    }
    void Cycle(jack_nframes_t frames)
    {
        void* buffer = jack_port_get_buffer(port_, frames);
        jack_midi_clear_buffer(buffer);
        if (!playing_.load(std::memory_order_acquire))
            return;
        const jack_time_t now = jack_get_time();
        const jack_nframes_t start = jack_last_frame_time(client_);
        if (!started_) {
            base_ = start;
            started_ = true;
        }
        for (; next_ < frames_.size(); ++next_) {
            // A step that a late cycle passed by goes at its first frame.
            const auto due = static_cast<std::int32_t>(base_ + frames_[next_].at - start);
            if (due >= static_cast<std::int32_t>(frames))
                break;
            const jack_nframes_t offset = due < 0 ? 0 : static_cast<jack_nframes_t>(due);
            const unsigned char bytes[3] = {0xB0, kPedal, frames_[next_].value};
            if (jack_midi_event_write(buffer, offset, bytes, 3) == 0 && bytes[2] >= 64)
                Add({now, start + offset, {bytes[0], bytes[1], bytes[2]}, start});
        }
        if (next_ == frames_.size())
            playing_.store(false, std::memory_order_release);
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::vector<Frame> frames_;
    std::size_t next_ = 0;
    bool started_ = false;
    jack_nframes_t base_ = 0;
    std::atomic<bool> playing_{false};
};

// The least a JACK switch worked by a pedal does: in its process callback, each press on its
// input flips it and writes its message, at the press's frame, to its output.
class JackPassThrough
{
public:
    JackPassThrough()
    {
        client_ = jack_client_open(ClientName("TRELVO_BENCH_PASS", "bench-pass").c_str(),
                                   JackNoStartServer, nullptr);
        if (!client_)
            throw std::runtime_error("no JACK server");
        in_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        out_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, &JackPassThrough::Process, this);
        jack_activate(client_);
    }
    ~JackPassThrough()
    {
        jack_deactivate(client_);
        jack_client_close(client_);
    }

    // Connects \a pedal to its input and its output to \a receiver.
    void Connect(const JackPedal& pedal, const JackReceiver& receiver)
    {
        if (jack_connect(client_, pedal.PortName().c_str(), jack_port_name(in_)) != 0 ||
            jack_connect(client_, jack_port_name(out_), receiver.PortName().c_str()) != 0)
            throw std::runtime_error("the pass-through could not be connected");
    }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* pass = static_cast<JackPassThrough*>(self);
        void* out = jack_port_get_buffer(pass->out_, frames);
        jack_midi_clear_buffer(out);
        void* in = jack_port_get_buffer(pass->in_, frames);
        for (std::uint32_t i = 0, n = jack_midi_get_event_count(in); i < n; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) != 0 || event.size != 3 ||
                event.buffer[0] != 0xB0 || event.buffer[1] != kPedal || event.buffer[2] < 64)
                continue;
            pass->post_ = !pass->post_;
            const unsigned char message[3] = {0xB0, kSwitchController,
                                              static_cast<unsigned char>(pass->post_ ? 127 : 0)};
            jack_midi_event_write(out, event.time, message, 3);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_ = nullptr;
    jack_port_t* out_ = nullptr;
    bool post_ = false;
};

// An ALSA sequencer client whose port "out" a pedal's presses and releases leave from, sent
// directly to its subscribers; it logs each press with the monotonic clock as it goes.
class AlsaPedal : public EventLog
{
public:
    AlsaPedal()
    {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0)
            throw std::runtime_error("no ALSA sequencer");
        snd_seq_set_client_name(seq_, ClientName("TRELVO_BENCH_PEDAL", "bench-pedal").c_str());
        port_ = snd_seq_create_simple_port(
            seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }
    ~AlsaPedal() { snd_seq_close(seq_); }

    int Client() const { return snd_seq_client_id(seq_); }
    int Port() const { return port_; }
    // Whether a port is subscribed to the pedal's.
    bool Connected() const
    {
        snd_seq_query_subscribe_t* query;
        snd_seq_query_subscribe_alloca(&query);
        snd_seq_addr_t root{static_cast<unsigned char>(Client()),
                            static_cast<unsigned char>(port_)};
        snd_seq_query_subscribe_set_root(query, &root);
        snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
        snd_seq_query_subscribe_set_index(query, 0);
        return snd_seq_query_port_subscribers(seq_, query) == 0;
    }

    // Plays \a script on this thread, each step at its time from now.
    bool Play(const std::vector<Step>& script)
    {
        const auto start = std::chrono::steady_clock::now();
        for (const Step& step : script) {
            std::this_thread::sleep_until(start + step.at);
            snd_seq_event_t event;
            snd_seq_ev_clear(&event);
            snd_seq_ev_set_source(&event, port_);
            snd_seq_ev_set_subs(&event);
            snd_seq_ev_set_direct(&event);
            snd_seq_ev_set_controller(&event, 0, kPedal, step.value);
            const std::uint64_t at = MonotonicUs();
            if (snd_seq_event_output_direct(seq_, &event) < 0)
                return false;
            if (step.value >= 64)
                Add({at, 0, {0xB0, kPedal, step.value}});
        }
        return true;
    }

private:
    snd_seq_t* seq_ = nullptr;
    int port_ = -1;
};

// The least an ALSA switch worked by a pedal does: a thread of its own waits on its client,
// reads each event, and for each press flips and sends its message at once, directly, from
// its port "out". It is subscribed to the pedal and to the receiver before it starts.
class AlsaPassThrough
{
public:
    AlsaPassThrough(int pedalClient, int pedalPort, int receiverClient, int receiverPort)
    {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
            throw std::runtime_error("no ALSA sequencer");
        snd_seq_set_client_name(seq_, ClientName("TRELVO_BENCH_PASS", "bench-pass").c_str());
        in_ = snd_seq_create_simple_port(
            seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        out_ = snd_seq_create_simple_port(
            seq_, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        if (snd_seq_connect_from(seq_, in_, pedalClient, pedalPort) < 0 ||
            snd_seq_connect_to(seq_, out_, receiverClient, receiverPort) < 0)
            throw std::runtime_error("the pass-through could not be subscribed");
        events_.Start(seq_, [this](const snd_seq_event_t& event) {
            if (event.type != SND_SEQ_EVENT_CONTROLLER || event.data.control.channel != 0 ||
                event.data.control.param != kPedal || event.data.control.value < 64)
                return;
            post_ = !post_;
            snd_seq_event_t message;
            snd_seq_ev_clear(&message);
            snd_seq_ev_set_source(&message, out_);
            snd_seq_ev_set_subs(&message);
            snd_seq_ev_set_direct(&message);
            snd_seq_ev_set_controller(&message, 0, kSwitchController, post_ ? 127 : 0);
            snd_seq_event_output_direct(seq_, &message);
        });
    }
    ~AlsaPassThrough()
    {
        events_.Stop();
        snd_seq_close(seq_);
    }

private:
    snd_seq_t* seq_ = nullptr;
    int in_ = -1;
    int out_ = -1;
    bool post_ = false;
    AlsaEvents events_;
};

// The program's back end as the program sets it up for an input: the switch it works, the
// trigger, the input, and its output open; it counts the changes it reports.
class ProgramSwitch
{
public:
    ProgramSwitch(std::unique_ptr<MidiBackend> midi, const std::string& source,
                  const std::string& destination)
        : midi_(std::move(midi))
    {
        midi_->Outputs();
        midi_->SetSwitch(core_, [this](SwitchSide, bool sent) {
            changes.fetch_add(1);
            if (sent)
                sentByBackEnd.fetch_add(1);
        });
        midi_->ChooseTrigger(Trigger{TriggerKind::Controller, kPedal, 1},
                             TriggerMode::EachPressFlips);
        const auto named = [](const std::vector<MidiPort>& ports, const std::string& name) {
            const auto found = std::find_if(ports.begin(), ports.end(), [&](const MidiPort& p) {
                return p.stableName == name || p.name == name || p.name.rfind(name + " ", 0) == 0;
            });
            return found == ports.end() ? std::nullopt : std::optional<MidiPort>(*found);
        };
        std::optional<MidiPort> input, output;
        for (const auto until = std::chrono::steady_clock::now() + 5s;
             (!input || !output) && std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(20ms)) {
            input = named(midi_->Inputs(), source);
            output = named(midi_->Outputs(), destination);
        }
        if (!input)
            why = "the back end lists no input " + source;
        else if (!output)
            why = "the back end lists no output " + destination;
        else if (midi_->Open(*output) != OpenResult::Opened)
            why = "the back end could not open " + destination;
        else
            midi_->OpenInput(input);
    }
    ~ProgramSwitch()
    {
        midi_->OpenInput(std::nullopt);
        midi_->Close();
    }

    // Why it is not set up, or empty.
    std::string why;
    std::atomic<long> changes{0};
    std::atomic<long> sentByBackEnd{0};

private:
    std::shared_ptr<SwitchCore> core_ = std::make_shared<SwitchCore>();
    std::unique_ptr<MidiBackend> midi_;
};

// The switch's messages among a receiver's events from \a first on.
std::vector<Event> SwitchMessages(const EventLog& receiver, std::size_t first = 0)
{
    std::vector<Event> out;
    for (std::size_t i = first; i < receiver.Count(); ++i)
        if (receiver.At(i).bytes[0] == 0xB0 && receiver.At(i).bytes[1] == kSwitchController)
            out.push_back(receiver.At(i));
    return out;
}

// Whether \a messages alternate between 127 and 0, from the side before \a last on.
bool Alternate(const std::vector<Event>& messages, std::optional<std::uint8_t> last)
{
    for (const Event& message : messages) {
        if (message.bytes[2] != 0 && message.bytes[2] != 127)
            return false;
        if (last && message.bytes[2] == *last)
            return false;
        last = message.bytes[2];
    }
    return true;
}

// Why the pedal's presses do not reach the receiver, or empty: waits up to 2 s until something
// is connected to the pedal, then presses it until one of its messages arrives, for up to 10 s
// (PipeWire's links carry some cycles after they are made).
template <typename Pedal>
std::string Carries(Pedal& pedal, const EventLog& receiver)
{
    for (const auto until = std::chrono::steady_clock::now() + 2s; !pedal.Connected();
         std::this_thread::sleep_for(10ms))
        if (std::chrono::steady_clock::now() > until)
            return "nothing connected to the pedal within 2 s";
    for (const auto until = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < until;) {
        pedal.Play({{0us, 127}, {30ms, 0}});
        for (int i = 0; i < 25; ++i) {
            std::this_thread::sleep_for(10ms);
            if (!SwitchMessages(receiver).empty()) {
                std::this_thread::sleep_for(100ms);
                return "";
            }
        }
    }
    return "no press reached the receiver in 10 s";
}

// One round of \a presses through the switch: each press's time from the pedal's log to the
// arrival of its message; over JACK also how many cycles later it arrived, and at which frame.
template <typename Pedal>
int Round(Pedal& pedal, const EventLog& receiver, long presses, std::chrono::milliseconds hold,
          jack_client_t* jack, const ProgramSwitch* program)
{
    std::ostringstream out;
    out << "{\"sent\": " << presses;
    if (jack)
        out << ", \"period_frames\": " << jack_get_buffer_size(jack)
            << ", \"rate\": " << jack_get_sample_rate(jack);
    const std::string why =
        program && !program->why.empty() ? program->why : Carries(pedal, receiver);
    if (!why.empty()) {
        std::printf("%s, \"received\": 0, \"unmeasured\": \"%s\"}\n", out.str().c_str(),
                    why.c_str());
        return 0;
    }
    const std::size_t firstPress = pedal.Count();
    const std::size_t firstArrival = receiver.Count();
    const std::vector<Event> before = SwitchMessages(receiver);
    const long changesBefore = program ? program->changes.load() : 0;
    const long sentBefore = program ? program->sentByBackEnd.load() : 0;
    const bool played = pedal.Play(PedalScript(presses, hold));
    WaitFor(receiver, firstArrival + static_cast<std::size_t>(presses));
    const std::vector<Event> arrived = SwitchMessages(receiver, firstArrival);
    const std::size_t n = std::min(arrived.size(), pedal.Count() - firstPress);
    std::vector<long long> latencies, cyclesLater;
    long sameFrame = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Event& press = pedal.At(firstPress + i);
        latencies.push_back(static_cast<long long>(arrived[i].taken) -
                            static_cast<long long>(press.taken));
        if (jack) {
            cyclesLater.push_back(static_cast<std::int32_t>(arrived[i].cycle - press.cycle) /
                                  static_cast<std::int32_t>(jack_get_buffer_size(jack)));
            sameFrame += arrived[i].frame == press.frame;
        }
    }
    const auto list = [&](const char* name, const std::vector<long long>& values) {
        out << ", \"" << name << "\": [";
        for (std::size_t i = 0; i < values.size(); ++i)
            out << (i ? ", " : "") << values[i];
        out << "]";
    };
    out << ", \"played\": " << (played ? "true" : "false") << ", \"received\": " << arrived.size()
        << ", \"matched\": " << (Alternate(arrived, before.back().bytes[2]) ? "true" : "false");
    list("latencies_us", latencies);
    if (jack) {
        list("cycles_later", cyclesLater);
        out << ", \"same_frame\": " << sameFrame;
    }
    if (program)
        out << ", \"changes\": " << program->changes.load() - changesBefore
            << ", \"sent_by_back_end\": " << program->sentByBackEnd.load() - sentBefore;
    std::printf("%s}\n", out.str().c_str());
    return 0;
}

// The program's back end for \a service, its JACK client opened under the tests' lock.
std::unique_ptr<MidiBackend> ProgramBackEnd(bool alsa)
{
    // Left behind with a server that does not answer, its thread may still tell of it.
    static StderrProblems problems;
    if (alsa)
        return std::make_unique<AlsaSeqBackend>(problems);
    JackClientLock lock;
    auto midi = std::make_unique<JackBackend>(problems);
    midi->Outputs();
    return midi;
}

int Latency(const std::string& subject, long presses, bool alsa)
{
    const bool trelvo = subject == "trelvo";
    if (alsa) {
        AlsaReceiver receiver;
        AlsaPedal pedal;
        if (trelvo) {
            ProgramSwitch program(ProgramBackEnd(true),
                                  ClientName("TRELVO_BENCH_PEDAL", "bench-pedal") + ":out",
                                  receiver.StableName());
            return Round(pedal, receiver, presses, kAlsaHold, nullptr, &program);
        }
        AlsaPassThrough pass(pedal.Client(), pedal.Port(), receiver.Client(), receiver.Port());
        return Round(pedal, receiver, presses, kAlsaHold, nullptr, nullptr);
    }
    JackReceiver receiver;
    JackPedal pedal;
    if (trelvo) {
        ProgramSwitch program(ProgramBackEnd(false), pedal.PortName(), receiver.PortName());
        return Round(pedal, receiver, presses, kJackHold, pedal.Client(), &program);
    }
    JackPassThrough pass;
    pass.Connect(pedal, receiver);
    return Round(pedal, receiver, presses, kJackHold, pedal.Client(), nullptr);
}

// The pedal's rate raised by a quarter at each step from \a start flips a second, up to
// \a highest, until a step loses flips or its messages are not the flips', then halved
// between the last whole step and that one \a halvings times.
int Rate(bool trelvo, long flips, double start, double highest, int halvings)
{
    JackReceiver receiver;
    JackPedal pedal;
    std::optional<ProgramSwitch> program;
    std::optional<JackPassThrough> pass;
    if (trelvo) {
        program.emplace(ProgramBackEnd(false), pedal.PortName(), receiver.PortName());
    } else {
        pass.emplace();
        pass->Connect(pedal, receiver);
    }
    jack_client_t* jack = pedal.Client();
    std::ostringstream out;
    out << "{\"period_frames\": " << jack_get_buffer_size(jack)
        << ", \"rate\": " << jack_get_sample_rate(jack);
    const std::string why =
        program && !program->why.empty() ? program->why : Carries(pedal, receiver);
    if (!why.empty()) {
        std::printf("%s, \"unmeasured\": \"%s\"}\n", out.str().c_str(), why.c_str());
        return 0;
    }
    std::ostringstream steps;
    const auto whole = [&](double rate) {
        const std::size_t firstPress = pedal.Count();
        const std::size_t firstArrival = receiver.Count();
        const std::vector<Event> before = SwitchMessages(receiver);
        pedal.Play(SquarePedal(rate, flips));
        WaitFor(receiver, firstArrival + static_cast<std::size_t>(flips));
        const std::vector<Event> arrived = SwitchMessages(receiver, firstArrival);
        long sameFrame = 0;
        for (std::size_t i = 0; i < arrived.size() && firstPress + i < pedal.Count(); ++i)
            sameFrame += arrived[i].frame == pedal.At(firstPress + i).frame;
        const bool ok = static_cast<long>(arrived.size()) == flips &&
                        static_cast<long>(pedal.Count() - firstPress) == flips &&
                        Alternate(arrived, before.back().bytes[2]);
        steps << (steps.tellp() > 0 ? ", " : "") << "{\"rate\": " << rate
              << ", \"flips\": " << flips << ", \"arrived\": " << arrived.size()
              << ", \"whole\": " << (ok ? "true" : "false") << ", \"same_frame\": " << sameFrame
              << "}";
        // The next step begins well past this one's debounce.
        std::this_thread::sleep_for(100ms);
        return ok;
    };
    double largest = 0, lossy = 0;
    for (double rate = start; rate <= highest && !lossy; rate *= 1.25)
        (whole(rate) ? largest : lossy) = rate;
    for (int i = 0; i < halvings && lossy && largest; ++i) {
        const double rate = (largest + lossy) / 2;
        (whole(rate) ? largest : lossy) = rate;
    }
    out << ", \"largest_whole\": " << largest << ", \"first_lossy\": " << lossy << ", \"steps\": ["
        << steps.str() << "]}";
    std::printf("%s\n", out.str().c_str());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "latency" && argc >= 5 &&
            (std::strcmp(argv[2], "trelvo") == 0 || std::strcmp(argv[2], "bare") == 0))
            return Latency(argv[2], std::atol(argv[3]), std::strcmp(argv[4], "alsa") == 0);
        if (mode == "rate" && argc >= 7 &&
            (std::strcmp(argv[2], "trelvo") == 0 || std::strcmp(argv[2], "bare") == 0))
            return Rate(std::strcmp(argv[2], "trelvo") == 0, std::atol(argv[3]), std::atof(argv[4]),
                        std::atof(argv[5]), std::atoi(argv[6]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_input: %s\n", error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_input latency trelvo|bare PRESSES jack|alsa | rate "
                         "trelvo|bare FLIPS_PER_STEP START_RATE HIGHEST HALVINGS\n");
    return 2;
}
