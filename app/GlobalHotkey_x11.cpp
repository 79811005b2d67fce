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
    const auto* x11 =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t Root(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Keysyms of the modifier keys that the grab reads the keyboard map for.
constexpr unsigned kNumLock = 0xff7f;
constexpr unsigned kAltL = 0xffe9, kAltR = 0xffea;
constexpr unsigned kMetaL = 0xffe7, kMetaR = 0xffe8;
constexpr unsigned kSuperL = 0xffeb, kSuperR = 0xffec;
// XKB's events about a new keyboard map: a new keyboard, a changed map.
constexpr uint8_t kXkbNewKeyboard = 0, kXkbMap = 1;

// The modifier states a grab of \a grab takes as they come: with Caps Lock and Num Lock on
// or off.
std::vector<uint16_t> GrabStates(unsigned modifiers, unsigned numLock)
{
    std::vector<uint16_t> states;
    for (unsigned lock : {0u, unsigned(XCB_MOD_MASK_LOCK), numLock, XCB_MOD_MASK_LOCK | numLock})
        if (std::find(states.begin(), states.end(), uint16_t(modifiers | lock)) == states.end())
            states.push_back(uint16_t(modifiers | lock));
    return states;
}

// The first event number of the XKB extension on \a connection; 0 without it.
uint8_t XkbFirstEvent(xcb_connection_t* connection)
{
    static const char kName[] = "XKEYBOARD";
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(
        connection, xcb_query_extension(connection, sizeof kName - 1, kName), nullptr);
    const uint8_t first = reply && reply->present ? reply->first_event : 0;
    free(reply);
    return first;
}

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

// The keyboard map as it is now: the keysyms of each key code.
class KeyboardMap
{
public:
    explicit KeyboardMap(xcb_connection_t* connection)
    {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        first_ = setup->min_keycode;
        count_ = setup->max_keycode - setup->min_keycode + 1;
        map_ = xcb_get_keyboard_mapping_reply(
            connection, xcb_get_keyboard_mapping(connection, first_, uint8_t(count_)), nullptr);
    }
    ~KeyboardMap() { free(map_); }
    KeyboardMap(const KeyboardMap&) = delete;
    KeyboardMap& operator=(const KeyboardMap&) = delete;

    // The key code that gives \a keysym, its own symbol before a shifted one; 0 for none.
    unsigned CodeOf(unsigned keysym, int columns = 2) const
    {
        if (!map_)
            return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map_);
        const int perCode = map_->keysyms_per_keycode;
        for (int column = 0; column < std::min(perCode, columns); ++column)
            for (int code = 0; code < count_; ++code)
                if (syms[code * perCode + column] == keysym)
                    return unsigned(first_ + code);
        return 0;
    }
    // Whether key code \a code gives one of \a keysyms in any column.
    bool Gives(unsigned code, std::initializer_list<unsigned> keysyms) const
    {
        if (!map_ || code < first_ || code >= unsigned(first_ + count_))
            return false;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map_);
        const int perCode = map_->keysyms_per_keycode;
        for (int column = 0; column < perCode; ++column)
            for (unsigned keysym : keysyms)
                if (syms[(code - first_) * perCode + column] == keysym)
                    return true;
        return false;
    }

private:
    xcb_get_keyboard_mapping_reply_t* map_ = nullptr;
    unsigned first_ = 0;
    int count_ = 0;
};

// The modifier masks (Mod1 to Mod5 and the others) that the keys giving \a keysyms are
// mapped to now; 0 for none.
unsigned ModifierOf(xcb_connection_t* connection, const KeyboardMap& keys,
                    std::initializer_list<unsigned> keysyms)
{
    xcb_get_modifier_mapping_reply_t* mapping =
        xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr);
    if (!mapping)
        return 0;
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping);
    const int perModifier = mapping->keycodes_per_modifier;
    unsigned mask = 0;
    for (int modifier = 0; modifier < 8; ++modifier)
        for (int index = 0; index < perModifier; ++index)
            if (const xcb_keycode_t code = codes[modifier * perModifier + index];
                code && keys.Gives(code, keysyms))
                mask |= 1u << modifier;
    free(mapping);
    return mask;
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
    return connection && keysym ? KeyboardMap(connection).CodeOf(keysym) : 0;
}

