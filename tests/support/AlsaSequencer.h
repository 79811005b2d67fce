// ALSA's sequencer as the tests see it (in tools/alsa-guest): its outputs as `aconnect`
// lists them, and receivers nobody here wrote: aseqdump; aseqnet, under a name of the test's
// choosing; and amidi on a virtual raw MIDI port's raw side, which shows the bytes a device on
// a MIDI cable would get, and sends what a controller on one would. A client of the test's
// own stands for a controller or device that a test plugs in and out.
#pragma once

#include "ChildProcess.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One sequencer port that takes events, as `aconnect -o` lists it.
struct AlsaPort
{
    int client = -1;
    int port = -1;
    std::string clientName;
    std::string portName;

    // "client:port": the port's address.
    std::string Address() const;
    // "client name:port name client:port", as the program lists it.
    std::string ListedName() const;
};

// Whether this machine has ALSA's sequencer.
bool HaveAlsaSequencer();

// Every port that takes events, in `aconnect -o`'s order.
std::vector<AlsaPort> AlsaOutputs();
// Every port that sends events (the program's own output among them), from `aconnect -i`.
std::vector<AlsaPort> AlsaSenders();

// The addresses that the port at \a address sends to, from `aconnect -l`.
std::vector<std::string> AlsaConnectionsFrom(const std::string& address);

// The port of the first client called \a clientName, if there is one.
std::optional<AlsaPort> FindPort(const std::vector<AlsaPort>& ports, const std::string& clientName);

// A MIDI byte stream cut into messages, running status undone: each message as its bytes in
// lower-case hex ("b0 4a 7f").
std::vector<std::string> MidiMessages(const std::vector<unsigned char>& stream);

// aseqdump: a sequencer client "aseqdump" with one port that prints every event it gets.
class AseqDump
{
public:
    // Starts it and waits until it says it is waiting for data.
    explicit AseqDump(const LogFolder& logs);

    const AlsaPort& Port() const { return port_; }
    // The events from other clients so far (the sequencer's own notices left out): control
    // changes as their bytes ("b0 4a 7f"), any other event as aseqdump's text for it.
    std::vector<std::string> Events() const;
    std::vector<std::string> WaitForEvents(std::size_t count,
                                           std::chrono::milliseconds timeout) const;

private:
    std::unique_ptr<ChildProcess> process_;
    AlsaPort port_;
};

// aseqnet as a server that nobody joins: a sequencer client called as the test says, with
// one port, "Network", that tells the events it gets.
class AseqNet
{
public:
    // Starts it as client \a clientName and waits until its port is listed.
    AseqNet(const LogFolder& logs, const std::string& clientName);

    const AlsaPort& Port() const { return port_; }
    // The events it told so far, as its lines ("Channel  0: Control event :   127").
    std::vector<std::string> Events() const;

private:
    std::unique_ptr<ChildProcess> process_;
    AlsaPort port_;
};

// `amidi -d` on the raw side of a virtual raw MIDI port (hw:0,0 is sequencer client 16).
class RawMidiDump
{
public:
    // Starts it on \a device and waits until it has the device open.
    RawMidiDump(const LogFolder& logs, const std::string& device);

    // The bytes received so far.
    std::vector<unsigned char> Bytes() const;
    std::vector<unsigned char> WaitForBytes(std::size_t count,
                                            std::chrono::milliseconds timeout) const;

private:
    std::unique_ptr<ChildProcess> process_;
};

// Sends \a hex ("b0 40 7f") to the raw side of the virtual raw MIDI port \a device with
// `amidi -S`, as a controller on a cable would, and waits until amidi has sent it.
void SendThroughCable(const LogFolder& logs, const std::string& device, const std::string& hex);

typedef struct _snd_seq snd_seq_t;

// A sequencer client of the test's own, called \a clientName, with one port that others
// read from and write to, as a USB controller's: what it sends goes to its subscribers.
class SeqClient
{
public:
    SeqClient(const std::string& clientName, const std::string& portName);
    ~SeqClient();
    SeqClient(const SeqClient&) = delete;
    SeqClient& operator=(const SeqClient&) = delete;

    const AlsaPort& Port() const { return port_; }
    // Sends the channel message \a bytes to the port's subscribers.
    void Send(const std::vector<std::uint8_t>& bytes);
    // The channel messages it got so far, as their bytes ("b0 4a 7f").
    std::vector<std::string> Received();
    std::vector<std::string> WaitForReceived(std::size_t count, std::chrono::milliseconds timeout);

private:
    snd_seq_t* seq_ = nullptr;
    AlsaPort port_;
    std::vector<std::string> received_;
};
