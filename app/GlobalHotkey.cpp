/*
 * Holds one key combination for the whole desktop and calls a function when it is pressed. Take
 * lets go of the old key, has Translate turn the new one into the platform's code and modifiers,
 * and has Grabbed claim it; the native event filter then matches incoming events against what was
 * claimed. An empty key_ means that nothing is held, and both Release and the filter rely on that.
 * Grabbed must follow a successful Translate, which on X11 also proves that there is a connection.
 */
#include "app/GlobalHotkey.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <cctype>
#include <vector>

#ifdef Q_OS_WIN
#include <windows.h>
#elif QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

namespace {

QString KeyText(const QKeySequence& key)
{
    return key.toString(QKeySequence::NativeText);
}

#ifdef Q_OS_WIN

// The one hotkey this thread registers.
constexpr int kHotkeyId = 1;

// Gives the Windows virtual key code, or 0 for a key without one. Qt marks a keypad digit only by
// the keypad flag, so that case comes first: keypad 5 gives VK_NUMPAD0 + 5, while the 5 of the
// main row gives its own value, which Qt and Windows share, as they do for A to Z.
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
    // Windows has one virtual key for both Enter keys, so either of them sets off a hotkey made
    // with the other.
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
        // The low byte is the virtual key and the high byte the shift state, which is dropped
        // here: the modifiers come from the key sequence alone. -1 means that the layout has no
        // key for the character.
        const SHORT scan = VkKeyScanW(WCHAR(key));
        if (scan != -1)
            return unsigned(scan & 0xff);
    }
    return 0;
}

#elif QT_CONFIG(xcb)

// Null when the application does not run on X11 or does not exist yet, or any more; Release can
// meet that case during shutdown.
xcb_connection_t* Connection()
{
    const auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>()
                              : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t Root(xcb_connection_t* connection)
{
    // The root of the first screen; grabs and ungrabs must name the same window.
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The modifiers that a grab takes as they come: Caps Lock and Num Lock.
constexpr unsigned kLockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                   XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// The modifiers compared when a press comes in. Caps Lock and Num Lock are left out: Control with
// Num Lock arrives as 0x14, and 0x14 & 0x4d leaves 0x04, Control alone.
constexpr unsigned kUsedMasks = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                XCB_MOD_MASK_4;

// The X keysym of \a key.
unsigned KeySym(Qt::Key key, bool keypad)
{
    if (keypad && key >= Qt::Key_0 && key <= Qt::Key_9)
        return 0xffb0 + (key - Qt::Key_0);
    // Qt's letters have the upper case codes, but the unshifted symbol of a letter key is the
    // lower case one: Key_A, 0x41, becomes 0x61.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return unsigned(std::tolower(int(key)));
    // For printable ASCII the keysym is the character code itself.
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
    // Both ends count: key codes 8 to 255 make 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    // Waits for the server's answer. The reply is allocated by xcb and has to be freed here.
    xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
        connection, xcb_get_keyboard_mapping(connection, setup->min_keycode, count), nullptr);
    if (!map)
        return 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
    const int perCode = map->keysyms_per_keycode;
    // The symbols lie in one flat array, perCode of them for each key code. With perCode 7 and a
    // lowest code of 8, index 211 is row 30, column 1: the shifted symbol of key code 38. Column 0
    // is searched through all keys before column 1, so a key that gives the symbol unshifted wins
    // over one that needs Shift.
    unsigned found = 0;
    // The key's own symbol first, then its shifted one.
    for (int column = 0; column < std::min(perCode, 2) && !found; ++column)
        for (int code = 0; code < count && !found; ++code)
            if (syms[code * perCode + column] == keysym)
                found = unsigned(setup->min_keycode + code);
    free(map);
    return found;
}

#endif

} // namespace

// The application object has to exist before this one, since the filter is installed on it.
GlobalHotkey::GlobalHotkey(QObject* parent) : QObject(parent)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

