// A key that flips the switch while another program has the focus: a key grab on X11,
// RegisterHotKey on Windows (GlobalHotkey_x11.cpp, GlobalHotkey_win.cpp; none elsewhere).
#pragma once

#include <QAbstractNativeEventFilter>
#include <QKeySequence>
#include <QObject>

#include <functional>

class GlobalHotkey final : public QObject, public QAbstractNativeEventFilter
{
public:
    explicit GlobalHotkey(QObject* parent = nullptr);
    ~GlobalHotkey() override;

    // Whether this desktop lets a program take a key of its own; \a why says what to do
    // where it does not, or what holds where it does in part.
    static bool Offered(QString& why);

    // Takes \a key for the whole desktop in place of the key taken before; an empty one only
    // lets go. When \a key cannot be taken, \a why says why and the key taken before is kept.
    bool Take(const QKeySequence& key, QString& why);
    // The key taken now; empty for none.
    QKeySequence Key() const { return key_; }
    // The key last asked for that could not be taken, and why; empty once a key is taken.
    QKeySequence Refused() const { return refused_; }
    QString RefusedWhy() const { return refusedWhy_; }

    // Called once each time the key goes down; held down, it repeats nothing.
    void SetPressed(std::function<void()> pressed) { pressed_ = std::move(pressed); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    struct Grab
    {
        unsigned code = 0;
        unsigned modifiers = 0;
        // X11: the Num Lock modifier, which the key is taken with as it comes (as Caps Lock),
        // and the modifiers that tell one key from another, where the keyboard map puts them.
        unsigned numLock = 0;
        unsigned used = 0;

        bool operator==(const Grab&) const = default;
    };
    // The platform's form of \a key; false for a key it has no form for.
    bool Translate(const QKeySequence& key, Grab& grab);
    // The platform's code of \a key (on the keypad: \a keypad); 0 for none.
    unsigned NativeKey(Qt::Key key, bool keypad);
    // The platform's mask of \a modifiers into \a grab.
    void NativeModifiers(Qt::KeyboardModifiers modifiers, Grab& grab);
    // Takes the key again where the keyboard map that has changed puts it now.
    void FollowKeyboardMap();
    // Takes \a key, nothing being taken now; false, with \a why, when it cannot.
    bool TakeNow(const QKeySequence& key, QString& why);
    // Takes \a grab; false, with \a why ("taken" when another program holds the key), when
    // it cannot be taken.
    bool Grabbed(const Grab& grab, QString& why);
    // Lets \a grab go.
    void Ungrab(const Grab& grab);
    void Release();

    QKeySequence key_;
    QKeySequence refused_;
    QString refusedWhy_;
    Grab grab_;
    bool held_ = false;
    unsigned lastRelease_ = 0;
    std::function<void()> pressed_;
};
