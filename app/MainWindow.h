// The main window: the switch, the Exit button and the menu bar. A top-level window of its
// own, with the minimise, maximise and close that the window manager offers.
#pragma once

#include "control/CommandProtocol.h"
#include "midi/InputChoice.h"
#include "session/Messages.h"
#include "session/Problems.h"

#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CommandListener;
class DestinationLine;
class GlobalHotkey;
class OutputFollower;
class OutputOwner;
class Settings;
class SwitchState;
class SwitchButton;
class ScreenAwake;
class QAction;
class QEventLoop;
class QKeySequence;
class QLabel;
class QMenuBar;
class QPushButton;

// What main builds and hands to the windows: the output's owner, the switch, the settings
// files and the message boxes. Each outlives the windows.
struct RunParts
{
    OutputOwner& output;
    SwitchState& toggle;
    Settings& settings;
    MessageBoxes& messages;
};

class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(const RunParts& parts, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Starts the session (devices, settings, output), then runs the window until Exit; returns
    // the result it ended with. Escape ends nothing: only Exit ends the window.
    int exec();

    // Hides the window and ends exec() with \a result, saving nothing.
    void done(int result);

    // Ends the window as Exit does, closing the output and saving the settings, but with
    // result 0, which asks for no "Exit OK": the session around the program is ending. Open
    // dialogs and message boxes close first, their choices unused. Before the settings are
    // loaded nothing is saved: the files keep what they hold.
    void EndSession();

    // Closes the output, saves the settings and lets the command channel go, as the session's
    // end does, for a process that exit() ends from within the window's event loop: nothing of
    // the window is shown, hidden or run any more, the display being gone.
    void EndAtExit();

    // Saves the settings as they stand, the output staying open: the session may be ending.
    void SaveSettingsNow();

signals:
    // The window has ended with \a result.
    void finished(int result);

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Counts the MIDI outputs, loads the settings and opens the chosen output; the boxes it
    // asks for are kept to show once the window takes its commands.
    void StartSession();
    // Opens the next box kept at start, over the window and without waiting on it; the one
    // after it comes once it has closed.
    void ShowNextStartBox();
    // Closes the box kept at start that is up, and drops the rest: when the output they tell
    // is missing has opened, or as the window ends.
    void CloseStartBoxes();
    // Whether an end saves the settings: they were read, and no box that came before is up.
    bool Saves() const;
    // Flips the switch and sends its new value.
    void ToggleSwitch();
    // Sets the switch to \a post and sends its value, even when it shows that value already.
    void SetSwitch(bool post);
    // Carries out a command from `trelvo --toggle`, `--pre`, `--post` or `--resync`; returns its
    // answer.
    // Once the window has begun to end, it does nothing.
    std::string CarryOut(SwitchCommand command);
    // Takes the commands of later `trelvo --toggle` and the like, and the hotkey, unless
    // another Trelvo of this user takes them already; then takes both once that one has gone.
    // Says on stderr when it does not.
    void StartTakingCommands();
    // Says on the window that another Trelvo takes the commands and the hotkey, and opens
    // beside the place the settings give, where that other one opened.
    void StandAside();
    // Shows the notes under everything, or nothing while there are none.
    void ShowNotes();
    // Takes the hotkey kept in the user's settings; says on stderr and on the window when it
    // cannot, and tries it again.
    void TakeHotkey();
    // Says on the window that \a key is not taken, and tries to take it every few seconds
    // until it is.
    void RetryHotkey(const QKeySequence& key);
    // Stops trying the key again, and takes its note off the window.
    void StopRetryingHotkey();
    // Takes the commands and the hotkey over from the Trelvo that took them and has gone.
    void TakeOver();
    // Runs Configure > Hotkey… and keeps the key it sets for the next start.
    void ChooseHotkey();
    // Closes the output, saves the settings and ends the window.
    void Exit();
    // Runs the settings dialog and applies its choice: the channel and the message from the next
    // press on, and a new output in place of the old one. A chosen output that is missing shows
    // by its name.
    void ChooseMidiSettings();
    // Hands the service the MIDI input that the user's settings keep, at start.
    void StartInput();
    // Runs Configure > Midi input… and applies its choice to the service, keeping it for the
    // next start.
    void ChooseMidiInput();
    // Shows the About box.
    void ShowAbout();
    // Closes the output and saves the settings: what every way out of the window does.
    void CloseAndSave();
    // Names the open output in the switch's tooltip and accessible description, and says
    // whether it can be reached now; gives the switch its idle look and the reason while
    // nothing is being sent. The output's owner calls it when that changes.
    void DescribeOutput();
    // Shows the switch alone over the whole screen (\a on), or the window as it was.
    void SetFullScreen(bool on);
    // Keeps the window above other windows (\a on), or lets them cover it.
    void SetStayOnTop(bool on);
    // Paints the switch in the dark stage's looks (\a on), or in the palette's.
    void SetDarkStage(bool on);
    // Shows or hides everything but the switch, as the window enters or leaves full screen.
    void FollowWindowState();
    // The window's geometry, full screen, stay on top and dark stage, as the last run left them,
    // and keeping them for the next: in the user's settings, apart from Trelvo.ini.
    void RestoreWindowSettings();
    void SaveWindowSettings();
    // Fits a window larger than the screen it lands on into that screen's free area.
    void FitToScreen();
    // Keeps the geometry the window has while neither full screen nor maximised, for the window
    // to come back to: Qt's own misses it when the window manager gives the window the whole
    // screen before it says that the window is full screen.
    void KeepNormalGeometry();

    OutputOwner& output_;
    SwitchState& switchState_;
    Settings& settings_;
    MessageBoxes& messages_;
    // Where the command channel and the hotkey say what went wrong; outlives the listener.
    Problems& problems_;
    QMenuBar* menuBar_ = nullptr;
    QLabel* title_ = nullptr;
    SwitchButton* switch_ = nullptr;
    // Names the output and the channel under the switch.
    DestinationLine* destination_ = nullptr;
    // What this window does not do that the user would expect of it, one line each; the
    // notice that shows them is made with the first.
    QLabel* notice_ = nullptr;
    QStringList notes_;
    // The hotkey's note while it is tried again, and the timer that tries it.
    QString hotkeyNote_;
    QTimer* hotkeyRetry_ = nullptr;
    QPushButton* exit_ = nullptr;
    QAction* fullScreen_ = nullptr;
    QAction* stayOnTop_ = nullptr;
    QAction* darkStage_ = nullptr;
    OutputFollower* outputWatch_ = nullptr;
    // Keeps the screen on in full screen.
    ScreenAwake* awake_ = nullptr;
    std::unique_ptr<CommandListener> commands_;
    // Held by the Trelvo that takes the commands, or by any while the channel cannot be made;
    // null in any other.
    GlobalHotkey* hotkey_ = nullptr;
    QString outputDescription_;
    // The MIDI input as the service was last given it; none before it was given any.
    std::optional<InputChoice> input_;
    // The boxes asked for at start, still to show; what closes the one up; whether they tell
    // of an output that is missing, and close by themselves once it has opened.
    std::vector<HeldMessage> startBoxes_;
    std::function<void()> closeStartBox_;
    bool startBoxesOfMissing_ = false;
    // The box that says no output is listed, which came before the settings were read, is
    // still to close: an end meanwhile saves nothing, as it did while that box held the start.
    bool beforeLoadBoxUp_ = false;
    QRect normalGeometry_;
    // The last run left the window full screen: so it is once shown.
    bool fullScreenAtStart_ = false;
    // The settings have been loaded in this run; the window is ending, by Exit or with the
    // session.
    bool loaded_ = false;
    bool ending_ = false;
    // The loop that exec() runs, and the result done() gave.
    QEventLoop* loop_ = nullptr;
    int result_ = 0;
};

// What the switch tells about the output: \a name the chosen output's name (empty when none
// is chosen), \a open whether it is open, \a reachable whether it can be reached now.
QString OutputDescription(const QString& name, bool open, bool reachable);
