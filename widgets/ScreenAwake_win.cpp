#include "widgets/ScreenAwake.h"

#include <windows.h>

// The thread's execution state: the display is required while the screen is kept on. Windows
// shows its screen saver in a window of its own, which takes the click that ends it: no press
// that wakes the screen reaches the switch.
struct ScreenAwake::Platform
{
};

ScreenAwake::ScreenAwake(std::function<bool()>, QObject* parent) : QObject(parent) {}

ScreenAwake::~ScreenAwake()
{
    Keep(false);
}

void ScreenAwake::Keep(bool on)
{
    if (on == kept_)
        return;
    kept_ = on;
    SetThreadExecutionState(on ? ES_CONTINUOUS | ES_DISPLAY_REQUIRED : ES_CONTINUOUS);
}

bool ScreenAwake::Waking() const
{
    return false;
}
