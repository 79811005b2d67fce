#include "midi/SwitchState.h"

#include "midi/OutputOwner.h"

void SwitchState::Set(bool post)
{
    post_ = post;
    output_.Send(kController, post_ ? kPostValue : kPreValue);
    if (listener_)
        listener_();
}

void SwitchState::SetPoster(std::function<void(std::function<void()>)> post)
{
    std::lock_guard lock(posterLock_);
    poster_ = std::move(post);
}

void SwitchState::Post(bool toggle, bool post)
{
    std::lock_guard lock(posterLock_);
    if (!poster_)
        return;
    poster_([this, toggle, post] {
        if (toggle)
            Toggle();
        else
            Set(post);
    });
}
