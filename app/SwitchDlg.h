// The main window: the switch, the Exit button and the menu bar.
#pragma once

#include <QDialog>

class QLabel;
class QMenuBar;
class QPushButton;

class CSwitchDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CSwitchDlg(QWidget* parent = nullptr);

    // Starts the session (devices, settings, output), then runs the window until Exit.
    int exec() override;

    // Enter away from any button and Escape end nothing: only Exit ends the window.
    void accept() override {}
    void reject() override {}

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnInitDialog();
    void OnToggleSwitch();
    void OnExit();
    void OnMidiSettings();
    void OnCommand(int command);

    QMenuBar* menuBar_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* switch_ = nullptr;
    QPushButton* exit_ = nullptr;
};
