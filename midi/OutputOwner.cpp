/*
 * Keeps one chosen output and a state that decides what each call may do: messages go out only
 * while it is Reachable. Choose records a saved choice and Open acts on it, while Change does both
 * for a choice made in the windows. Service threads only post a wake; Follow then compares the
 * service with the stored state on the window's thread, and through Count and TakeUp opens a
 * missing output that is listed again.
 */
#include "midi/OutputOwner.h"

#include "midi/MidiBackend.h"
#include "midi/PortName.h"
#include "session/Messages.h"
#include "session/Problems.h"

#include <algorithm>

namespace {

// Where \a port is in \a ports, as it is; -1 when it is not there.
int Find(const std::vector<MidiPort>& ports, const MidiPort& port)
{
    // Compares every field, the handle included, so a port that came back under another address is
    // not found here; FindPort matches by name for that case.
    const auto found = std::find(ports.begin(), ports.end(), port);
    return found == ports.end() ? -1 : static_cast<int>(found - ports.begin());
}

} // namespace

OutputOwner::OutputOwner(MidiBackend* service, MessageBoxes& messages,
                         std::shared_ptr<SwitchCore> core)
    : service_(service), messages_(messages), core_(std::move(core))
{
    // The listener holds the shared waker and not the owner, so a call still running in a service
    // thread finds live memory after the owner is gone.
    if (service_)
        service_->SetListener([waker = waker_] { waker->Wake(); });
}

OutputOwner::~OutputOwner()
{
    if (service_)
        service_->SetListener(nullptr);
}

void OutputOwner::SetWake(std::function<void()> post)
{
    std::lock_guard lock(waker_->lock);
    waker_->post = std::move(post);
    // A wake counted against the old post may never run Follow; left pending, it would keep the
    // new post from being called at all.
    waker_->pending = false;
}

void OutputOwner::Wake()
{
    waker_->Wake();
}

bool OutputOwner::IsOpen() const
{
    return state_ == OutputState::Reachable || state_ == OutputState::Unreachable;
}

int OutputOwner::Place() const
{
    const int listed = chosen_ ? Find(outputs_, *chosen_) : -1;
    return listed >= 0 ? listed : place_;
}

void OutputOwner::SetState(OutputState state)
{
    const bool changed = state != state_;
    // Stored before the listener runs, so a listener that asks for State reads the new one.
    state_ = state;
    if (changed && listener_)
        listener_();
}

void OutputOwner::Count()
{
    outputs_ = service_ ? service_->Outputs() : std::vector<MidiPort>();
    if (IsOpen()) {
        if (const std::optional<MidiPort> now = service_->Destination()) {
            chosen_ = *now;
            // Uses the chosen_ just set; a destination that is not in the list keeps its former
            // place.
            place_ = Place();
        }
    } else if (state_ == OutputState::Missing && following_) {
        const int found = FindPort(outputs_, name_, place_);
        if (found >= 0) {
            chosen_ = outputs_[static_cast<std::size_t>(found)];
            place_ = found;
            // A failed open changes nothing: the state stays Missing and following_ stays true, so
            // the next Count tries again.
            TakeUp();
        }
    }
}

void OutputOwner::Choose(OutputState state, std::optional<MidiPort> port, std::string name,
                         int place)
{
    chosen_ = std::move(port);
    name_ = std::move(name);
    place_ = place;
    // A missing output is not looked for until Open is called, even if Count runs before that.
    following_ = false;
    // Only a chosen output that is listed is opened next.
    if (service_ && state != OutputState::Closed)
        service_->Prepare(std::string());
    SetState(state);
}

void OutputOwner::Open()
{
    // Ends only an open state; Missing survives it, which the test below relies on.
    Close();
    if (state_ == OutputState::Missing || !service_) {
        // Looked for from now on, and opened once it is there.
        following_ = !name_.empty() && service_;
        if (!following_)
            SetState(OutputState::Failed);
        messages_.ShowWarning(kPortOpenErrorText,
                              following_ ? OpenFailure(false, true)
                                         : "no MIDI service is there to open " + Named(false));
        return;
    }
    following_ = false;
    if (!chosen_) {
        // Trelvo.ini names a place that the list does not reach.
        const int count = static_cast<int>(outputs_.size());
        // Places count from 0 and the text from 1: place_ 4 with two outputs listed reads "cannot
        // open MIDI output 5: only 2 are listed".
        messages_.Outlet().Report("cannot open MIDI output " + std::to_string(place_ + 1) + ": " +
                                  (count == 0 ? std::string("no MIDI outputs are listed")
                                              : "only " + std::to_string(count) + " are listed"));
        SetState(OutputState::Failed);
        messages_.ShowWarning(kPortOpenErrorText, OpenFailure(false, false));
        return;
    }
    // A name already taken from the settings is kept; only a blank one is filled in, so that the
    // output can be found again later.
    if (name_.empty())
        name_ = chosen_->stableName;
    switch (service_->Open(*chosen_)) {
    case OpenResult::Opened:
        // The count at opening is the baseline; Follow takes only a later change of it as a
        // return.
        returns_ = service_->Returns();
        SetState(service_->Reachable() ? OutputState::Reachable : OutputState::Unreachable);
        break;
    case OpenResult::Busy:
        SetState(OutputState::Failed);
        messages_.ShowWarning(kPortAllocatedText, OpenFailure(true, false));
        break;
    case OpenResult::Failed:
        SetState(OutputState::Failed);
        messages_.ShowWarning(kPortOpenErrorText, OpenFailure(false, false));
        break;
    }
}

