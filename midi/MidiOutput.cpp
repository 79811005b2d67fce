/*
 * Holds one chosen MIDI output, moves it between states as it is opened, lost and found again, and
 * turns a controller press into three bytes for it. The free functions forward to a single
 * OutputOwner, which shares OutputPort, DeviceCount and OutputHandle with the rest of the program
 * through the session. A choice comes in through Choose or Change, Open acts on it, and Send
 * passes a press on only while the state is Reachable. The service's threads come in through Wake,
 * which posts a request; Follow then compares what the service reports with what was seen last.
 */
#include "midi/MidiOutput.h"

#include "midi/MidiBackend.h"
#include "res/resource.h"
#include "session/Messages.h"
#include "session/SessionState.h"

#include <cctype>

namespace {

// \a name as names are compared: without the groups of digits in parentheses (" (4242)",
// " (4242:0)") that some programs put in their client and port names and that change at
// every start, with runs of white space as one space, none at either end, and ASCII letters
// in lower case, since a port renamed by the user may differ in nothing else.
std::string Comparable(const std::string& name)
{
    // "FLUID  Synth (4242:0)" becomes "fluid synth", and so does " Fluid Synth (17)".
    std::string out;
    bool space = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c == ' ' && i + 2 < name.size() && name[i + 1] == '(') {
            std::size_t end = i + 2;
            while (end < name.size() && (std::isdigit(static_cast<unsigned char>(name[end])) ||
                                         name[end] == ':'))
                ++end;
            // A group counts only when it starts with a digit and is closed, so "(USB)" and "(:0)"
            // stay part of the name.
            if (end > i + 2 && end < name.size() && name[end] == ')' &&
                std::isdigit(static_cast<unsigned char>(name[i + 2]))) {
                // Leaves i on the closing parenthesis, which the loop then steps over; the space
                // before the group is dropped with it.
                i = end;
                continue;
            }
        }
        if (c == ' ' || c == '\t') {
            // Only remembered here and written before the next character, so a space at the end
            // never gets out.
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        // Bytes from 0x80 up are copied as they are, which keeps UTF-8 sequences whole.
        out += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    }
    return out;
}

// The output of index \a port and stable name \a name as the user knows it, quoted: its
// name in Midi settings where it is \a listed, else \a name; else its number.
std::string Named(int port, const std::string& name, bool listed)
{
    std::string shown = listed && port < Session().DeviceCount ? DeviceName(port) : std::string();
    if (shown.empty())
        shown = name;
    return shown.empty() ? "MIDI output " + std::to_string(port + 1)
                         : "the MIDI output \"" + shown + "\"";
}

MidiMessage Packed(int channel, int controller, int value)
{
    // Channel 0, controller 64 and value 127 give the word 0x7F40B0, sent as B0, 40, 7F.
    const std::uint32_t word = ControlChangeWord(channel, controller, value);
    return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word >> 16)};
}

} // namespace

OutputOwner& Output()
{
    static OutputOwner owner;
    return owner;
}

void OutputOwner::SetService(MidiBackend* service)
{
    // A back end clears its listener itself when it ends: the old one may be gone already.
    service_ = service;
    state_ = OutputState::NeverChosen;
    name_.clear();
    last_.reset();
    returns_ = 0;
    following_ = false;
    if (service_)
        service_->SetListener([] { Output().Wake(); });
}

void OutputOwner::SetWake(std::function<void()> post)
{
    // Wake calls the posted function under this same lock, so once SetWake has returned no service
    // thread is still inside the old one.
    std::lock_guard lock(wakeLock_);
    wake_ = std::move(post);
    // A request posted through the old function may never run; left pending, it would hold back
    // every later wake.
    wakePending_ = false;
}

void OutputOwner::Wake()
{
    std::lock_guard lock(wakeLock_);
    // Many wakes before the next Follow post a single request.
    if (!wake_ || wakePending_)
        return;
    wakePending_ = true;
    // Runs with wakeLock_ held, so the function may only post: calling Wake, SetWake or Follow
    // from it directly would lock the mutex twice.
    wake_();
}

bool OutputOwner::IsOpen() const
{
    return state_ == OutputState::Reachable || state_ == OutputState::Unreachable;
}

void OutputOwner::SetState(OutputState state)
{
    // The listener comes last, so it finds state_ and OutputHandle already up to date.
    const bool changed = state != state_;
    state_ = state;
    Session().OutputHandle = IsOpen() ? service_ : nullptr;
    if (changed && listener_)
        listener_();
}

