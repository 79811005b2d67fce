// The main window: the switch, the Exit button and the menu bar.
#pragma once

#include <QDialog>

class QLabel;
class QMenuBar;
class QPushButton;
class QTimer;

class CSwitchDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CSwitchDlg(QWidget* parent = nullptr);
    ~CSwitchDlg() override;

    // Starts the session (devices, settings, output), then runs the window until Exit.
    int exec() override;

    // Enter away from any button and Escape end nothing: only Exit ends the window.
    void accept() override {}
    void reject() override {}

    // Ends the window as Exit does, closing the output and saving the settings, but with
    // result 0, which asks for no "Exit OK": the session around the program is ending. Open
    // dialogs and message boxes close first, their choices unused. Before the settings are
    // loaded nothing is saved: the files keep what they hold.
    void EndSession();

    // Saves the settings as they stand, the output staying open: the session may be ending.
    void SaveSettingsNow();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void OnInitDialog();
    void OnToggleSwitch();
    void OnExit();
    void OnMidiSettings();
    void OnCommand(int command);
    // Closes the output and saves the settings: what every way out of the window does.
    void CloseAndSave();
    // Names the open output in the switch's tooltip and accessible description, and says
    // whether it can be reached now; the output's owner calls it when that changes.
    void DescribeOutput();

    QMenuBar* menuBar_ = nullptr;
    QLabel* title_ = nullptr;
    QPushButton* switch_ = nullptr;
    QPushButton* exit_ = nullptr;
    QTimer* outputWatch_ = nullptr;
    QString outputDescription_;
    // The settings have been loaded in this run; the session is ending.
    bool loaded_ = false;
    bool ending_ = false;
};

// What the switch tells about the output: \a name the chosen output's name (empty when none
// is chosen), \a open whether it is open, \a reachable whether it can be reached now.
QString OutputDescription(const QString& name, bool open, bool reachable);
