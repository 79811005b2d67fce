// Delivery over a real MIDI service: from a press to the event's arrival at a receiver of the
// benchmark's own. Over JACK (jackd's or PipeWire's) both ends are read on JACK's own clock:
// jack_get_time at the hand-over to the MIDI service, and at the receiver both the moment its
// process callback takes the event and the event's frame time (the nominal start of that
// cycle, which a late cycle runs after). Over ALSA's sequencer both are read on the monotonic
// clock, at the receiver when its thread reads the event. The sender is the program's main
// window (offscreen, real mouse events) on the program's own list of outputs; or a bare RtMidi
// sender behind the press benchmark's bare switch, clicked the same way; or a bare RtMidi
// sender in a loop with no window.
//   bench_delivery latency trelvo|rtmidi|rtmidi-loop PRESSES [jack|alsa]
//   bench_delivery load trelvo|rtmidi RATE_PER_SECOND SECONDS
//   bench_delivery burst
// Prints one JSON object. The JACK server is the one JACK_DEFAULT_SERVER names.
#include "BenchSupport.h"
#include "JackClientLock.h"
#include "Receivers.h"
#include "app/MainWindow.h"
#include "midi/PlatformMidiBackend.h"
#include "session/Messages.h"
#include "session/Problems.h"

#include <RtMidi.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <execinfo.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Forwards to the program's back end, noting the time of each hand-over on \a clock.
class TimedBackend final : public MidiBackend
{
public:
    TimedBackend(MidiBackend& inner, std::uint64_t (*clock)()) : inner_(inner), clock_(clock) {}
    std::vector<MidiPort> Outputs() override { return inner_.Outputs(); }
    OpenResult Open(const MidiPort& port) override { return inner_.Open(port); }
    void Send(const MidiMessage& message) override
    {
        handovers.push_back(clock_());
        inner_.Send(message);
    }
    bool Reachable() override { return inner_.Reachable(); }
    void Close() override { inner_.Close(); }

    std::vector<std::uint64_t> handovers;

private:
    MidiBackend& inner_;
    std::uint64_t (*clock_)();
};

std::uint64_t JackClock()
{
    return jack_get_time();
}

// The program's MIDI services, their clients called "Trelvo", opened under the lock that
// keeps parallel tests' clients of that name apart; and a bare RtMidi client of that name.
std::unique_ptr<MidiBackend> OpenProgramClient()
{
    JackClientLock lock;
    // Left behind with a server that does not answer, its thread may still tell of it.
    static StderrProblems problems;
    auto midi = CreatePlatformMidiBackend(problems);
    midi->Outputs();
    return midi;
}

std::unique_ptr<RtMidiOut> OpenBareClient(RtMidi::Api api)
{
    JackClientLock lock;
    return std::make_unique<RtMidiOut>(api, "Trelvo");
}

// The index of the output \a stableName in \a midi's list, or -1.
int IndexOf(MidiBackend& midi, const std::string& stableName)
{
    const std::vector<MidiPort> outputs = midi.Outputs();
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (outputs[i].stableName == stableName)
            return static_cast<int>(i);
    return -1;
}

// The output \a stableName of \a midi's list; one of no service when it is not listed.
MidiPort PortOf(MidiBackend& midi, const std::string& stableName)
{
    for (const MidiPort& output : midi.Outputs())
        if (output.stableName == stableName)
            return output;
    return {};
}

// A message box offscreen would wait for ever for a click: a benchmark whose program
// reports a problem ends, saying which.
void EndOnMessage(const std::string& text, MessageIcon, const std::function<void()>&)
{
    std::cerr << "the program reported \"" << text << "\"\n";
    std::_Exit(3);
}

// The index of the output whose RtMidi name begins with \a name, or -1.
int RtMidiIndexOf(RtMidiOut& out, const std::string& name)
{
    for (unsigned i = 0; i < out.getPortCount(); ++i)
        if (out.getPortName(i).rfind(name, 0) == 0)
            return static_cast<int>(i);
    return -1;
}

