// The hotkey on Windows: RegisterHotKey, with a window of its own for WM_HOTKEY.
#include "app/GlobalHotkey.h"

#include <functional>

#include <windows.h>

namespace {

// The one hotkey this program registers.
constexpr int kHotkeyId = 1;

// Calls the function that GWLP_USERDATA points to at the hotkey's WM_HOTKEY.
LRESULT CALLBACK HotkeyWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_HOTKEY && wParam == kHotkeyId) {
        const LONG_PTR data = GetWindowLongPtrW(window, GWLP_USERDATA);
        const auto* pressed = reinterpret_cast<const std::function<void()>*>(data);
        // The pointer is null once Ungrab has run, and the function may be unset: a WM_HOTKEY
        // still queued then does nothing.
        if (pressed && *pressed)
            (*pressed)();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The message-only window that the hotkey is registered with, made on the first call: its
// WM_HOTKEY reaches it even while Windows' own loop moves or sizes a window, where a thread's
// message would be lost.
HWND HotkeyWindow()
{
    // Made once and kept until the process ends. The window belongs to the thread of the first
    // call, which must run a message loop and make the later registrations too, since
    // RegisterHotKey refuses another thread's window.
    static const HWND window = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = HotkeyWindowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"org.trelvo.Trelvo.hotkey";
        RegisterClassW(&windowClass);
        return CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, windowClass.hInstance, nullptr);
    }();
    return window;
}

// Returns the virtual-key code, or 0 for a key without one, which Translate reports as a failure.
unsigned VirtualKey(Qt::Key key, bool keypad)
{
    // Tested before the plain digits, as Qt tells the two apart only by the keypad modifier: 5 on
    // the keypad gives 0x60 + 5 = 0x65, in the top row 0x35.
    if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9)
        return VK_NUMPAD0 + (key - Qt::Key_0);
    // Qt's codes for letters and digits equal the virtual-key codes: both have A as 0x41.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return unsigned(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Tab: return VK_TAB;
    case Qt::Key_Return: return VK_RETURN;
    // Windows has one virtual key for both Enter keys, so a hotkey on either answers to both.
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
        // The low byte is the virtual key, the high byte the shift state the character needs; -1
        // means that the layout lacks it. The shift state is dropped, since the modifiers come
        // from the key sequence: 0x01BB gives 0xBB.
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

void GlobalHotkey::NativeModifiers(Qt::KeyboardModifiers modifiers, Grab& grab)
{
    // MOD_NOREPEAT makes a held key send a single WM_HOTKEY, so held_ is not needed here.
    // Ctrl+Shift gives 0x4000 | 0x2 | 0x4 = 0x4006. The fields numLock and used stay 0.
    grab.modifiers = MOD_NOREPEAT | (modifiers.testFlag(Qt::ShiftModifier) ? MOD_SHIFT : 0) |
                     (modifiers.testFlag(Qt::ControlModifier) ? MOD_CONTROL : 0) |
                     (modifiers.testFlag(Qt::AltModifier) ? MOD_ALT : 0) |
                     (modifiers.testFlag(Qt::MetaModifier) ? MOD_WIN : 0);
}

bool GlobalHotkey::Grabbed(const Grab& grab, QString& why)
{
    const HWND window = HotkeyWindow();
    if (window && RegisterHotKey(window, kHotkeyId, grab.modifiers, grab.code)) {
        // Points at the member itself, not at a copy, so a function given to SetPressed later is
        // used as well. The object must therefore stay in place until Ungrab clears the pointer,
        // which the destructor sees to through Release.
        SetWindowLongPtrW(window, GWLP_USERDATA, LONG_PTR(&pressed_));
        return true;
    }
    if (GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED)
        why = QStringLiteral("taken");
    else
        why = QStringLiteral("Windows refused the key (error %1).").arg(GetLastError());
    return false;
}
void GlobalHotkey::Ungrab(const Grab& grab)
{
    Q_UNUSED(grab);
    // The grab's fields are not needed: the window and kHotkeyId identify the registration.
    UnregisterHotKey(HotkeyWindow(), kHotkeyId);
    SetWindowLongPtrW(HotkeyWindow(), GWLP_USERDATA, 0);
}

bool GlobalHotkey::nativeEventFilter(const QByteArray& type, void* message, qintptr* result)
{
    // WM_HOTKEY goes to the hotkey's own window.
    Q_UNUSED(type);
    Q_UNUSED(message);
    Q_UNUSED(result);
    return false;
}
