// The program's one connection to a MIDI output: one owner of the chosen output and of its
// life, which the windows listen to. It lists the outputs, opens the chosen one, follows it
// while it goes and comes back, switches and closes it, and sends the switch's message for a
// state, as the switch's core has it (its controller, values and channel). It runs on the window's
// thread; the MIDI service's own threads only wake it (SetWake). main builds it over the service
// and hands it down.
#pragma once

#include "midi/MidiPort.h"
#include "midi/SwitchCore.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class MessageBoxes;
class MidiBackend;

// Where the chosen output stands.
enum class OutputState
{
    NeverChosen, // no output was ever chosen, and none is saved
    NoneChosen,  // "(None)" was chosen
    Closed,      // an output is chosen and not opened yet, or closed at the end
    Reachable,   // open, and connected to a destination that is there now
    Unreachable, // open, but its destination is gone or was disconnected
    Missing,     // chosen but not listed: opened as soon as the service lists it
    Failed,      // its open failed (held elsewhere, refused); opened again when chosen again
};

class OutputOwner
{
public:
    // The output of \a service (not owned; nullptr for none), its failures shown through
    // \a messages, sending the message of \a core.
    OutputOwner(MidiBackend* service, MessageBoxes& messages,
                std::shared_ptr<SwitchCore> core = std::make_shared<SwitchCore>());
    ~OutputOwner();
    OutputOwner(const OutputOwner&) = delete;
    OutputOwner& operator=(const OutputOwner&) = delete;

    // Installs \a listener, called on the window's thread after every change of state.
    void SetListener(std::function<void()> listener) { listener_ = std::move(listener); }

    // Installs \a post, which the service's threads call (through Wake) to have Follow run on
    // the window's thread soon; nullptr stops that. Safe against those threads.
    void SetWake(std::function<void()> post);

    // Called from any thread: asks for a Follow on the window's thread.
    void Wake();

    // Lists the outputs afresh (Outputs). An open output becomes its destination as listed
    // now; a missing one is opened once it is listed.
    void Count();

    // The outputs of the last Count, in the service's order.
    const std::vector<MidiPort>& Outputs() const { return outputs_; }

    // Takes the choice that the settings files name: \a state NeverChosen, NoneChosen, Closed
    // (\a port, as listed, or nullopt when nothing is listed at \a place) or Missing (not
    // listed), and the output's stable \a name. \a place is where it is listed, or was, for
    // the texts that number an output without a name.
    void Choose(OutputState state, std::optional<MidiPort> port, std::string name, int place);

    // Opens the chosen output; a failure, a missing output included, is shown in a message
    // box and leaves no output open. A missing output is then looked for.
    void Open();

    // Switches to \a port, one of a list shown to the user at \a place (nullopt for none).
    // Nothing when it is the output open now, or "(None)" once more; an output that is not open
    // is opened, the same one too. Where the list has changed since, the port's name decides;
    // one no longer listed is missing, and keeps \a place until it is listed again.
    void Change(const std::optional<MidiPort>& port, int place = -1);

    // Sends the switch's message for \a side while the output can be reached; true when it
    // went out. Otherwise it is dropped: once the output is back, the value the switch shows
    // then is sent, if anything was pressed in this run.
    bool Send(SwitchSide side);

    // Closes the open output, if any; everything sent reaches the service first.
    void Close();

    // Takes in what the service's threads have seen: an output back or gone, a missing
    // output listed. Run on the window's thread.
    void Follow();

    // The channel presses are sent on, 0 to 15: the core's.
    int Channel() const { return core_->Channel(); }
    void SetChannel(int channel) { core_->SetMessage(core_->Message(), channel); }

    // The switch's state and message, which every way in shares.
    const std::shared_ptr<SwitchCore>& Core() const { return core_; }

    MidiBackend* Service() const { return service_; }
    OutputState State() const { return state_; }
    // The chosen output's stable name; empty when none is chosen or it is not known.
    const std::string& Name() const { return name_; }
    // The chosen output as it was listed last; nullopt when none is chosen or it was never
    // listed.
    const std::optional<MidiPort>& Chosen() const { return chosen_; }
    // Where the chosen output is listed in the last Count, else where it was listed last.
    int Place() const;
    // Whether an output is open (reachable or not).
    bool IsOpen() const;

private:
    void SetState(OutputState state);
    // Sends the value the switch shows, once, to an output that is back, if anything was
    // pressed in this run.
    void SendLast();
    // Opens the chosen output quietly for a missing output found again; true when it is open.
    bool TakeUp();
    // The output as the user knows it, quoted: its shown name where it is \a listed, else its
    // stable name; else its number.
    std::string Named(bool listed) const;
    // The line after an open's message box: which output could not be opened (\a busy:
    // another program holds it; \a missing: it is not listed), and what the user can do.
    std::string OpenFailure(bool busy, bool missing) const;

    MidiBackend* service_;
    MessageBoxes& messages_;
    std::shared_ptr<SwitchCore> core_;
    std::vector<MidiPort> outputs_;
    OutputState state_ = OutputState::NeverChosen;
    std::optional<MidiPort> chosen_;
    std::string name_;
    int place_ = 0;
    std::function<void()> listener_;
    unsigned returns_ = 0;
    bool following_ = false;

    // What the service's threads reach: it outlives the owner in a listener they still hold.
    struct Waker
    {
        // Posts a Follow, unless one is still to come.
        void Wake()
        {
            std::lock_guard guard(lock);
            if (!post || pending)
                return;
            pending = true;
            post();
        }

        std::mutex lock;
        std::function<void()> post;
        bool pending = false;
    };
    std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
};

// The short-message word of a control change: status, controller and value from the lowest
// byte up, the top byte 0 for controller and value from 0 to 127.
std::uint32_t ControlChangeWord(int channel, int controller, int value);
