#include "widgets/ScreenAwake.h"

// A platform without a way to keep the screen on known here: the screen blanks as it would.
struct ScreenAwake::Platform
{
};

ScreenAwake::ScreenAwake(std::function<bool()>, QObject* parent) : QObject(parent) {}

ScreenAwake::~ScreenAwake() = default;

void ScreenAwake::Keep(bool on)
{
    kept_ = on;
}

bool ScreenAwake::Waking() const
{
    return false;
}
