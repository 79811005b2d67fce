#include "midi/AlsaSeqBackend.h"

#include "midi/ServiceReport.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace {

constexpr const char* kClientName = "Trelvo";
constexpr const char* kPortName = "Midi Out";
constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

// alsa-lib's own messages, such as a missing /dev/snd/seq, would reach the terminal.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// "client name:port name client:port", as aconnect -o shows a port.
std::string Listed(const AlsaSeqBackend::Port& port)
{
    return port.clientName + ":" + port.portName + " " + std::to_string(port.client) + ":" +
           std::to_string(port.port);
}

} // namespace

AlsaSeqBackend::AlsaSeqBackend()
{
    snd_lib_error_set_handler(&Quiet);
}

AlsaSeqBackend::~AlsaSeqBackend()
{
    bool stopped = true;
    if (watcher_.joinable()) {
        const std::uint64_t one = 1;
        stopped = write(stop_, &one, sizeof one) == static_cast<ssize_t>(sizeof one);
        if (stopped)
            watcher_.join();
        else
            watcher_.detach();
    }
    Close();
    // A thread that could not be told to end may still read the handle.
    if (!stopped)
        return;
    if (encoder_)
        snd_midi_event_free(encoder_);
    if (seq_)
        snd_seq_close(seq_);
    if (stop_ >= 0)
        close(stop_);
}

bool AlsaSeqBackend::Connect()
{
    if (seq_)
        return true;
    // Duplex, so that the client can also take the sequencer's announcements.
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        seq_ = nullptr;
        return false;
    }
    snd_seq_set_client_name(seq_, kClientName);
    ownClient_ = snd_seq_client_id(seq_);
    // Where the sequencer tells of clients and ports that come and go; no one else's to use.
    announcePort_ = snd_seq_create_simple_port(seq_, "Announcements",
                                               SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
                                               SND_SEQ_PORT_TYPE_APPLICATION);
    announced_ =
        announcePort_ >= 0 && snd_seq_connect_from(seq_, announcePort_, SND_SEQ_CLIENT_SYSTEM,
                                                   SND_SEQ_PORT_SYSTEM_ANNOUNCE) == 0;
    if (snd_midi_event_new(16, &encoder_) < 0)
        encoder_ = nullptr;
    stop_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_ < 0) {
        ReportMidiProblem(std::string("cannot follow the ALSA sequencer's outputs: ") +
                          std::strerror(errno) + "; an output that leaves stays gone");
        return true;
    }
    try {
        watcher_ = std::thread(&AlsaSeqBackend::Watch, this);
        pthread_setname_np(watcher_.native_handle(), "trelvo-alsa");
    } catch (const std::system_error& error) {
        ReportMidiProblem(std::string("cannot follow the ALSA sequencer's outputs: ") +
                          error.what() + "; an output that leaves stays gone");
    }
    return true;
}

int AlsaSeqBackend::Count()
{
    counted_ = true;
    ports_ = Connect() ? List() : std::vector<Port>();
    return static_cast<int>(ports_.size());
}

std::vector<AlsaSeqBackend::Port> AlsaSeqBackend::List()
{
    std::vector<Port> ports;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
        const int number = snd_seq_client_info_get_client(client);
        if (number == ownClient_ || number == SND_SEQ_CLIENT_SYSTEM)
            continue;
        snd_seq_port_info_set_client(port, number);
        snd_seq_port_info_set_port(port, -1);
        while (snd_seq_query_next_port(seq_, port) >= 0) {
            const unsigned caps = snd_seq_port_info_get_capability(port);
            if ((caps & kWritable) != kWritable || (caps & SND_SEQ_PORT_CAP_NO_EXPORT))
                continue;
            ports.push_back({number, snd_seq_port_info_get_port(port),
                             snd_seq_client_info_get_name(client),
                             snd_seq_port_info_get_name(port)});
        }
    }
    return ports;
}

std::string AlsaSeqBackend::Name(int index)
{
    return StableName(index).empty() ? std::string()
                                     : Listed(ports_[static_cast<std::size_t>(index)]);
}

std::string AlsaSeqBackend::StableName(int index)
{
    if (!counted_)
        Count();
    if (index < 0 || index >= static_cast<int>(ports_.size()))
        return {};
    const Port& port = ports_[static_cast<std::size_t>(index)];
    return port.clientName + ":" + port.portName;
}