void OutputOwner::Count()
{
    SessionState& session = Session();
    session.DeviceCount = service_ ? service_->Count() : 0;
    if (IsOpen()) {
        const int index = service_->OpenIndex();
        // An index of -1 leaves OutputPort as it was, and PortNone is kept free because it stands
        // for no output.
        if (index >= 0 && index < SessionState::PortNone)
            session.OutputPort = static_cast<std::uint8_t>(index);
    } else if (state_ == OutputState::Missing && following_) {
        const int index = FindDevice(name_, session.OutputPort);
        if (index >= 0 && index < SessionState::PortNone) {
            // Set before TakeUp, which opens whatever OutputPort names.
            session.OutputPort = static_cast<std::uint8_t>(index);
            TakeUp();
        }
    }
}

void OutputOwner::Choose(OutputState state, std::string name)
{
    name_ = std::move(name);
    // A missing output is not looked for until Open is called.
    following_ = false;
    // Only a chosen output that is listed is opened next.
    if (service_ && state != OutputState::Closed)
        service_->Prepare(std::string());
    SetState(state);
}

void OutputOwner::Open()
{
    // The service takes an Open only while nothing is open. Close leaves Missing as it is, so the
    // test below still sees it.
    Close();
    SessionState& session = Session();
    if (state_ == OutputState::Missing || !service_) {
        // Looked for from now on, and opened once it is there.
        following_ = !name_.empty() && service_;
        // While the output is looked for, the state stays Missing, which Count and Follow test
        // for.
        if (!following_)
            SetState(OutputState::Failed);
        ShowStringMessage(IDS_PORT_OPEN_ERROR,
                          following_ ? OpenFailure(false, true)
                                     : "no MIDI service is there to open " +
                                           Named(session.OutputPort, name_, false));
        return;
    }
    following_ = false;
    if (name_.empty())
        name_ = DeviceStableName(session.OutputPort);
    switch (service_->Open(session.OutputPort)) {
    case OpenResult::Opened:
        // Read before Reachable is asked: a return that falls between the two still differs from
        // returns_ at the next Follow, which then sends the last press.
        returns_ = service_->Returns();
        SetState(service_->Reachable() ? OutputState::Reachable : OutputState::Unreachable);
        break;
    case OpenResult::Busy:
        SetState(OutputState::Failed);
        ShowStringMessage(IDS_PORT_ALLOCATED, OpenFailure(true, false));
        break;
    case OpenResult::Failed:
        SetState(OutputState::Failed);
        ShowStringMessage(IDS_PORT_OPEN_ERROR, OpenFailure(false, false));
        break;
    }
}

std::string OutputOwner::OpenFailure(bool busy, bool missing) const
{
    const SessionState& session = Session();
    const std::string output = Named(session.OutputPort, name_, !missing);
    if (missing)
        return output + " is not listed; Trelvo opens it as soon as it is: start the program " +
               "or plug in the device that offers it, or choose another output in Configure " +
               "> Midi settings";
    if (busy)
        return output + " is held by another program; close that program (or give both " +
               "programs a port of a loopback driver), then choose the output again in " +
               "Configure > Midi settings";
    // With three devices listed, OutputPort 5 and no name, the line reads "could not open MIDI
    // output 6: only 3 are listed", followed by the advice.
    if (session.OutputPort >= session.DeviceCount)
        return "could not open " + output + ": " +
               (session.DeviceCount == 0 ? std::string("no MIDI output is listed")
                                         : "only " + std::to_string(session.DeviceCount) +
                                               " are listed") +
               "; choose an output in Configure > Midi settings once yours is listed";
    return "could not open " + output + "; check that the program or device behind it is " +
           "running, then choose it again in Configure > Midi settings (the same entry " +
           "tries again), or choose another";
}

bool OutputOwner::TakeUp()
{
    // A failure shows nothing and keeps both Missing and following_, so the next count that lists
    // the output tries again.
    if (service_->Open(Session().OutputPort) != OpenResult::Opened)
        return false;
    following_ = false;
    returns_ = service_->Returns();
    SetState(service_->Reachable() ? OutputState::Reachable : OutputState::Unreachable);
    // If it is not reachable yet, Follow sends the last press when it becomes so.
    if (state_ == OutputState::Reachable)
        SendLast();
    return true;
}

