// The switch: PRE or POST, the one owner of that state. Every way in goes through it (a click,
// Space or Enter, the hotkey, trelvo --toggle, --pre and --post), and each sends the new value
// through the output's owner. It runs on the window's thread; another thread (a MIDI input's,
// say) posts its flips with Post, which the window's thread carries out in turn.
#pragma once

#include <functional>
#include <mutex>

class OutputOwner;

class SwitchState
{
public:
    // The controller the switch sends, and its two values.
    static constexpr int kController = 74;
    static constexpr int kPostValue = 127;
    static constexpr int kPreValue = 0;

    explicit SwitchState(OutputOwner& output) : output_(output) {}

    // Whether it shows POST.
    bool IsPost() const { return post_; }

    // Flips it and sends the new value.
    void Toggle() { Set(!post_); }

    // Sets it to \a post and sends its value, even when it shows that value already.
    void Set(bool post);

    // Installs \a listener, called after every press.
    void SetListener(std::function<void()> listener) { listener_ = std::move(listener); }

    // Installs \a post, which carries out a call on the window's thread soon; nullptr stops
    // that. Safe against the threads that Post.
    void SetPoster(std::function<void(std::function<void()>)> post);

    // From any thread: a flip (\a toggle), or a set to \a post, carried out on the window's
    // thread through the poster installed; dropped while there is none.
    void Post(bool toggle, bool post = false);

private:
    OutputOwner& output_;
    bool post_ = false;
    std::function<void()> listener_;
    std::mutex posterLock_;
    std::function<void(std::function<void()>)> poster_;
};
