// The hotkey where the desktop lets no program take a key: none is ever taken.
#include "app/GlobalHotkey.h"

// The text is for the user: HotkeyDialog shows it and disables its key field.
bool GlobalHotkey::Offered(QString& why)
{
    why = QStringLiteral("Bind the command trelvo --toggle to a shortcut of the desktop.");
    return false;
}

unsigned GlobalHotkey::NativeKey(Qt::Key key, bool keypad)
{
    Q_UNUSED(key);
    Q_UNUSED(keypad);
    // Code 0 makes Translate fail, so TakeNow gives up before it reaches Grabbed. key_ thus stays
    // empty, and Release never gets as far as Ungrab.
    return 0;
}

void GlobalHotkey::NativeModifiers(Qt::KeyboardModifiers modifiers, Grab& grab)
{
    Q_UNUSED(modifiers);
    Q_UNUSED(grab);
}

bool GlobalHotkey::Grabbed(const Grab& grab, QString& why)
{
    Q_UNUSED(grab);
    why = QStringLiteral("unsupported");
    return false;
}

void GlobalHotkey::Ungrab(const Grab& grab)
{
    Q_UNUSED(grab);
}

bool GlobalHotkey::nativeEventFilter(const QByteArray& type, void* message, qintptr* result)
{
    Q_UNUSED(type);
    Q_UNUSED(message);
    Q_UNUSED(result);
    // False lets Qt handle the event as usual.
    return false;
}