void OutputOwner::Change(int newPort, const std::string& name)
{
    SessionState& session = Session();
    if (newPort < 0) {
        // NeverChosen passes this test, so a first "(None)" is recorded as a choice.
        if (state_ == OutputState::NoneChosen)
            return;
        Close();
        session.OutputPort = SessionState::PortNone;
        name_.clear();
        following_ = false;
        SetState(OutputState::NoneChosen);
        return;
    }
    const std::string chosen = name.empty() ? DeviceStableName(newPort) : name;
    // Both index and name have to match, as another device may have taken the same index. A failed
    // or missing output goes on from here and is tried again.
    if (IsOpen() && newPort == SignedPort(session.OutputPort) && SameOutputName(chosen, name_))
        return;
    Close();
    // The list may have changed since the choice was made: the name decides.
    int index = newPort;
    // If the name was chosen at index 1 and is now listed at 2, index 2 is opened.
    if (!chosen.empty() && DeviceStableName(newPort) != chosen)
        index = FindDevice(chosen, newPort);
    name_ = chosen;
    // When the name is not found, the chosen number is kept as a preference for later searches,
    // and Open starts looking.
    session.OutputPort = static_cast<std::uint8_t>(index < 0 ? newPort : index);
    SetState(index < 0 ? OutputState::Missing : OutputState::Closed);
    Open();
}

void OutputOwner::Send(int controller, int value)
{
    // Kept even when it cannot be sent, for SendLast.
    last_ = std::make_pair(controller, value);
    if (state_ == OutputState::Reachable)
        service_->Send(Packed(Session().Channel, controller, value));
}

void OutputOwner::SendLast()
{
    if (last_)
        service_->Send(Packed(Session().Channel, last_->first, last_->second));
}

void OutputOwner::Close()
{
    // Ends the search for a missing output too, though its state stays Missing.
    following_ = false;
    if (!IsOpen())
        return;
    service_->Close();
    SetState(OutputState::Closed);
}

void OutputOwner::Follow()
{
    {
        // Cleared before the service is looked at, so a change during the look posts another
        // Follow. The lock is released first, since the listener may run further down.
        std::lock_guard lock(wakeLock_);
        wakePending_ = false;
    }
    if (!service_)
        return;
    if (IsOpen()) {
        const bool reachable = service_->Reachable();
        const unsigned returns = service_->Returns();
        // Back, even when it went and came back between two looks: the device hears the
        // value the switch shows, once, before any later press.
        if (reachable && (state_ == OutputState::Unreachable || returns != returns_)) {
            SetState(OutputState::Reachable);
            SendLast();
        } else if (!reachable) {
            SetState(OutputState::Unreachable);
        }
        // If the output left and came back unseen, Returns goes from 0 to 1 while the state is
        // still Reachable: the last press is sent once, and storing 1 keeps the next Follow from
        // repeating it.
        returns_ = returns;
    } else if (state_ == OutputState::Missing && following_) {
        // Takes a fresh list, and opens the output if that list holds it.
        Count();
    }
}

void SetMidiService(MidiBackend* service)
{
    Output().SetService(service);
}

void CountDevices()
{
    Output().Count();
}

std::string DeviceName(int index)
{
    MidiBackend* service = Output().Service();
    return service ? service->Name(index) : std::string();
}

std::string DeviceStableName(int index)
{
    MidiBackend* service = Output().Service();
    return service ? service->StableName(index) : std::string();
}

bool SameOutputName(const std::string& a, const std::string& b)
{
    return a == b || Comparable(a) == Comparable(b);
}

int FindDevice(const std::string& name, int preferred)
{
    if (name.empty())
        return -1;
    // Those that match as they are, then those that match without their process numbers;
    // in each, the preferred one, else the first.
    int exact = -1;
    int bare = -1;
    const std::string wanted = Comparable(name);
    for (int index = 0; index < Session().DeviceCount; ++index) {
        const std::string listed = DeviceStableName(index);
        // An exact match never competes with a looser one: an exact name at index 0 wins over a
        // preferred index 3 that differs in its process number.
        int& match = listed == name ? exact : bare;
        if (listed != name && Comparable(listed) != wanted)
            continue;
        // The first match is taken, and only the preferred index can replace it.
        if (match < 0 || index == preferred)
            match = index;
    }
    return exact >= 0 ? exact : bare;
}

void OpenMidiOut()
{
    Output().Open();
}

void ChangeMidiOut(int newPort)
{
    Output().Change(newPort, std::string());
}

void SendControlChange(int controller, int value)
{
    Output().Send(controller, value);
}

void CloseMidiOut()
{
    Output().Close();
}

std::uint32_t ControlChangeWord(int channel, int controller, int value)
{
    // Nothing is masked: the channel runs from 0 to 15, and 16 would turn the status B0 into C0, a
    // program change.
    return (0xB0u + static_cast<std::uint32_t>(channel)) |
           (static_cast<std::uint32_t>(controller) << 8) |
           (static_cast<std::uint32_t>(value) << 16);
}
