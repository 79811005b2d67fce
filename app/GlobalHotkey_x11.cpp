// The hotkey on X11: a key grab on the root window, on the X connection that Qt opened.
#include "app/GlobalHotkey.h"

#include <QGuiApplication>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include <xcb/xcb.h>

namespace {

xcb_connection_t* Connection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                              : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t Root(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The modifiers that a grab takes as they come: Caps Lock and Num Lock.
constexpr unsigned kLockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                   XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr unsigned kUsedMasks = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                XCB_MOD_MASK_4;

// The X keysym of \a key.
unsigned KeySym(Qt::Key key, bool keypad)
{
    if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9)
        return 0xffb0 + (key - Qt::Key_0);
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return unsigned(std::tolower(int(key)));
    if (key >= 0x20 && key < 0x7f)
        return unsigned(key);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return 0xffbe + (key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Escape: return 0xff1b;
    case Qt::Key_Tab: return 0xff09;
    case Qt::Key_Backspace: return 0xff08;
    case Qt::Key_Return: return 0xff0d;
    case Qt::Key_Enter: return 0xff8d;
    case Qt::Key_Insert: return 0xff63;
    case Qt::Key_Delete: return 0xffff;
    case Qt::Key_Pause: return 0xff13;
    case Qt::Key_Print: return 0xff61;
    case Qt::Key_ScrollLock: return 0xff14;
    case Qt::Key_Home: return 0xff50;
    case Qt::Key_End: return 0xff57;
    case Qt::Key_Left: return 0xff51;
    case Qt::Key_Up: return 0xff52;
    case Qt::Key_Right: return 0xff53;
    case Qt::Key_Down: return 0xff54;
    case Qt::Key_PageUp: return 0xff55;
    case Qt::Key_PageDown: return 0xff56;
    case Qt::Key_Menu: return 0xff67;
    case Qt::Key_VolumeDown: return 0x1008ff11;
    case Qt::Key_VolumeMute: return 0x1008ff12;
    case Qt::Key_VolumeUp: return 0x1008ff13;
    case Qt::Key_MediaPlay: return 0x1008ff14;
    case Qt::Key_MediaTogglePlayPause: return 0x1008ff14;
    case Qt::Key_MediaStop: return 0x1008ff15;
    case Qt::Key_MediaPrevious: return 0x1008ff16;
    case Qt::Key_MediaNext: return 0x1008ff17;
    case Qt::Key_MediaPause: return 0x1008ff31;
    default: break;
    }
    return 0;
}

// The key code that gives \a keysym in the keyboard map as it is now; 0 for none.
unsigned KeyCode(xcb_connection_t* connection, unsigned keysym)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
    if (!map)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    const int perCode = map->keysyms_per_keycode;
    unsigned found = 0;
    // The key's own symbol first, then its shifted one.
    for (int column = 0; column < std::min(perCode, 2) && !found; ++column)
        for (int code = 0; code < count && !found; ++code)
            if (syms[code * perCode + column] == keysym)
                found = unsigned(setup->min_keycode + code);
    free(map);
    return found;
}

} // namespace

bool GlobalHotkey::Offered(QString& why)
{
    why.clear();
    if (!Connection()) {
        why = QStringLiteral("This desktop lets no program take a key of its own. Bind the "
                             "command trelvo --toggle to a shortcut in the desktop's keyboard "
                             "settings.");
        return false;
    }
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        why = QStringLiteral("Under Wayland the key reaches Trelvo only while an X11 program "
                             "has the focus. To flip the switch from any program, bind the "
                             "command trelvo --toggle to a shortcut in the desktop's keyboard "
                             "settings.");
    return true;
}
unsigned GlobalHotkey::NativeKey(Qt::Key key, bool keypad)
{
    xcb_connection_t* connection = Connection();
    const unsigned keysym = KeySym(key, keypad);
    return connection && keysym ? KeyCode(connection, keysym) : 0;
}

unsigned GlobalHotkey::NativeModifiers(Qt::KeyboardModifiers modifiers)
{
    return (modifiers.testFlag(Qt::ShiftModifier) ? XCB_MOD_MASK_SHIFT : 0) |
           (modifiers.testFlag(Qt::ControlModifier) ? XCB_MOD_MASK_CONTROL : 0) |
           (modifiers.testFlag(Qt::AltModifier) ? XCB_MOD_MASK_1 : 0) |
           (modifiers.testFlag(Qt::MetaModifier) ? XCB_MOD_MASK_4 : 0);
}

bool GlobalHotkey::Grabbed(const Grab& grab, QString& why)
{
    xcb_connection_t* connection = Connection();
    const xcb_window_t root = Root(connection);
    std::vector<xcb_void_cookie_t> cookies;
    for (unsigned lock : kLockMasks)
        cookies.push_back(xcb_grab_key_checked(connection, 0, root, uint16_t(grab.modifiers | lock),
                                               xcb_keycode_t(grab.code), XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    bool taken = false;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            taken = true;
            free(error);
        }
    }
    if (!taken)
        return true;
    // Another client holds at least one of the four: none of this one's stays.
    for (unsigned lock : kLockMasks)
        xcb_ungrab_key(connection, xcb_keycode_t(grab.code), root, uint16_t(grab.modifiers | lock));
    xcb_flush(connection);
    why = QStringLiteral("taken");
    return false;
}
void GlobalHotkey::Ungrab(const Grab& grab)
{
    xcb_connection_t* connection = Connection();
    if (!connection)
        return;
    const xcb_window_t root = Root(connection);
    for (unsigned lock : kLockMasks)
        xcb_ungrab_key(connection, xcb_keycode_t(grab.code), root, uint16_t(grab.modifiers | lock));
    xcb_flush(connection);
}

bool GlobalHotkey::nativeEventFilter(const QByteArray& type, void* message, qintptr* result)
{
    Q_UNUSED(result);
    if (key_.isEmpty())
        return false;
    if (type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t kind = event->response_type & 0x7f;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE)
        return false;
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->detail != grab_.code)
        return false;
    // The modifiers may be let go first: any release of the key ends its hold.
    if (kind == XCB_KEY_RELEASE) {
        const bool ours = held_;
        held_ = false;
        lastRelease_ = key->time;
        return ours;
    }
    if ((key->state & kUsedMasks) != grab_.modifiers)
        return false;
    // A key held down repeats: as presses alone, or as a release and a press at one time.
    if (!held_ && key->time != lastRelease_ && pressed_)
        pressed_();
    held_ = true;
    return true;
}
