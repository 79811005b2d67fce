/*
 * Drives and observes ALSA MIDI traffic for tests, partly through command-line tools and partly
 * through a sequencer client of its own. Port listings and connections are parsed from what
 * aconnect prints. The dump classes each run a tool as a child process, wait in the constructor
 * until it is ready, and afterwards re-read its whole log on each query, so results build up from
 * the start. SeqClient talks to the sequencer library directly and gathers incoming events only
 * when asked. Raw bytes, split by MidiMessages, and SeqClient's events end up in the same
 * lower-case hex text, so the two can be compared.
 */
#include "AlsaSequencer.h"

#include "AseqdumpText.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The output of \a command, run through the shell.
std::string OutputOf(const std::string& command)
{
    // Stays empty when the pipe cannot be opened, and the command's exit status is not looked at,
    // so callers see a failed command as one that listed nothing.
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        ::pclose(pipe);
    }
    return text;
}

// aconnect pads port names to 16 characters.
std::string Unpadded(std::string name)
{
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    return name;
}

// Two lower-case digits per byte with single spaces between, so {0x90, 0x3C, 0x40} gives "90 3c
// 40"; no bytes give an empty string.
std::string Hex(const std::vector<unsigned char>& bytes)
{
    std::string text;
    char byte[4];
    for (unsigned char b : bytes) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        text += (text.empty() ? "" : " ") + std::string(byte);
    }
    return text;
}

} // namespace

std::string AlsaPort::Address() const
{
    return std::to_string(client) + ":" + std::to_string(port);
}

// For the port in the aconnect sample below this gives "Midi Through:Midi Through Port-0 14:0".
std::string AlsaPort::ListedName() const
{
    return clientName + ":" + portName + " " + Address();
}

bool HaveAlsaSequencer()
{
    // Asks for existence and read-write permission without opening the device, so the check
    // creates no sequencer client.
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

namespace {

std::vector<AlsaPort> AconnectPorts(const std::string& option)
{
    // client 14: 'Midi Through' [type=kernel]
    //     0 'Midi Through Port-0'
    static const std::regex clientLine(R"(^client (\d+): '(.*)' \[)");
    // The whole line has to match, and digits must follow the indentation, which keeps aconnect's
    // indented connection lines from being taken for ports.
    static const std::regex portLine(R"(^\s+(\d+) '(.*)'\s*$)");
    std::vector<AlsaPort> ports;
    std::istringstream lines(OutputOf("aconnect " + option));
    // Carries the client's number and name from its heading over to the port lines below it; each
    // port found is pushed as a copy. A client without ports therefore adds nothing.
    AlsaPort current;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, clientLine)) {
            current.client = std::stoi(match[1]);
            current.clientName = match[2];
        } else if (std::regex_match(line, match, portLine) && current.client >= 0) {
            current.port = std::stoi(match[1]);
            current.portName = Unpadded(match[2]);
            ports.push_back(current);
        }
    }
    return ports;
}

} // namespace

std::vector<AlsaPort> AlsaOutputs()
{
    // With -o aconnect lists the ports that can be written to, with -i those that can be read
    // from.
    return AconnectPorts("-o");
}

std::vector<AlsaPort> AlsaSenders()
{
    return AconnectPorts("-i");
}

std::vector<std::string> AlsaConnectionsFrom(const std::string& address)
{
    // client 129: 'Trelvo' [type=user,pid=140]
    //     0 'Midi Out        '
    //         Connecting To: 128:0, 16:0[real:0]
    static const std::regex clientLine(R"(^client (\d+):)");
    static const std::regex portLine(R"(^\s+(\d+) ')");
    static const std::regex toLine(R"(^\s+Connecting To: (.*)$)");
    std::vector<std::string> targets;
    std::istringstream lines(OutputOf("aconnect -l"));
    // The address of the port whose lines are being read, rebuilt at each port line, so a
    // "Connecting To" line is credited to the port above it.
    std::string client, here;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, clientLine)) {
            client = match[1];
        } else if (std::regex_search(line, match, portLine)) {
            here = client + ":" + std::string(match[1]);
        } else if (std::regex_match(line, match, toLine) && here == address) {
            std::istringstream list(match[1].str());
            // In the sample above, address "129:0" yields "128:0" and "16:0": the list is split at
            // commas, the blank after a comma is dropped, and so is the bracketed suffix.
            for (std::string target; std::getline(list, target, ',');) {
                target = target.substr(target.find_first_not_of(' '));
                targets.push_back(target.substr(0, target.find('[')));
            }
        }
    }
    return targets;
}

