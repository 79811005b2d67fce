#include "midi/RtMidiBackend.h"

#include <thread>

namespace {

// The name the program's client carries in the MIDI service.
constexpr const char* kClientName = "Trelvo";
// The name of the client's output port where the service shows ports (JACK, ALSA).
constexpr const char* kPortName = "Midi Out";

// RtMidi's JACK output hands messages to JACK's process thread through a ring buffer, and
// JACK applies a new connection from the next process cycle on. A message taken by a cycle
// that began before the connection was made, or a close released by a cycle that began
// before the message was queued, loses the message. So a whole period is let pass between
// connecting and the first send, and between the last send and closing; this covers periods
// up to 4096 frames at 44.1 kHz. A person never presses that fast, so in practice neither
// wait happens; they only guard machine-speed use.
constexpr std::chrono::milliseconds kJackSettleTime{100};

// Errors are read from RtMidi's results; this keeps it from printing or throwing them.
void IgnoreRtMidiError(RtMidiError::Type, const std::string&, void*) {}

void WaitUntil(std::chrono::steady_clock::time_point moment)
{
    if (std::chrono::steady_clock::now() < moment)
        std::this_thread::sleep_until(moment);
}

std::vector<RtMidi::Api> CompiledApis()
{
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return apis;
}

} // namespace

RtMidiBackend::RtMidiBackend() : RtMidiBackend(CompiledApis()) {}

RtMidiBackend::RtMidiBackend(const std::vector<RtMidi::Api>& apis)
{
    std::unique_ptr<RtMidiOut> fallback;
    RtMidi::Api fallbackApi = RtMidi::UNSPECIFIED;
    for (RtMidi::Api api : apis) {
        if (api == RtMidi::RTMIDI_DUMMY)
            continue;
        try {
            auto candidate = std::make_unique<RtMidiOut>(api, kClientName);
            candidate->setErrorCallback(&IgnoreRtMidiError, nullptr);
            if (candidate->getPortCount() > 0) {
                out_ = std::move(candidate);
                api_ = api;
                return;
            }
            if (!fallback) {
                fallback = std::move(candidate);
                fallbackApi = api;
            }
        } catch (...) {
            // This service cannot be reached here (ALSA without a sequencer, say): try the next.
        }
    }
    out_ = std::move(fallback);
    api_ = fallbackApi;
}

RtMidiBackend::~RtMidiBackend()
{
    Close();
    try {
        out_.reset();
    } catch (...) {
    }
}

int RtMidiBackend::Count()
{
    if (!out_)
        return 0;
    try {
        return static_cast<int>(out_->getPortCount());
    } catch (...) {
        return 0;
    }
}

std::vector<MidiPort> RtMidiBackend::Outputs()
{
    std::vector<MidiPort> outputs;
    const int count = Count();
    for (int index = 0; index < count; ++index) {
        std::string name;
        try {
            name = out_->getPortName(static_cast<unsigned>(index));
        } catch (...) {
        }
        outputs.push_back({name, name, PortDirection::Output, "RtMidi",
                           static_cast<std::uint64_t>(index)});
    }
    return outputs;
}

OpenResult RtMidiBackend::Open(const MidiPort& port)
{
    Close();
    // RtMidi cannot tell a device held elsewhere from other failures: all are Failed. Its
    // JACK API reads past its port list for an index beyond it: check first.
    const auto index = static_cast<unsigned>(port.handle);
    if (static_cast<int>(index) >= Count())
        return OpenResult::Failed;
    try {
        out_->openPort(index, kPortName);
        if (!out_->isPortOpen())
            return OpenResult::Failed;
        openedAt_ = std::chrono::steady_clock::now();
        return OpenResult::Opened;
    } catch (...) {
        return OpenResult::Failed;
    }
}

void RtMidiBackend::Send(const MidiMessage& message)
{
    if (!out_)
        return;
    try {
        if (api_ == RtMidi::UNIX_JACK)
            WaitUntil(openedAt_ + kJackSettleTime);
        out_->sendMessage(message.data(), message.size());
        lastSend_ = std::chrono::steady_clock::now();
    } catch (...) {
    }
}

bool RtMidiBackend::Reachable()
{
    try {
        return out_ && out_->isPortOpen();
    } catch (...) {
        return false;
    }
}

void RtMidiBackend::Close()
{
    if (!out_)
        return;
    try {
        if (!out_->isPortOpen())
            return;
        if (api_ == RtMidi::UNIX_JACK)
            WaitUntil(lastSend_ + kJackSettleTime);
        out_->closePort();
    } catch (...) {
    }
}
