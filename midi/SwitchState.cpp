#include "midi/SwitchState.h"

#include "midi/MidiBackend.h"
#include "midi/OutputOwner.h"

#include <utility>

SwitchState::SwitchState(OutputOwner& output) : output_(output), core_(output.Core())
{
    inbox_->state = this;
}

SwitchState::~SwitchState()
{
    std::lock_guard lock(inbox_->lock);
    inbox_->state = nullptr;
    inbox_->post = nullptr;
}

void SwitchState::Toggle()
{
    // One atomic flip: an input's flip on another thread is never lost to it.
    if (const std::optional<SwitchSide> side = core_->Apply(TriggerAction::Flip))
        Pressed(*side);
}

void SwitchState::Set(bool post)
{
    const SwitchSide side = post ? SwitchSide::Post : SwitchSide::Pre;
    core_->Press(side);
    Pressed(side);
}

void SwitchState::Pressed(SwitchSide side)
{
    bool sent = output_.Send(side);
    // An input changed the switch on its own thread meanwhile, and its message may have gone
    // out before this one: the value the switch shows goes out last.
    if (const SwitchSide now = core_->Side(); now != side)
        sent = output_.Send(now) || sent;
    if (MidiBackend* service = output_.Service())
        service->SwitchPressed();
    if (listener_)
        listener_(sent);
}

void SwitchState::Resync()
{
    Set(IsPost());
    if (MidiBackend* service = output_.Service())
        service->ResendFeedback();
}

void SwitchState::SetMessage(const SwitchMessage& message)
{
    core_->SetMessage(message, core_->Channel());
}

void SwitchState::SetPoster(std::function<void(std::function<void()>)> post)
{
    std::lock_guard lock(inbox_->lock);
    inbox_->post = std::move(post);
    inbox_->pending = false;
}

std::function<void(SwitchSide, bool)> SwitchState::Changed() const
{
    return [inbox = inbox_](SwitchSide, bool sent) { inbox->Take(sent); };
}

void SwitchState::Inbox::Take(bool wasSent)
{
    std::lock_guard guard(lock);
    sent = sent || wasSent;
    if (!post || pending)
        return;
    pending = true;
    post([self = shared_from_this()] { self->Deliver(); });
}

void SwitchState::Inbox::Deliver()
{
    bool wasSent = false;
    SwitchState* to = nullptr;
    {
        std::lock_guard guard(lock);
        pending = false;
        wasSent = std::exchange(sent, false);
        to = state;
    }
    if (to && to->listener_)
        to->listener_(wasSent);
}
