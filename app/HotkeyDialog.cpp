/*
 * Lets the user press a new hotkey and applies it through a GlobalHotkey that the dialog does not
 * own. The constructor notes the current key in before_ and releases it; accept then takes the new
 * key, while reject takes the old one back. ShowState rewrites the explanation whenever the key
 * changes. Without a GlobalHotkey the dialog only says why and can just be cancelled.
 */
#include "app/HotkeyDialog.h"

#include "app/GlobalHotkey.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>

HotkeyDialog::HotkeyDialog(GlobalHotkey* hotkey, QWidget* parent) : QDialog(parent), hotkey_(hotkey)
{
    setWindowTitle(QStringLiteral("Hotkey"));
    auto* layout = new QGridLayout(this);
    auto* about = new QLabel(
        QStringLiteral("A key that flips the switch while another program has the focus."), this);
    about->setWordWrap(true);
    layout->addWidget(about, 0, 0, 1, 3);

    auto* label = new QLabel(QStringLiteral("&Key:"), this);
    key_ = new QKeySequenceEdit(this);
    key_->setObjectName(QStringLiteral("key"));
    key_->setAccessibleName(QStringLiteral("Key"));
    label->setBuddy(key_);
    auto* clear = new QPushButton(QStringLiteral("&Clear"), this);
    // Otherwise Enter could press Clear instead of OK.
    clear->setAutoDefault(false);
    layout->addWidget(label, 1, 0);
    layout->addWidget(key_, 1, 1);
    layout->addWidget(clear, 1, 2);

    state_ = new QLabel(this);
    state_->setObjectName(QStringLiteral("state"));
    state_->setWordWrap(true);
    state_->setMinimumWidth(state_->fontMetrics().averageCharWidth() * 48);
    layout->addWidget(state_, 2, 0, 1, 3);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons, 3, 0, 1, 3);
    connect(buttons, &QDialogButtonBox::accepted, this, &HotkeyDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &HotkeyDialog::reject);
    connect(clear, &QPushButton::clicked, this, [this] {
        key_->clear();
        key_->setFocus();
    });
    // One key, with its modifiers: a second stroke starts the key again.
    connect(key_, &QKeySequenceEdit::keySequenceChanged, this, [this](const QKeySequence& key) {
        // Setting the last stroke emits this signal again, now with a count of 1, so the nesting
        // ends there. Ctrl+A followed by B leaves B.
        if (key.count() > 1)
            key_->setKeySequence(QKeySequence(key[key.count() - 1]));
        ShowState();
    });

    QString refused;
    if (hotkey_) {
        // Key and refusal are read before Take below, which clears them both.
        before_ = hotkey_->Key();
        // A key kept from before that another program has taken since shows, and why.
        if (before_.isEmpty() && !hotkey_->Refused().isEmpty()) {
            key_->setKeySequence(hotkey_->Refused());
            refused = hotkey_->RefusedWhy();
        } else {
            key_->setKeySequence(before_);
        }
        // Let go while the dialog is open, so that the key can be pressed into it.
        QString ignored;
        hotkey_->Take({}, ignored);
    } else {
        key_->setEnabled(false);
        clear->setEnabled(false);
        buttons->button(QDialogButtonBox::Ok)->setEnabled(false);
    }
    ShowState();
    // Set last, because ShowState has just written its own text over the label.
    if (!refused.isEmpty())
        state_->setText(refused);
}

void HotkeyDialog::ShowState()
{
    QString why;
    if (!hotkey_) {
        state_->setText(QStringLiteral("Another Trelvo of this user takes the hotkey and the "
                                       "commands of trelvo --toggle."));
        return;
    }
    if (!GlobalHotkey::Offered(why)) {
        state_->setText(why);
        key_->setEnabled(false);
        return;
    }
    const QKeySequence key = key_->keySequence();
    QString text = key.isEmpty()
                       ? QStringLiteral("No hotkey: the switch flips only in this window.")
                       : QStringLiteral("%1 will flip the switch from any program.")
                             .arg(key.toString(QKeySequence::NativeText));
    // An offered key may still come with a restriction, which follows the main sentence.
    if (!why.isEmpty())
        text += QLatin1Char(' ') + why;
    state_->setText(text);
}

void HotkeyDialog::accept()
{
    if (!hotkey_)
        return QDialog::reject();
    QString why;
    // On failure the dialog stays open with no key held, as the constructor had released the old
    // one; another key can be tried, or Cancel restores before_.
    if (!hotkey_->Take(key_->keySequence(), why)) {
        state_->setText(why);
        key_->setFocus();
        return;
    }
    QDialog::accept();
}

void HotkeyDialog::reject()
{
    if (hotkey_) {
        QString ignored;
        // Escape and closing the window end here too, so the old key comes back then as well. If
        // it has been taken meanwhile, Take records the refusal, which the dialog shows when next
        // opened.
        hotkey_->Take(before_, ignored);
    }
    QDialog::reject();
}