std::string OutputOwner::Named(bool listed) const
{
    std::string shown = listed && chosen_ ? chosen_->name : std::string();
    if (shown.empty())
        shown = name_;
    return shown.empty() ? "MIDI output " + std::to_string(place_ + 1)
                         : "the MIDI output \"" + shown + "\"";
}

std::string OutputOwner::OpenFailure(bool busy, bool missing) const
{
    const std::string output = Named(!missing);
    if (missing)
        return output + " is not listed; Trelvo opens it as soon as it is: start the program " +
               "or plug in the device that offers it, or choose another output in Configure " +
               "> Midi settings";
    if (busy)
        return output + " is held by another program; close that program (or give both " +
               "programs a port of a loopback driver), then choose the output again in " +
               "Configure > Midi settings";
    const int count = static_cast<int>(outputs_.size());
    if (!chosen_)
        return "could not open " + output + ": " +
               (count == 0 ? std::string("no MIDI output is listed")
                           : "only " + std::to_string(count) + " are listed") +
               "; choose an output in Configure > Midi settings once yours is listed";
    return "could not open " + output + "; check that the program or device behind it is " +
           "running, then choose it again in Configure > Midi settings (the same entry " +
           "tries again), or choose another";
}

bool OutputOwner::TakeUp()
{
    // No message box on failure, since this runs from a wake and not from something the user did.
    if (service_->Open(*chosen_) != OpenResult::Opened)
        return false;
    following_ = false;
    returns_ = service_->Returns();
    SetState(service_->Reachable() ? OutputState::Reachable : OutputState::Unreachable);
    if (state_ == OutputState::Reachable)
        SendLast();
    return true;
}

void OutputOwner::Change(const std::optional<MidiPort>& port, int place)
{
    if (!port) {
        if (state_ == OutputState::NoneChosen)
            return;
        Close();
        chosen_.reset();
        name_.clear();
        following_ = false;
        SetState(OutputState::NoneChosen);
        return;
    }
    // The whole port must be equal: the same name under a new handle is closed and opened again.
    if (IsOpen() && chosen_ && *chosen_ == *port)
        return;
    Close();
    // The list may have changed since the choice was made: the name decides.
    int found = Find(outputs_, *port);
    // With -1 no place is preferred, so among ports of the same name the first exact match wins.
    if (found < 0 && !port->stableName.empty())
        found = FindPort(outputs_, port->stableName, -1);
    name_ = port->stableName;
    chosen_ = found < 0 ? *port : outputs_[static_cast<std::size_t>(found)];
    if (found >= 0)
        place_ = found;
    else if (place >= 0)
        place_ = place;
    // A port that is neither listed nor named cannot be looked for, so it goes on as Closed and
    // Open tries it with the address it was given.
    SetState(found < 0 && !name_.empty() ? OutputState::Missing : OutputState::Closed);
    Open();
}

bool OutputOwner::Send(SwitchSide side)
{
    if (state_ != OutputState::Reachable)
        return false;
    const std::optional<MidiMessage> bytes = core_->Bytes(side);
    if (!bytes)
        return false;
    service_->Send(*bytes);
    return true;
}

void OutputOwner::SendLast()
{
    // Before the first press there is no value the user asked for, so the device is left as it is.
    if (core_->Presses() == 0)
        return;
    if (const std::optional<MidiMessage> bytes = core_->Bytes(core_->Side()))
        service_->Send(*bytes);
}

void OutputOwner::Close()
{
    // Cleared before the early return, so closing also stops the search for a missing output.
    following_ = false;
    if (!IsOpen())
        return;
    service_->Close();
    SetState(OutputState::Closed);
}

void OutputOwner::Follow()
{
    {
        std::lock_guard lock(waker_->lock);
        // Cleared before the service is looked at: a change during the rest of this call then
        // posts another Follow instead of being lost.
        waker_->pending = false;
    }
    if (!service_)
        return;
    if (IsOpen()) {
        const bool reachable = service_->Reachable();
        const unsigned returns = service_->Returns();
        // Back, even when it went and came back between two looks: the device hears the
        // value the switch shows, once, before any later press.
        if (reachable && (state_ == OutputState::Unreachable || returns != returns_)) {
            // When the output left and returned between two looks the state is already Reachable,
            // so the listener stays quiet and only the value is sent again.
            SetState(OutputState::Reachable);
            SendLast();
        } else if (!reachable) {
            SetState(OutputState::Unreachable);
        }
        returns_ = returns;
    } else if (state_ == OutputState::Missing && following_) {
        Count();
    }
}

std::uint32_t ControlChangeWord(int channel, int controller, int value)
{
    // Channel 0, controller 64 and value 127 give 0x7F40B0. The parts are joined unmasked, so a
    // channel above 15 would change the status bits.
    return (0xB0u + static_cast<std::uint32_t>(channel)) |
           (static_cast<std::uint32_t>(controller) << 8) |
           (static_cast<std::uint32_t>(value) << 16);
}
