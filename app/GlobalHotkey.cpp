/*
 * Keeps at most one desktop-wide key; the platform's share is in NativeKey, NativeModifiers,
 * Grabbed and Ungrab. Take releases the old key, then TakeNow translates the new one into a Grab
 * and asks the platform for it. key_ is non-empty exactly while grab_ is held, and the other
 * methods rely on that.
 */
#include "app/GlobalHotkey.h"

#include <QCoreApplication>

namespace {

QString KeyText(const QKeySequence& key)
{
    return key.toString(QKeySequence::NativeText);
}

} // namespace

GlobalHotkey::GlobalHotkey(QObject* parent) : QObject(parent)
{
    // The application object must exist by now; the destructor allows for its being gone already.
    QCoreApplication::instance()->installNativeEventFilter(this);
}

GlobalHotkey::~GlobalHotkey()
{
    Release();
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

void GlobalHotkey::Release()
{
    if (key_.isEmpty())
        return;
    Ungrab(grab_);
    key_ = QKeySequence();
    held_ = false;
}

bool GlobalHotkey::Translate(const QKeySequence& key, Grab& grab)
{
    // Only the first stroke of a sequence counts. The grab is reset first, so that no old field
    // upsets the comparison in FollowKeyboardMap.
    if (key.isEmpty())
        return false;
    const QKeyCombination combination = key[0];
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    grab = {};
    grab.code = NativeKey(combination.key(), modifiers.testFlag(Qt::KeypadModifier));
    NativeModifiers(modifiers, grab);
    return grab.code != 0;
}

void GlobalHotkey::FollowKeyboardMap()
{
    Grab now;
    if (key_.isEmpty() || (Translate(key_, now) && now == grab_))
        return;
    // Copied first, because Release empties key_. If the key cannot be taken again, none is held
    // until the next Take, and the refusal is kept for display.
    const QKeySequence key = key_;
    Release();
    QString why;
    if (!TakeNow(key, why)) {
        refused_ = key;
        refusedWhy_ = why;
    }
}

bool GlobalHotkey::TakeNow(const QKeySequence& key, QString& why)
{
    Grab grab;
    QString failure;
    if (!Translate(key, grab)) {
        why = QStringLiteral("%1 cannot be taken on this keyboard: choose another key.")
                  .arg(KeyText(key));
    } else if (Grabbed(grab, failure)) {
        key_ = QKeySequence(key[0]);
        grab_ = grab;
        return true;
    } else if (failure == QStringLiteral("taken")) {
        // "taken" is a marker from Grabbed, not a text for the user; any other failure passes
        // through as it is.
        why = QStringLiteral("Another program has taken %1 already: choose another key.")
                  .arg(KeyText(key));
    } else {
        why = failure;
    }
    return false;
}

bool GlobalHotkey::Take(const QKeySequence& key, QString& why)
{
    why.clear();
    const QKeySequence before = key_;
    const Grab beforeGrab = grab_;
    // Released before the new key is tried, so asking for the same key again does not collide with
    // its own grab.
    Release();
    refused_ = QKeySequence();
    refusedWhy_.clear();
    if (key.isEmpty() || TakeNow(key, why))
        return true;
    refused_ = QKeySequence(key[0]);
    refusedWhy_ = why;
    // The key of before comes back, if no one has taken it meanwhile.
    QString ignored;
    if (!before.isEmpty() && Grabbed(beforeGrab, ignored)) {
        key_ = before;
        grab_ = beforeGrab;
    }
    return false;
}