GlobalHotkey::~GlobalHotkey()
{
    Release();
    // The application may be gone already, and then there is no filter to remove.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

// There are three outcomes: false with a reason, true with a caveat in why, and true with why
// empty. A caller therefore has to look at why even after true.
bool GlobalHotkey::Offered(QString& why)
{
    why.clear();
#ifdef Q_OS_WIN
    return true;
#elif QT_CONFIG(xcb)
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
#else
    why = QStringLiteral("Bind the command trelvo --toggle to a shortcut of the desktop.");
    return false;
#endif
}

// Only the first combination of the sequence is used. A code of 0 stands for no key and makes the
// result false; grab has been overwritten by then, so it is of use only after true.
bool GlobalHotkey::Translate(const QKeySequence& key, Grab& grab)
{
    if (key.isEmpty())
        return false;
    const QKeyCombination combination = key[0];
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    grab = {};
#ifdef Q_OS_WIN
    grab.code = VirtualKey(combination.key(), keypad);
    // Keeps Windows from sending WM_HOTKEY again while the key is held, so the filter needs no
    // repeat check there.
    grab.modifiers = MOD_NOREPEAT;
    if (modifiers.testFlag(Qt::ShiftModifier))
        grab.modifiers |= MOD_SHIFT;
    if (modifiers.testFlag(Qt::ControlModifier))
        grab.modifiers |= MOD_CONTROL;
    if (modifiers.testFlag(Qt::AltModifier))
        grab.modifiers |= MOD_ALT;
    if (modifiers.testFlag(Qt::MetaModifier))
        grab.modifiers |= MOD_WIN;
    return grab.code != 0;
#elif QT_CONFIG(xcb)
    xcb_connection_t* connection = Connection();
    const unsigned keysym = KeySym(combination.key(), keypad);
    grab.code = connection && keysym ? KeyCode(connection, keysym) : 0;
    if (modifiers.testFlag(Qt::ShiftModifier))
        grab.modifiers |= XCB_MOD_MASK_SHIFT;
    if (modifiers.testFlag(Qt::ControlModifier))
        grab.modifiers |= XCB_MOD_MASK_CONTROL;
    // Alt is taken as Mod1 and Meta as Mod4; both are in kUsedMasks, or the filter could never
    // match them.
    if (modifiers.testFlag(Qt::AltModifier))
        grab.modifiers |= XCB_MOD_MASK_1;
    if (modifiers.testFlag(Qt::MetaModifier))
        grab.modifiers |= XCB_MOD_MASK_4;
    return grab.code != 0;
#else
    Q_UNUSED(keypad);
    return false;
#endif
}

// On failure why is either the bare word "taken", which Take recognises and turns into a sentence,
// or a text shown as it is. Changing that word means changing it in Take too.
bool GlobalHotkey::Grabbed(const Grab& grab, QString& why)
{
#ifdef Q_OS_WIN
    // Without a window, WM_HOTKEY is posted to the queue of the calling thread, so this has to run
    // in the thread whose events the filter sees.
    if (RegisterHotKey(nullptr, kHotkeyId, grab.modifiers, grab.code))
        return true;
    if (GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED)
        why = QStringLiteral("taken");
    else
        why = QStringLiteral("Windows refused the key (error %1).").arg(GetLastError());
    return false;
#elif QT_CONFIG(xcb)
    xcb_connection_t* connection = Connection();
    const xcb_window_t root = Root(connection);
    // All four requests go out before the first check, so they do not each wait for the server in
    // turn.
    std::vector<xcb_void_cookie_t> cookies;
    // X matches a grab's modifiers exactly, so a grab without the lock bits would miss the key
    // while Caps Lock or Num Lock is on.
    for (unsigned lock : kLockMasks)
        cookies.push_back(xcb_grab_key_checked(connection, 0, root, uint16_t(grab.modifiers | lock),
                                               xcb_keycode_t(grab.code), XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    bool taken = false;
    for (const xcb_void_cookie_t cookie : cookies) {
        // The loop goes on after a failure, so that each cookie is checked and each error freed.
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
    // Ungrab requests are only buffered; the flush sends them now.
    xcb_flush(connection);
    why = QStringLiteral("taken");
    return false;
#else
    Q_UNUSED(grab);
    why = QStringLiteral("unsupported");
    return false;
#endif
}

// Does nothing when no key is held, so it can be called at any time. It relies on grab_ still
// being what was claimed for key_.
void GlobalHotkey::Release()
{
    if (key_.isEmpty())
        return;
#ifdef Q_OS_WIN
    UnregisterHotKey(nullptr, kHotkeyId);
#elif QT_CONFIG(xcb)
    if (xcb_connection_t* connection = Connection()) {
        const xcb_window_t root = Root(connection);
        for (unsigned lock : kLockMasks)
            xcb_ungrab_key(connection, xcb_keycode_t(grab_.code), root,
                           uint16_t(grab_.modifiers | lock));
        xcb_flush(connection);
    }
#endif
    key_ = QKeySequence();
    held_ = false;
}

bool GlobalHotkey::Take(const QKeySequence& key, QString& why)
{
    why.clear();
    // Copied first, because Release clears key_ and the old key may have to be claimed again
    // below.
    const QKeySequence before = key_;
    const Grab beforeGrab = grab_;
    Release();
    refused_ = QKeySequence();
    refusedWhy_.clear();
    if (key.isEmpty())
        return true;
    Grab grab;
    QString failure;
    if (!Translate(key, grab)) {
        why = QStringLiteral("%1 cannot be taken on this keyboard: choose another key.")
                  .arg(KeyText(key));
    } else if (Grabbed(grab, failure)) {
        // Only the first combination was claimed, so only that one is reported by Key.
        key_ = QKeySequence(key[0]);
        grab_ = grab;
        return true;
    } else if (failure == QStringLiteral("taken")) {
        why = QStringLiteral("Another program has taken %1 already: choose another key.")
                  .arg(KeyText(key));
    } else {
        why = failure;
    }
    refused_ = QKeySequence(key[0]);
    refusedWhy_ = why;
    // The key of before comes back, if no one has taken it meanwhile.
    QString ignored;
    // Claims the saved code and modifiers again without a new Translate. If that fails, key_ stays
    // empty and no key is held.
    if (!before.isEmpty() && Grabbed(beforeGrab, ignored)) {
        key_ = before;
        grab_ = beforeGrab;
    }
    return false;
}

bool GlobalHotkey::nativeEventFilter(const QByteArray& type, void* message, qintptr* result)
{
    Q_UNUSED(result);
    if (key_.isEmpty())
        return false;
#ifdef Q_OS_WIN
    if (type != "windows_generic_MSG")
        return false;
    const MSG* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_HOTKEY || msg->wParam != kHotkeyId)
        return false;
    if (pressed_)
        pressed_();
    return true;
#elif QT_CONFIG(xcb)
    if (type != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before the kind is
    // compared.
    const uint8_t kind = event->response_type & 0x7f;
    if (kind != XCB_KEY_PRESS && kind != XCB_KEY_RELEASE)
        return false;
    // Press and release events have the same layout, so one cast serves both.
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if (key->detail != grab_.code)
        return false;
    // The modifiers may be let go first: any release of the key ends its hold.
    if (kind == XCB_KEY_RELEASE) {
        // A release is swallowed only when its press was; otherwise it goes on to Qt.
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
    // Set for skipped presses too. With a repeat sent as a release and a press at time 5000, the
    // release clears held_, the press equals lastRelease_ and calls nothing, and held_ is true
    // again for the next repeat.
    held_ = true;
    return true;
#else
    Q_UNUSED(type);
    Q_UNUSED(message);
    return false;
#endif
}