std::optional<AlsaPort> FindPort(const std::vector<AlsaPort>& ports, const std::string& clientName)
{
    // The first match in listing order wins, so for a client with several ports this is the one
    // listed first.
    for (const AlsaPort& port : ports)
        if (port.clientName == clientName)
            return port;
    return std::nullopt;
}

std::vector<std::string> MidiMessages(const std::vector<unsigned char>& stream)
{
    std::vector<std::string> messages;
    std::vector<unsigned char> message;
    // Outlives each finished message so that data bytes alone can start the next: 90 3c 40 3e 40
    // becomes "90 3c 40" and "90 3e 40".
    unsigned char status = 0;
    std::size_t length = 0;
    for (unsigned char byte : stream) {
        if (byte & 0x80) {
            status = byte;
            const unsigned kind = byte & 0xF0;
            // The length counts the status byte: program change and channel pressure carry one
            // data byte, the other channel messages two.
            length = (kind == 0xC0 || kind == 0xD0) ? 2 : (byte >= 0xF0 ? 1 : 3);
            message = {byte};
        } else if (message.empty() && status) {
            message = {status, byte}; // running status
        } else {
            message.push_back(byte);
        }
        if (!message.empty() && message.size() == length) {
            messages.push_back(Hex(message));
            message.clear();
        }
    }
    // Only what is left at the end of the stream is marked incomplete; 90 3c gives "90 3c
    // (incomplete)".
    if (!message.empty())
        messages.push_back(Hex(message) + " (incomplete)");
    return messages;
}

AseqDump::AseqDump(const LogFolder& logs)
{
    // Numbers the logs within this test process, so several dumps in one folder do not share a
    // file.
    static int started = 0;
    const auto log = logs.Path() / ("aseqdump-" + std::to_string(++started) + ".log");
    // aseqdump ends cleanly, its client closed, on SIGINT.
    process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"stdbuf", "-oL", "aseqdump"},
                                              CurrentEnvironment(), log, SIGINT);
    // "Waiting for data at port 128:0. Press Ctrl+C to end."
    static const std::regex waiting(R"(Waiting for data at port (\d+):(\d+))");
    std::smatch match;
    // The match holds iterators into this string, so it has to outlive the match and stay
    // unchanged until the client number is read below.
    std::string text;
    if (!PollUntil(
            [&] {
                text = TextOf(log);
                // Also stops when the process has ended, so a failed start is reported at once and
                // not after the full wait; the empty match then tells the two cases apart.
                return std::regex_search(text, match, waiting) || !process_->Running();
            },
            10s) ||
        match.empty())
        throw std::runtime_error("aseqdump did not start:\n" + text);
    const int client = std::stoi(match[1]);
    for (const AlsaPort& port : AlsaOutputs())
        if (port.client == client)
            port_ = port;
    if (port_.client < 0)
        throw std::runtime_error("aseqdump's port is not among the outputs");
}

std::vector<std::string> AseqDump::Events() const
{
    return AseqdumpEvents(TextOf(process_->Output()));
}

std::vector<std::string> AseqDump::WaitForEvents(std::size_t count,
                                                 std::chrono::milliseconds timeout) const
{
    // A timeout is not an error: the caller gets whatever has arrived, which may be fewer events
    // than asked for, or more. The count is of all events since the start, not since the last
    // call.
    PollUntil([&] { return Events().size() >= count; }, timeout);
    return Events();
}

