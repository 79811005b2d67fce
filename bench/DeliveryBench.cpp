// Delivery over a real JACK server: from a press to the event's arrival at a JACK receiver,
// both ends read on JACK's own clock: jack_get_time at the hand-over to the MIDI service, and
// at the receiver both the moment its process callback takes the event and the event's frame
// time (the nominal start of that cycle, which a late cycle runs after). The sender is the
// program's main window (offscreen, real mouse events) or a bare RtMidi sender doing the same.
//   bench_delivery latency trelvo|rtmidi PRESSES
//   bench_delivery load trelvo|rtmidi RATE_PER_SECOND SECONDS
//   bench_delivery burst
// Prints one JSON object. The server is the one JACK_DEFAULT_SERVER names.
#include "JackClientLock.h"
#include "app/SwitchDlg.h"
#include "midi/MidiOutput.h"
#include "midi/RtMidiBackend.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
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

// A JACK MIDI input that notes each event's frame time and bytes.
class Receiver
{
public:
    Receiver()
    {
        // Named with the server's slot (bench/run says which), as every test client is.
        const char* name = std::getenv("TRELVO_BENCH_RECEIVER");
        client_ = jack_client_open(name ? name : "bench-receiver", JackNoStartServer, nullptr);
        if (!client_)
            throw std::runtime_error("no JACK server");
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        events_.resize(1 << 20);
        jack_set_process_callback(client_, &Receiver::Process, this);
        jack_activate(client_);
    }
    ~Receiver() { jack_client_close(client_); }

    std::string PortName() const { return jack_port_name(port_); }
    jack_client_t* Client() const { return client_; }
    std::size_t Count() const { return count_.load(std::memory_order_acquire); }

    struct Event
    {
        jack_nframes_t frame;
        jack_time_t taken;
        unsigned char bytes[3];
    };
    const Event& At(std::size_t i) const { return events_[i]; }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* receiver = static_cast<Receiver*>(self);
        const jack_time_t now = jack_get_time();
        void* buffer = jack_port_get_buffer(receiver->port_, frames);
        const jack_nframes_t start = jack_last_frame_time(receiver->client_);
        const std::uint32_t n = jack_midi_get_event_count(buffer);
        std::size_t count = receiver->count_.load(std::memory_order_relaxed);
        for (std::uint32_t i = 0; i < n && count < receiver->events_.size(); ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size != 3)
                continue;
            Event& slot = receiver->events_[count++];
            slot.frame = start + event.time;
            slot.taken = now;
            std::memcpy(slot.bytes, event.buffer, 3);
        }
        receiver->count_.store(count, std::memory_order_release);
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::vector<Event> events_;
    std::atomic<std::size_t> count_{0};
};

// Forwards to the program's RtMidi back end, noting JACK's time of each hand-over.
class TimedBackend final : public MidiBackend
{
public:
    explicit TimedBackend(RtMidiBackend& inner) : inner_(inner) {}
    int Count() override { return inner_.Count(); }
    std::string Name(int index) override { return inner_.Name(index); }
    OpenResult Open(int index) override { return inner_.Open(index); }
    void Send(const MidiMessage& message) override
    {
        handovers.push_back(jack_get_time());
        inner_.Send(message);
    }
    bool Reachable() override { return inner_.Reachable(); }
    void Close() override { inner_.Close(); }

    std::vector<jack_time_t> handovers;

private:
    RtMidiBackend& inner_;
};

// The program's MIDI client, "Trelvo", opened under the lock that keeps parallel tests'
// clients of that name apart; and a bare RtMidi client of the same name.
std::unique_ptr<RtMidiBackend> OpenProgramClient()
{
    JackClientLock lock;
    return std::make_unique<RtMidiBackend>(std::vector<RtMidi::Api>{RtMidi::UNIX_JACK});
}

std::unique_ptr<RtMidiOut> OpenBareClient()
{
    JackClientLock lock;
    return std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Trelvo");
}

int IndexOf(MidiBackend& midi, const std::string& port)
{
    for (int i = 0; i < midi.Count(); ++i)
        if (midi.Name(i) == port)
            return i;
    return -1;
}