void GlobalHotkey::NativeModifiers(Qt::KeyboardModifiers modifiers, Grab& grab)
{
    xcb_connection_t* connection = Connection();
    if (!connection)
        return;
    // Alt, the Windows key and Num Lock are wherever the keyboard map puts them; where it has
    // no Super key, Meta is the Windows key.
    const KeyboardMap keys(connection);
    unsigned alt = ModifierOf(connection, keys, {kAltL, kAltR});
    unsigned super = ModifierOf(connection, keys, {kSuperL, kSuperR});
    if (!super)
        super = ModifierOf(connection, keys, {kMetaL, kMetaR}) & ~alt;
    alt = alt ? alt : unsigned(XCB_MOD_MASK_1);
    super = super ? super : unsigned(XCB_MOD_MASK_4);
    grab.numLock = ModifierOf(connection, keys, {kNumLock});
    grab.used = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | alt | super;
    grab.modifiers =
        (modifiers.testFlag(Qt::ShiftModifier) ? unsigned(XCB_MOD_MASK_SHIFT) : 0) |
        (modifiers.testFlag(Qt::ControlModifier) ? unsigned(XCB_MOD_MASK_CONTROL) : 0) |
        (modifiers.testFlag(Qt::AltModifier) ? alt : 0) |
        (modifiers.testFlag(Qt::MetaModifier) ? super : 0);
}

bool GlobalHotkey::Grabbed(const Grab& grab, QString& why)
{
    xcb_connection_t* connection = Connection();
    const xcb_window_t root = Root(connection);
    std::vector<xcb_void_cookie_t> cookies;
    for (const uint16_t state : GrabStates(grab.modifiers, grab.numLock))
        cookies.push_back(xcb_grab_key_checked(connection, 0, root, state, xcb_keycode_t(grab.code),
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    uint8_t failure = 0;
    for (const xcb_void_cookie_t cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
            // BadAccess alone says that another client holds the key.
            if (failure != XCB_ACCESS)
                failure = error->error_code;
            free(error);
        }
    }
    if (!failure)
        return true;
    // None of this one's stays.
    Ungrab(grab);
    why = failure == XCB_ACCESS
              ? QStringLiteral("taken")
              : QStringLiteral("The X server refused the key (error %1).").arg(failure);
    return false;
}

void GlobalHotkey::Ungrab(const Grab& grab)
{
    xcb_connection_t* connection = Connection();
    if (!connection)
        return;
    const xcb_window_t root = Root(connection);
    for (const uint16_t state : GrabStates(grab.modifiers, grab.numLock))
        xcb_ungrab_key(connection, xcb_keycode_t(grab.code), root, state);
    xcb_flush(connection);
}

bool GlobalHotkey::nativeEventFilter(const QByteArray& type, void* message, qintptr* result)
{
    Q_UNUSED(result);
    if (key_.isEmpty() || type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t kind = event->response_type & 0x7f;
    // A new keyboard map may put the key, or its modifiers, elsewhere: Qt reads it too.
    static const uint8_t xkb = XkbFirstEvent(Connection());
    const uint8_t xkbKind = event->pad0;
    if (kind == XCB_MAPPING_NOTIFY ||
        (xkb && kind == xkb && (xkbKind == kXkbNewKeyboard || xkbKind == kXkbMap))) {
        FollowKeyboardMap();
        return false;
    }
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
    if ((key->state & grab_.used) != grab_.modifiers)
        return false;
    // A key held down repeats: as presses alone, or as a release and a press at one time.
    if (!held_ && key->time != lastRelease_ && pressed_)
        pressed_();
    held_ = true;
    return true;
}