AseqNet::AseqNet(const LogFolder& logs, const std::string& clientName)
{
    // -i: it tells the events its port gets, -v its address; it ends cleanly, its client
    // closed, on SIGINT.
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"stdbuf", "-oL", "aseqnet", "-n", clientName, "-i", "-v"},
        CurrentEnvironment(), logs.Path() / ("aseqnet-" + clientName + ".log"), SIGINT);
    // "sequencer opened: 128:0"
    static const std::regex opened(R"(sequencer opened: (\d+):(\d+))");
    std::smatch match;
    std::string text;
    if (!PollUntil(
            [&] {
                text = TextOf(process_->Output());
                return std::regex_search(text, match, opened) || !process_->Running();
            },
            10s) ||
        match.empty())
        throw std::runtime_error("aseqnet did not start:\n" + text);
    const std::string address = match[1].str() + ":" + match[2].str();
    // Runs aconnect anew on each try until the announced address is listed. The name is compared
    // only afterwards, so a port listed under another client name also ends in the exception.
    PollUntil(
        [&] {
            for (const AlsaPort& port : AlsaOutputs())
                if (port.Address() == address)
                    port_ = port;
            return port_.client >= 0;
        },
        10s);
    if (port_.client < 0 || port_.clientName != clientName)
        throw std::runtime_error("aseqnet's port is not among the outputs as " + clientName);
}

std::vector<std::string> AseqNet::Events() const
{
    std::vector<std::string> events;
    std::istringstream lines(TextOf(process_->Output()));
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Channel", 0) == 0)
            events.push_back(line);
    return events;
}

RawMidiDump::RawMidiDump(const LogFolder& logs, const std::string& device)
{
    // The device becomes part of a file name: "hw:1,0" turns into "hw-1-0".
    std::string name = device;
    for (char& c : name)
        if (c == ':' || c == ',')
            c = '-';
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"stdbuf", "-oL", "amidi", "-p", device, "-d"},
        CurrentEnvironment(), logs.Path() / ("amidi-" + name + ".log"), SIGINT);
    // Ready once it holds the raw device open.
    const auto fds = std::filesystem::path("/proc") / std::to_string(process_->Pid()) / "fd";
    const bool open = PollUntil(
        [&] {
            // Descriptors can vanish between listing and reading, and the process can end; with an
            // error code these calls report that without throwing, and the next poll looks again.
            std::error_code error;
            for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
                const auto target = std::filesystem::read_symlink(fd.path(), error);
                if (target.string().rfind("/dev/snd/midiC", 0) == 0)
                    return true;
            }
            return !process_->Running();
        },
        10s);
    // The poll also succeeds when the process has ended, hence the second look at whether it is
    // running.
    if (!open || !process_->Running())
        throw std::runtime_error("amidi did not open " + device + ":\n" +
                                 TextOf(process_->Output()));
}

std::vector<unsigned char> RawMidiDump::Bytes() const
{
    // "B04A7F", a running-status continuation indented: "  4A00".
    std::vector<unsigned char> bytes;
    // Gathers all hex digits of the log, so it relies on the log holding nothing but the dump.
    // "B04A7F" followed by "  4A00" gives b0 4a 7f 4a 00, the running status left for MidiMessages
    // to resolve.
    const std::string text = TextOf(process_->Output());
    std::string digits;
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    // A last digit without its partner, as when the log is read mid-write, is left for a later
    // call.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::vector<unsigned char> RawMidiDump::WaitForBytes(std::size_t count,
                                                     std::chrono::milliseconds timeout) const
{
    PollUntil([&] { return Bytes().size() >= count; }, timeout);
    return Bytes();
}

void SendThroughCable(const LogFolder& logs, const std::string& device, const std::string& hex)
{
    static int sent = 0;
    ChildProcess amidi({"amidi", "-p", device, "-S", hex}, CurrentEnvironment(),
                       logs.Path() / ("amidi-send-" + std::to_string(++sent) + ".log"));
    // Returns only once amidi has exited with success; the exit code is looked at only after the
    // process has ended.
    if (!PollUntil([&] { return !amidi.Running(); }, 10s) || amidi.ExitCode() != 0)
        throw std::runtime_error("amidi did not send " + hex + ":\n" + TextOf(amidi.Output()));
}