bool WaitFor(const Receiver& receiver, std::size_t count)
{
    for (int i = 0; i < 300 && receiver.Count() < count; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(50ms);
    return receiver.Count() == count;
}

// Runs \a presses on the program's main window, its output connected to \a receiver.
template <typename Presses>
void WithMainWindow(TimedBackend& midi, const Receiver& receiver, Presses presses)
{
    const auto folder =
        std::filesystem::temp_directory_path() / ("trelvo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    const char bytes[2] = {static_cast<char>(IndexOf(midi, receiver.PortName())), 0};
    std::ofstream(folder / "Trelvo.ini", std::ios::binary).write(bytes, 2);
    SetMidiService(&midi);
    {
        CSwitchDlg window;
        QTimer::singleShot(0, [&] {
            presses(window.findChild<QPushButton*>("switch"));
            window.done(1);
        });
        window.exec();
    }
    SetMidiService(nullptr);
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    std::filesystem::remove_all(folder);
}

void PrintLatencies(const Receiver& receiver, const std::vector<jack_time_t>& handovers,
                    std::size_t first)
{
    std::cout << "{\"period_frames\": " << jack_get_buffer_size(receiver.Client())
              << ", \"rate\": " << jack_get_sample_rate(receiver.Client())
              << ", \"sent\": " << handovers.size() - first
              << ", \"received\": " << receiver.Count() - first;
    const std::size_t n = std::min(handovers.size(), receiver.Count());
    const auto list = [&](const char* name, auto arrival) {
        std::cout << ", \"" << name << "\": [";
        for (std::size_t i = first; i < n; ++i)
            std::cout << (i > first ? ", " : "")
                      << static_cast<long long>(arrival(receiver.At(i))) -
                             static_cast<long long>(handovers[i]);
        std::cout << "]";
    };
    list("latencies_us", [](const Receiver::Event& event) { return event.taken; });
    list("frame_latencies_us", [&](const Receiver::Event& event) {
        return jack_frames_to_time(receiver.Client(), event.frame);
    });
    std::cout << "}" << std::endl;
}

int Latency(bool trelvo, long presses)
{
    Receiver receiver;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause(1000, 5000); // µs between presses
    if (trelvo) {
        const auto rtmidi = OpenProgramClient();
        TimedBackend midi(*rtmidi);
        WithMainWindow(midi, receiver, [&](QPushButton* button) {
            std::this_thread::sleep_for(200ms);
            QTest::mouseClick(button, Qt::LeftButton); // the connection's first send waits
            WaitFor(receiver, 1);
            for (long i = 0; i < presses; ++i) {
                std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
                QTest::mouseClick(button, Qt::LeftButton);
            }
            WaitFor(receiver, static_cast<std::size_t>(presses) + 1);
        });
        PrintLatencies(receiver, midi.handovers, 1);
        return 0;
    }
    const auto out = OpenBareClient();
    int index = -1;
    for (unsigned i = 0; i < out->getPortCount(); ++i)
        if (out->getPortName(i) == receiver.PortName())
            index = static_cast<int>(i);
    out->openPort(static_cast<unsigned>(index), "Midi Out");
    std::this_thread::sleep_for(200ms);
    std::vector<jack_time_t> handovers;
    unsigned char message[3] = {0xB0, 0x4A, 0x00};
    for (long i = 0; i < presses; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
        message[2] = message[2] ? 0x00 : 0x7F;
        handovers.push_back(jack_get_time());
        out->sendMessage(message, 3);
    }
    WaitFor(receiver, static_cast<std::size_t>(presses));
    PrintLatencies(receiver, handovers, 0);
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
    Receiver receiver;
    const long presses = rate * seconds;
    long late = 0;
    if (trelvo) {
        const auto rtmidi = OpenProgramClient();
        TimedBackend midi(*rtmidi);
        WithMainWindow(midi, receiver, [&](QPushButton* button) {
            std::this_thread::sleep_for(200ms);
            late = Paced(presses, rate, [&](long) { QTest::mouseClick(button, Qt::LeftButton); });
            WaitFor(receiver, static_cast<std::size_t>(presses));
        });
    } else {
        const auto out = OpenBareClient();
        for (unsigned i = 0; i < out->getPortCount(); ++i)
            if (out->getPortName(i) == receiver.PortName())
                out->openPort(i, "Midi Out");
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

int Burst()
{
    Receiver receiver;
    const auto program = OpenProgramClient();
    RtMidiBackend& midi = *program;
    if (midi.Open(IndexOf(midi, receiver.PortName())) != OpenResult::Opened)
        return 1;
    midi.Send({0xB0, 0x4A, 0x7F});
    WaitFor(receiver, 1);
    long largest = 0, failed = 0;
    std::ostringstream tried;
    for (long size = 16; size <= 65536; size *= 2) {
        const std::size_t before = receiver.Count();
        for (long i = 0; i < size; ++i)
            midi.Send({0xB0, 0x4A, static_cast<std::uint8_t>(i % 2 ? 0x00 : 0x7F)});
        WaitFor(receiver, before + static_cast<std::size_t>(size));
        const long arrived = static_cast<long>(receiver.Count() - before);
        tried << (size > 16 ? ", " : "") << "[" << size << ", " << arrived << "]";
        if (arrived != size) {
            failed = size;
            break;
        }
        largest = size;
    }
    midi.Close();
    std::cout << "{\"largest_whole_burst\": " << largest << ", \"first_lossy_burst\": " << failed
              << ", \"period_frames\": " << jack_get_buffer_size(receiver.Client())
              << ", \"tried\": [" << tried.str() << "]}" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "latency") == 0)
        return Latency(std::strcmp(argv[2], "trelvo") == 0, std::atol(argv[3]));
    if (argc >= 5 && std::strcmp(argv[1], "load") == 0)
        return Load(std::strcmp(argv[2], "trelvo") == 0, std::atol(argv[3]), std::atol(argv[4]));
    if (argc >= 2 && std::strcmp(argv[1], "burst") == 0)
        return Burst();
    std::cerr << "usage: bench_delivery latency|load trelvo|rtmidi N [SECONDS] | burst\n";
    return 2;
}
