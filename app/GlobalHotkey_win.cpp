// The hotkey on Windows: RegisterHotKey, its WM_HOTKEY read among the thread's messages.
#include "app/GlobalHotkey.h"

#include <windows.h>

namespace {

// The one hotkey this thread registers.
constexpr int kHotkeyId = 1;

unsigned VirtualKey(Qt::Key key, bool keypad)
{
    if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9)
        return VK_NUMPAD0 + (key - Qt::Key_0);
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return unsigned(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return: return VK_RETURN;
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Pause: return VK_PAUSE;
    case Qt::Key_Print: return VK_SNAPSHOT;
    case Qt::Key_ScrollLock: return VK_SCROLL;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_End: return VK_END;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_MediaPlay: return VK_MEDIA_PLAY_PAUSE;
    case Qt::Key_MediaTogglePlayPause: return VK_MEDIA_PLAY_PAUSE;
    case Qt::Key_MediaStop: return VK_MEDIA_STOP;
    case Qt::Key_MediaNext: return VK_MEDIA_NEXT_TRACK;
    case Qt::Key_MediaPrevious: return VK_MEDIA_PREV_TRACK;
    default: break;
    }
    // Punctuation: where the keyboard layout has it.
    if (key > 0x20 && key < 0x7f) {
        const SHORT scan = VkKeyScanW(WCHAR(key));
        if (scan != -1)
            return unsigned(scan & 0xff);
    }
    return 0;
}

} // namespace

bool GlobalHotkey::Offered(QString& why)
{
    why.clear();
    return true;
}
unsigned GlobalHotkey::NativeKey(Qt::Key key, bool keypad)
{
    return VirtualKey(key, keypad);
}

unsigned GlobalHotkey::NativeModifiers(Qt::KeyboardModifiers modifiers)
{
    return MOD_NOREPEAT | (modifiers.testFlag(Qt::ShiftModifier) ? MOD_SHIFT : 0) |
           (modifiers.testFlag(Qt::ControlModifier) ? MOD_CONTROL : 0) |
           (modifiers.testFlag(Qt::AltModifier) ? MOD_ALT : 0) |
           (modifiers.testFlag(Qt::MetaModifier) ? MOD_WIN : 0);
}

bool GlobalHotkey::Grabbed(const Grab& grab, QString& why)
{
    if (RegisterHotKey(nullptr, kHotkeyId, grab.modifiers, grab.code))
        return true;
    if (GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED)
        why = QStringLiteral("taken");
    else
        why = QStringLiteral("Windows refused the key (error %1).").arg(GetLastError());
    return false;
}
void GlobalHotkey::Ungrab(const Grab& grab)
{
    Q_UNUSED(grab);
    UnregisterHotKey(nullptr, kHotkeyId);
}

bool GlobalHotkey::nativeEventFilter(const QByteArray& type, void* message, qintptr* result)
{
    Q_UNUSED(result);
    if (key_.isEmpty())
        return false;
    if (type != "windows_generic_MSG")
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_HOTKEY || msg->wParam != kHotkeyId)
        return false;
    if (pressed_)
        pressed_();
    return true;
}