SeqClient::SeqClient(const std::string& clientName, const std::string& portName)
{
    // Non-blocking mode is what lets Received() stop when no event is waiting; otherwise it would
    // hang there.
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
        throw std::runtime_error("no sequencer client for " + clientName);
    snd_seq_set_client_name(seq_, clientName.c_str());
    // The read capabilities let others subscribe to what this port sends, the write capabilities
    // let them send to it.
    const int port = snd_seq_create_simple_port(
        seq_, portName.c_str(),
        SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
            SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
    if (port < 0) {
        // A constructor that throws gets no destructor call, so the handle has to be closed here.
        snd_seq_close(seq_);
        throw std::runtime_error("no sequencer port for " + clientName);
    }
    port_ = {snd_seq_client_id(seq_), port, clientName, portName};
}

SeqClient::~SeqClient()
{
    snd_seq_close(seq_);
}

void SeqClient::Send(const std::vector<std::uint8_t>& bytes)
{
    snd_midi_event_t* encoder = nullptr;
    // A fresh encoder for each call, so no running status carries over and the bytes must begin
    // with their own status.
    if (snd_midi_event_new(16, &encoder) < 0)
        throw std::runtime_error("no MIDI encoder");
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    const long used = snd_midi_event_encode(encoder, bytes.data(), static_cast<long>(bytes.size()),
                                            &event);
    snd_midi_event_free(encoder);
    // Encoding stops after the first complete event: 90 3c 40 80 3c 00 uses three of six bytes and
    // is refused. A lone 90 3c is used up but yields no event, which the type check catches.
    if (used != static_cast<long>(bytes.size()) || event.type == SND_SEQ_EVENT_NONE)
        throw std::runtime_error("not a whole message");
    snd_seq_ev_set_source(&event, port_.port);
    // Addressed to whoever is subscribed to the port, and delivered directly without going through
    // a queue.
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    const int sent = snd_seq_event_output_direct(seq_, &event);
    // -ENOENT does not count as a failure, so the call then returns normally.
    if (sent < 0 && sent != -ENOENT)
        throw std::runtime_error(std::string("the sequencer took no event: ") + snd_strerror(sent));
}

std::vector<std::string> SeqClient::Received()
{
    snd_midi_event_t* decoder = nullptr;
    if (snd_midi_event_new(16, &decoder) < 0)
        throw std::runtime_error("no MIDI decoder");
    // Turns running status off in the output, so each message shows its status byte even when it
    // repeats the one before.
    snd_midi_event_no_status(decoder, 1);
    snd_seq_event_t* event = nullptr;
    int got;
    // -ENOSPC reports that the input buffer overran and events were lost; reading goes on with
    // what follows. Other errors, among them -EAGAIN for an empty queue, end the loop.
    while ((got = snd_seq_event_input(seq_, &event)) >= 0 || got == -ENOSPC) {
        // The system client's own announcements are not traffic and are skipped.
        if (got < 0 || !event || event->source.client == SND_SEQ_CLIENT_SYSTEM)
            continue;
        unsigned char bytes[16];
        snd_midi_event_reset_decode(decoder);
        const long size = snd_midi_event_decode(decoder, bytes, sizeof bytes, event);
        // Events with no MIDI byte form, or too long for the buffer, give no positive size and are
        // passed over.
        if (size > 0)
            received_.push_back(Hex({bytes, bytes + size}));
    }
    snd_midi_event_free(decoder);
    // Adds to what earlier calls collected, so the result covers the client's whole life and
    // polling repeatedly loses nothing.
    return received_;
}

std::vector<std::string> SeqClient::WaitForReceived(std::size_t count,
                                                    std::chrono::milliseconds timeout)
{
    PollUntil([&] { return Received().size() >= count; }, timeout);
    return Received();
}
