// The switch: PRE or POST, the one owner of that state on the window's thread. Every way in
// there (a click, Space or Enter, the hotkey, trelvo --toggle, --pre, --post and --resync)
// presses the switch's core and sends its message through the output's owner; an input, read on
// a back end's thread, changes the core itself and tells of it with Changed, which the window's
// thread hears in turn.
#pragma once

#include "midi/SwitchCore.h"

#include <functional>
#include <memory>
#include <mutex>

class OutputOwner;

class SwitchState
{
public:
    // The switch of \a output's core (OutputOwner::Core).
    explicit SwitchState(OutputOwner& output);
    ~SwitchState();
    SwitchState(const SwitchState&) = delete;
    SwitchState& operator=(const SwitchState&) = delete;

    // Whether it shows POST.
    bool IsPost() const { return core_->Side() == SwitchSide::Post; }

    // Flips it from the state it is in and sends the new value.
    void Toggle();

    // Sets it to \a post and sends its value, even when it shows that value already.
    void Set(bool post);

    // Sends the value it shows to the output and to the feedback output once more, even when
    // nothing was pressed yet.
    void Resync();

    // The message it sends from now on; the channel stays.
    void SetMessage(const SwitchMessage& message);

    // The state every thread sees.
    const std::shared_ptr<SwitchCore>& Core() const { return core_; }

    // Installs \a listener, called on the window's thread after every press and every change
    // an input made, with \a sent true when the new value went out to the output.
    void SetListener(std::function<void(bool sent)> listener) { listener_ = std::move(listener); }

    // Installs \a post, which carries out a call on the window's thread soon; nullptr stops
    // that. Safe against the threads that call Changed.
    void SetPoster(std::function<void(std::function<void()>)> post);

    // From a back end's thread (never a real-time one): an input changed the switch, and the
    // value went out (\a sent) or not. The listener hears of it on the window's thread through
    // the poster; changes that come before it has heard of the last are told once.
    std::function<void(SwitchSide side, bool sent)> Changed() const;

private:
    // What the back ends' threads reach: it outlives the switch in a function they still hold.
    struct Inbox : std::enable_shared_from_this<Inbox>
    {
        std::mutex lock;
        std::function<void(std::function<void()>)> post;
        SwitchState* state = nullptr;
        bool pending = false;
        bool sent = false;
        // Takes a change in, and posts one call for it unless one is still to come.
        void Take(bool sent);
        // On the window's thread: tells the listener of what came since the last call.
        void Deliver();
    };

    void Pressed(SwitchSide side);

    OutputOwner& output_;
    std::shared_ptr<SwitchCore> core_;
    std::function<void(bool)> listener_;
    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};
