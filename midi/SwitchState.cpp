#include "midi/SwitchState.h"

#include "midi/OutputOwner.h"

void SwitchState::Set(bool post)
{
    post_ = post;
    output_.Send(kController, post_ ? kPostValue : kPreValue);
    if (listener_)
        listener_();
}

void SwitchState::Post(bool toggle, bool post)
{
    if (!poster_)
        return;
    poster_([this, toggle, post] {
        if (toggle)
            Toggle();
        else
            Set(post);
    });
}
