// Configure > Hotkey…: the key that flips the switch while another program has the focus.
#pragma once

#include <QDialog>

class GlobalHotkey;
class QKeySequenceEdit;
class QLabel;

class HotkeyDialog final : public QDialog
{
public:
    // Sets the key of \a hotkey, or none; \a hotkey is null while another Trelvo of this user
    // takes the commands and the key.
    HotkeyDialog(GlobalHotkey* hotkey, QWidget* parent = nullptr);

    // OK: takes the key shown, or lets go of the key when none is shown. A key that cannot be
    // taken keeps the dialog open, saying why.
    void accept() override;
    void reject() override;

private:
    void ShowState();

    GlobalHotkey* hotkey_;
    QKeySequence before_;
    QKeySequenceEdit* key_ = nullptr;
    QLabel* state_ = nullptr;
};
