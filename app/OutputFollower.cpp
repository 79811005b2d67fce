#include "app/OutputFollower.h"

#include "midi/OutputOwner.h"

namespace {

// How often the output's owner looks at the output, besides when the MIDI service wakes it.
constexpr int kOutputFollowMs = 250;

} // namespace

OutputFollower::OutputFollower(OutputOwner& output, QObject* parent)
    : QObject(parent), output_(output)
{
    timer_.setInterval(kOutputFollowMs);
    connect(&timer_, &QTimer::timeout, this, [this] { output_.Follow(); });
    // The MIDI service's threads have the owner look at the output on this thread.
    output_.SetWake([this] {
        QMetaObject::invokeMethod(this, [this] { output_.Follow(); }, Qt::QueuedConnection);
    });
}

OutputFollower::~OutputFollower()
{
    output_.SetWake(nullptr);
}

void OutputFollower::Start()
{
    timer_.start();
}

void OutputFollower::Stop()
{
    timer_.stop();
}