AlsaSeqBackend::Port AlsaSeqBackend::Lookup(int client, int port)
{
    snd_seq_client_info_t* clientInfo;
    snd_seq_port_info_t* portInfo;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    if (snd_seq_get_any_client_info(seq_, client, clientInfo) < 0 ||
        snd_seq_get_any_port_info(seq_, client, port, portInfo) < 0)
        return {};
    return {client, port, snd_seq_client_info_get_name(clientInfo),
            snd_seq_port_info_get_name(portInfo)};
}

OpenResult AlsaSeqBackend::Open(int index)
{
    Close();
    const std::string name = Name(index);
    if (name.empty()) {
        ReportMidiProblem("cannot open ALSA output " + std::to_string(index + 1) + ": only " +
                          std::to_string(ports_.size()) + " are listed");
        return OpenResult::Failed;
    }
    const auto fail = [&](const std::string& why) {
        ReportMidiProblem("cannot open MIDI output \"" + name + "\": " + why);
        return OpenResult::Failed;
    };
    if (!encoder_)
        return fail("alsa-lib has no memory for a MIDI encoder");
    const Port target = ports_[static_cast<std::size_t>(index)];
    // The number may have passed to another client since the list was made.
    const Port now = Lookup(target.client, target.port);
    if (now.clientName != target.clientName || now.portName != target.portName)
        return fail("the sequencer no longer has that port");
    const int outPort = snd_seq_create_simple_port(
        seq_, kPortName, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (outPort < 0)
        return fail(std::string("the sequencer gave no port: ") + snd_strerror(outPort));
    const int subscribed = snd_seq_connect_to(seq_, outPort, target.client, target.port);
    if (subscribed < 0) {
        snd_seq_delete_simple_port(seq_, outPort);
        if (subscribed == -EBUSY) {
            ReportMidiProblem("cannot open MIDI output \"" + name + "\": another program holds it");
            return OpenResult::Busy;
        }
        return fail(std::string("the sequencer refused the subscription: ") +
                    snd_strerror(subscribed));
    }
    std::lock_guard lock(lock_);
    outPort_ = outPort;
    ++opens_;
    destination_ = target;
    dropping_ = false;
    lost_ = false;
    sentSinceOpen_ = false;
    return OpenResult::Opened;
}

bool AlsaSeqBackend::Subscribed(int outPort, const Port& destination)
{
    snd_seq_port_subscribe_t* subscription;
    snd_seq_port_subscribe_alloca(&subscription);
    const snd_seq_addr_t sender{static_cast<unsigned char>(ownClient_),
                                static_cast<unsigned char>(outPort)};
    const snd_seq_addr_t dest{static_cast<unsigned char>(destination.client),
                              static_cast<unsigned char>(destination.port)};
    snd_seq_port_subscribe_set_sender(subscription, &sender);
    snd_seq_port_subscribe_set_dest(subscription, &dest);
    return snd_seq_get_port_subscription(seq_, subscription) == 0;
}

void AlsaSeqBackend::Watch()
{
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(count > 0 ? count : 0) + 1);
    fds[0] = {stop_, POLLIN, 0};
    const int filled = count > 0 ? snd_seq_poll_descriptors(seq_, fds.data() + 1,
                                                            static_cast<unsigned>(count), POLLIN)
                                 : 0;
    if (filled <= 0) {
        ReportMidiProblem("cannot follow the ALSA sequencer's outputs: it gives nothing to wait "
                          "on; an output that leaves stays gone");
        return;
    }
    fds.resize(static_cast<std::size_t>(filled) + 1);
    const auto stop = [](const std::string& why) {
        ReportMidiProblem("stopped following the ALSA sequencer's outputs: " + why +
                          "; an output that leaves stays gone");
    };
    for (;;) {
        const int ready = poll(fds.data(), fds.size(), announced_ ? -1 : kLookEveryMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return stop(std::strerror(errno));
        if (fds[0].revents)
            return;
        for (std::size_t i = 1; i < fds.size(); ++i)
            if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL))
                return stop("the sequencer closed the client");
        // Without announcements, only a look at the subscription tells.
        bool look = ready == 0;
        snd_seq_event_t* event = nullptr;
        int read;
        // -ENOSPC: announcements overflowed the input buffer and some were lost.
        while ((read = snd_seq_event_input(seq_, &event)) >= 0 || read == -ENOSPC)
            look = true;
        if (read != -EAGAIN)
            return stop(snd_strerror(read));
        if (look)
            Follow();
    }
}