// A working folder of the benchmark's own while it lives, holding Trelvo.ini with \a output
// and channel 1.
class WorkingFolder
{
public:
    explicit WorkingFolder(int output)
    {
        std::filesystem::create_directories(folder_);
        std::filesystem::current_path(folder_);
        const char bytes[2] = {static_cast<char>(output), 0};
        std::ofstream(folder_ / "Trelvo.ini", std::ios::binary).write(bytes, 2);
    }
    ~WorkingFolder()
    {
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(folder_);
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

private:
    std::filesystem::path folder_ =
        std::filesystem::temp_directory_path() / ("trelvo-bench-" + std::to_string(::getpid()));
};

// Runs \a presses on the program's main window, its output the one named \a stableName.
template <typename Presses>
void WithMainWindow(TimedBackend& midi, const std::string& stableName, Presses presses)
{
    WorkingFolder folder(IndexOf(midi, stableName));
    {
        ProgramParts parts(midi, &EndOnMessage);
        MainWindow window(parts.Parts());
        QTimer::singleShot(0, [&] {
            presses(window.findChild<QPushButton*>("switch"));
            window.done(1);
        });
        window.exec();
    }
}

void PrintLatencies(const EventLog& receiver, const std::vector<std::uint64_t>& handovers,
                    std::size_t first, jack_client_t* jack)
{
    std::cout << "{\"sent\": " << handovers.size() - first
              << ", \"received\": " << receiver.Count() - first;
    if (jack)
        std::cout << ", \"period_frames\": " << jack_get_buffer_size(jack)
                  << ", \"rate\": " << jack_get_sample_rate(jack);
    const std::size_t n = std::min(handovers.size(), receiver.Count());
    const auto list = [&](const char* name, auto arrival) {
        std::cout << ", \"" << name << "\": [";
        for (std::size_t i = first; i < n; ++i)
            std::cout << (i > first ? ", " : "")
                      << static_cast<long long>(arrival(receiver.At(i))) -
                             static_cast<long long>(handovers[i]);
        std::cout << "]";
    };
    list("latencies_us", [](const Event& event) { return event.taken; });
    if (jack)
        list("frame_latencies_us",
             [&](const Event& event) { return jack_frames_to_time(jack, event.frame); });
    std::cout << "}" << std::endl;
}

// Presses at random moments 1 to 5 ms apart: the program's switch, a bare RtMidi sender
// behind a bare switch, or a bare RtMidi sender alone.
int Latency(const std::string& sender, long presses, bool alsa)
{
    std::unique_ptr<JackReceiver> jackReceiver;
    std::unique_ptr<AlsaReceiver> alsaReceiver;
    EventLog* receiver;
    std::string stableName;
    if (alsa) {
        alsaReceiver = std::make_unique<AlsaReceiver>();
        receiver = alsaReceiver.get();
        stableName = alsaReceiver->StableName();
    } else {
        jackReceiver = std::make_unique<JackReceiver>();
        receiver = jackReceiver.get();
        stableName = jackReceiver->PortName();
    }
    jack_client_t* jack = jackReceiver ? jackReceiver->Client() : nullptr;
    const auto clock = alsa ? &MonotonicUs : &JackClock;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(1000, 5000); // µs between presses
    const auto pauseOnce = [&] {
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    };
    if (sender == "trelvo") {
        const auto platform = OpenProgramClient();
        TimedBackend midi(*platform, clock);
        WithMainWindow(midi, stableName, [&](QPushButton* button) {
            std::this_thread::sleep_for(200ms);
            QTest::mouseClick(button, Qt::LeftButton); // the connection's first send
            WaitFor(*receiver, 1);
            for (long i = 0; i < presses; ++i) {
                pauseOnce();
                QTest::mouseClick(button, Qt::LeftButton);
            }
            WaitFor(*receiver, static_cast<std::size_t>(presses) + 1);
        });
        PrintLatencies(*receiver, midi.handovers, 1, jack);
        return 0;
    }
    const auto out = OpenBareClient(alsa ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK);
    out->openPort(static_cast<unsigned>(RtMidiIndexOf(*out, stableName)), "Midi Out");
    std::vector<std::uint64_t> handovers;
    const auto send = [&](std::uint8_t value) {
        const unsigned char message[3] = {0xB0, 0x4A, value};
        handovers.push_back(clock());
        out->sendMessage(message, 3);
    };
    if (sender == "rtmidi-loop") {
        std::this_thread::sleep_for(200ms);
        for (long i = 0; i < presses; ++i) {
            pauseOnce();
            send(i % 2 ? 0x00 : 0x7F);
        }
    } else {
        // Clicked as the program's switch is, and like it, shows the new value once it has
        // sent it: where the sender's work after a send delays the receiver's wake-up (on a
        // processor emulated in software), both senders pay for that alike.
        CountingBackend none;
        WorkingFolder folder(0);
        ProgramParts parts(none, &EndOnMessage);
        MainWindow model(parts.Parts());
        BareSwitch baseline(*model.findChild<QPushButton*>("switch"), send);
        QTimer::singleShot(0, [&] {
            std::this_thread::sleep_for(200ms);
            for (long i = 0; i < presses; ++i) {
                pauseOnce();
                QTest::mouseClick(baseline.Button(), Qt::LeftButton);
            }
            model.done(1);
        });
        model.exec();
    }
    WaitFor(*receiver, static_cast<std::size_t>(presses));
    PrintLatencies(*receiver, handovers, 0, jack);
    return 0;
}

// Sends \a presses at \a rate a second through \a press, on a schedule of its own.
template <typename Press>
long Paced(long presses, long rate, Press press)
{
    long late = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < presses; ++i) {
        const auto due = start + std::chrono::nanoseconds(i * 1'000'000'000LL / rate);
        if (std::chrono::steady_clock::now() > due + 1ms)
            ++late;
        std::this_thread::sleep_until(due);
        press(i);
    }
    return late;
}

int Load(bool trelvo, long rate, long seconds)
{
    JackReceiver receiver;
    const long presses = rate * seconds;
    long late = 0;
    if (trelvo) {
        const auto platform = OpenProgramClient();
        TimedBackend midi(*platform, &JackClock);
        WithMainWindow(midi, receiver.PortName(), [&](QPushButton* button) {
            std::this_thread::sleep_for(200ms);
            late = Paced(presses, rate, [&](long) { QTest::mouseClick(button, Qt::LeftButton); });
            WaitFor(receiver, static_cast<std::size_t>(presses));
        });
    } else {
        const auto out = OpenBareClient(RtMidi::UNIX_JACK);
        out->openPort(static_cast<unsigned>(RtMidiIndexOf(*out, receiver.PortName())), "Midi Out");
        std::this_thread::sleep_for(200ms);
        late = Paced(presses, rate, [&](long i) {
            const unsigned char message[3] = {0xB0, 0x4A,
                                              static_cast<unsigned char>(i % 2 ? 0 : 0x7F)};
            out->sendMessage(message, 3);
        });
        WaitFor(receiver, static_cast<std::size_t>(presses));
    }
    bool alternating = receiver.Count() == static_cast<std::size_t>(presses);
    for (std::size_t i = 0; alternating && i < receiver.Count(); ++i) {
        const auto& bytes = receiver.At(i).bytes;
        alternating = bytes[0] == 0xB0 && bytes[1] == 0x4A && bytes[2] == (i % 2 ? 0x00 : 0x7F);
    }
    std::cout << "{\"sent\": " << presses << ", \"received\": " << receiver.Count()
              << ", \"in_order_alternating\": " << (alternating ? "true" : "false")
              << ", \"late_presses\": " << late << "}" << std::endl;
    return 0;
}

// Bursts sent at once through the program's JACK back end, doubling in size until one does
// not arrive whole, then halving the step between the largest whole one and it.
int Burst()
{
    JackReceiver receiver;
    const auto program = OpenProgramClient();
    MidiBackend& midi = *program;
    if (midi.Open(PortOf(midi, receiver.PortName())) != OpenResult::Opened)
        return 1;
    midi.Send({0xB0, 0x4A, 0x7F});
    WaitFor(receiver, 1);
    std::ostringstream tried;
    const auto whole = [&](long size) {
        const std::size_t before = receiver.Count();
        for (long i = 0; i < size; ++i)
            midi.Send({0xB0, 0x4A, static_cast<std::uint8_t>(i % 2 ? 0x00 : 0x7F)});
        WaitFor(receiver, before + static_cast<std::size_t>(size));
        const long arrived = static_cast<long>(receiver.Count() - before);
        tried << (tried.tellp() > 0 ? ", " : "") << "[" << size << ", " << arrived << "]";
        return arrived == size;
    };
    long largest = 0, failed = 0;
    for (long size = 16; size <= 65536 && !failed; size *= 2)
        (whole(size) ? largest : failed) = size;
    while (failed && failed - largest > 1) {
        const long size = (largest + failed) / 2;
        (whole(size) ? largest : failed) = size;
    }
    midi.Close();
    std::cout << "{\"largest_whole_burst\": " << largest << ", \"first_lossy_burst\": " << failed
              << ", \"period_frames\": " << jack_get_buffer_size(receiver.Client())
              << ", \"most_in_one_cycle\": " << receiver.MostInOneCycle() << ", \"tried\": ["
              << tried.str() << "]}" << std::endl;
    return 0;
}

// Prints the stack of a crash on stderr, then lets the signal end the process as it would.
void PrintStackAndDie(int signal)
{
    void* frames[64];
    const int depth = backtrace(frames, 64);
    backtrace_symbols_fd(frames, depth, STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

int main(int argc, char* argv[])
{
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
        std::signal(signal, &PrintStackAndDie);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const auto sender = [&](const std::string& name) {
        return name == "trelvo" || name == "rtmidi" || name == "rtmidi-loop";
    };
    if (argc >= 4 && std::strcmp(argv[1], "latency") == 0 && sender(argv[2]))
        return Latency(argv[2], std::atol(argv[3]), argc >= 5 && std::strcmp(argv[4], "alsa") == 0);
    if (argc >= 5 && std::strcmp(argv[1], "load") == 0)
        return Load(std::strcmp(argv[2], "trelvo") == 0, std::atol(argv[3]), std::atol(argv[4]));
    if (argc >= 2 && std::strcmp(argv[1], "burst") == 0)
        return Burst();
    std::cerr << "usage: bench_delivery latency trelvo|rtmidi|rtmidi-loop N [jack|alsa] | load "
                 "trelvo|rtmidi "
                 "RATE SECONDS | burst\n";
    return 2;
}