void AlsaSeqBackend::Follow()
{
    int outPort;
    unsigned open;
    Port destination;
    bool lost;
    {
        std::lock_guard lock(lock_);
        if (outPort_ < 0)
            return;
        outPort = outPort_;
        open = opens_;
        destination = destination_;
        lost = lost_;
    }
    if (!lost) {
        // The sequencer ends a subscription when either end goes.
        if (Subscribed(outPort, destination))
            return;
        {
            std::lock_guard lock(lock_);
            if (opens_ != open)
                return;
            lost_ = true;
        }
        ReportMidiProblem("the MIDI output \"" + Listed(destination) +
                          "\" has gone from the ALSA sequencer");
    }
    // A client that starts again usually gets another number; its name is the same.
    for (const Port& port : List()) {
        if (port.clientName != destination.clientName || port.portName != destination.portName)
            continue;
        int sent = 0;
        {
            std::lock_guard lock(lock_);
            if (opens_ != open || !lost_)
                return;
            // Under the lock, so that no send of the window's comes between the new
            // subscription and the last message: the device hears the value the switch shows.
            if (snd_seq_connect_to(seq_, outPort, port.client, port.port) < 0)
                continue;
            destination_ = port;
            lost_ = false;
            if (sentSinceOpen_)
                sent = Output(last_);
        }
        ReportMidiProblem("the MIDI output \"" + Listed(port) + "\" is back");
        ReportDropped(sent);
        return;
    }
}

void AlsaSeqBackend::Send(const MidiMessage& message)
{
    int sent = 0;
    {
        std::lock_guard lock(lock_);
        if (outPort_ < 0)
            return;
        last_ = message;
        sentSinceOpen_ = true;
        // While the output is gone the message is dropped, never kept for later. An output
        // that has left but is not yet known to be gone takes nothing either: the sequencer
        // has ended its subscription. It hears the last message once it is back.
        if (lost_)
            return;
        sent = Output(message);
    }
    ReportDropped(sent);
}

int AlsaSeqBackend::Output(const MidiMessage& message)
{
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    snd_midi_event_reset_encode(encoder_);
    if (snd_midi_event_encode(encoder_, message.data(), static_cast<long>(message.size()),
                              &event) != static_cast<long>(message.size()) ||
        event.type == SND_SEQ_EVENT_NONE)
        return 0;
    snd_seq_ev_set_source(&event, outPort_);
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    const int sent = snd_seq_event_output_direct(seq_, &event);
    // Said once for each run of messages the sequencer does not take.
    const bool first = sent < 0 && !dropping_;
    dropping_ = sent < 0;
    return first ? sent : 0;
}

void AlsaSeqBackend::ReportDropped(int sent)
{
    if (sent < 0)
        ReportMidiProblem(std::string("the ALSA sequencer took no message: ") + snd_strerror(sent) +
                          "; messages are dropped until it does");
}

bool AlsaSeqBackend::Reachable()
{
    std::lock_guard lock(lock_);
    return outPort_ >= 0 && !lost_;
}

int AlsaSeqBackend::OpenIndex()
{
    Port destination;
    {
        std::lock_guard lock(lock_);
        if (outPort_ < 0 || lost_)
            return -1;
        destination = destination_;
    }
    for (std::size_t i = 0; i < ports_.size(); ++i) {
        const Port& port = ports_[i];
        if (port.client == destination.client && port.port == destination.port &&
            port.clientName == destination.clientName && port.portName == destination.portName)
            return static_cast<int>(i);
    }
    return -1;
}

void AlsaSeqBackend::Close()
{
    std::lock_guard lock(lock_);
    if (outPort_ < 0)
        return;
    // Direct output has handed every message to the sequencer already.
    snd_seq_delete_simple_port(seq_, outPort_);
    outPort_ = -1;
    ++opens_;
    destination_ = {};
    lost_ = false;
}
