#include "app/MainWindow.h"

#include "app/AboutBox.h"
#include "app/DestinationLine.h"
#include "app/GlobalHotkey.h"
#include "app/HotkeyDialog.h"
#include "app/MidiInputDialog.h"
#include "app/MidiSettingsDialog.h"
#include "app/OutputFollower.h"
#include "app/SwitchButton.h"
#include "app/WindowSettings.h"
#include "control/CommandChannel.h"
#include "widgets/ClientAreaLayout.h"
#include "widgets/DialogUnits.h"
#include "session/Messages.h"
#include "widgets/ProgramIcon.h"
#include "startup/SessionBusAhead.h"
#include "widgets/ScreenAwake.h"
#include "midi/OutputOwner.h"
#include "midi/PlatformMidiBackend.h"
#include "midi/SwitchState.h"
#include "settings/SettingsFile.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDataStream>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <future>
#include <utility>
#include <vector>

namespace {

// How often a hotkey that another program held at start is tried again.
constexpr int kHotkeyRetryMs = 3000;

// The main window as screen readers meet it: a window (a frame), as a main window is, not the
// plain client area that a widget without a role of its own would be.
QAccessibleInterface* AccessibleMainWindow(const QString& className, QObject* object)
{
    if (className == QLatin1String("MainWindow") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

// Reads the frame's geometry from \a geometry, saveGeometry()'s form, into \a frame and leaves
// \a stream at the normal geometry that follows; false for a form not known here.
bool ReadFrame(QDataStream& stream, QRect& frame)
{
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    // A magic number, the version, the frame's geometry, then the normal geometry.
    stream >> magic >> major >> minor >> frame;
    return magic == 0x1D9D0CB && major == 3 && stream.status() == QDataStream::Ok;
}

// \a geometry, from saveGeometry(), with \a normal as the geometry to come back to from full
// screen or maximised; unchanged if it is of a form not known here.
QByteArray WithNormalGeometry(QByteArray geometry, const QRect& normal)
{
    QDataStream stream(&geometry, QIODevice::ReadWrite);
    QRect frame;
    if (ReadFrame(stream, frame))
        stream << normal;
    return geometry;
}

// Whether an output is chosen in \a state: neither none nor never.
bool Chosen(OutputState state)
{
    return state != OutputState::NeverChosen && state != OutputState::NoneChosen;
}

// The frame and the client area, as they were saved in \a geometry; false if it holds none.
bool SavedPlace(const QByteArray& geometry, QRect& frame, QRect& normal)
{
    QDataStream stream(geometry);
    if (!ReadFrame(stream, frame))
        return false;
    stream >> normal;
    return stream.status() == QDataStream::Ok && frame.isValid() && normal.isValid();
}

// The second line of the switch while nothing is being sent in \a state; empty while it is.
QString IdleReason(OutputState state)
{
    switch (state) {
    case OutputState::Reachable:
        return {};
    case OutputState::Unreachable:
        return QStringLiteral("output gone");
    case OutputState::Missing:
        return QStringLiteral("output missing");
    case OutputState::NeverChosen:
    case OutputState::NoneChosen:
    case OutputState::Closed:
    case OutputState::Failed:
        break;
    }
    return QStringLiteral("no MIDI output");
}


// What a second Trelvo says at the foot of its window while the first one runs.
const QString kStandingAside =
    QStringLiteral("Another Trelvo takes the commands and the hotkey.");
} // namespace

MainWindow::MainWindow(const RunParts& parts, QWidget* parent)
    : QWidget(parent, Qt::Window), output_(parts.output), switchState_(parts.toggle),
      settings_(parts.settings), messages_(parts.messages), problems_(parts.messages.Outlet())
{
    static const bool accessible = (QAccessible::installFactory(AccessibleMainWindow), true);
    static_cast<void>(accessible);
    setWindowTitle(QStringLiteral("Klund Configurer"));
    setWindowIcon(ProgramIcon());
    const DialogUnits units(font());

    menuBar_ = new QMenuBar(this);
    QMenu* file = menuBar_->addMenu(QStringLiteral("File"));
    QAction* exitAction = file->addAction(QStringLiteral("Exit"));
    QMenu* configure = menuBar_->addMenu(QStringLiteral("Configure"));
    QAction* midiSettings = configure->addAction(QStringLiteral("Midi settings"));
    QAction* midiInput = configure->addAction(QStringLiteral("Midi input\u2026"));
    QAction* hotkey = configure->addAction(QStringLiteral("Hotkey\u2026"));
    QMenu* view = menuBar_->addMenu(QStringLiteral("View"));
    // The view's two choices act through their own signals, the key included.
    fullScreen_ = view->addAction(QStringLiteral("Full screen"));
    fullScreen_->setCheckable(true);
    fullScreen_->setShortcut(Qt::Key_F11);
    // The window holds it too: its key works while the menu bar is hidden.
    addAction(fullScreen_);
    stayOnTop_ = view->addAction(QStringLiteral("Stay on top"));
    stayOnTop_->setCheckable(true);
    darkStage_ = view->addAction(QStringLiteral("Dark stage"));
    darkStage_->setCheckable(true);
    QMenu* help = menuBar_->addMenu(QStringLiteral("?...."));
    QAction* about = help->addAction(QStringLiteral("About"));
    connect(exitAction, &QAction::triggered, this, &MainWindow::Exit);
    connect(midiSettings, &QAction::triggered, this, &MainWindow::ChooseMidiSettings);
    connect(midiInput, &QAction::triggered, this, &MainWindow::ChooseMidiInput);
    connect(hotkey, &QAction::triggered, this, &MainWindow::ChooseHotkey);
    connect(fullScreen_, &QAction::triggered, this, &MainWindow::SetFullScreen);
    connect(stayOnTop_, &QAction::triggered, this, &MainWindow::SetStayOnTop);
    connect(darkStage_, &QAction::toggled, this, &MainWindow::SetDarkStage);
    connect(about, &QAction::triggered, this, &MainWindow::ShowAbout);

    auto* layout = new ClientAreaLayout(this, units.Size(123, 121));
    layout->setMenuBar(menuBar_);

    // Created in tab order: Exit first, so that it has the focus at start.
    exit_ = new QPushButton(QStringLiteral("Exit"), this);
    exit_->setObjectName(QStringLiteral("exit"));
    layout->Place(exit_, ClientAreaLayout::Exit, units.Rect(36, 101, 50, 14));
    // Enter presses the button that has the focus, as in a dialog.
    exit_->setDefault(true);
    exit_->setAutoDefault(true);
    connect(exit_, &QPushButton::clicked, this, &MainWindow::Exit);

    switch_ = new SwitchButton(this);
    switch_->setText(QStringLiteral("PRE"));
    switch_->setObjectName(QStringLiteral("switch"));
    const QRect switchPlace = units.Rect(7, 24, 109, 66);
    layout->Place(switch_, ClientAreaLayout::Switch, switchPlace);
    destination_ = new DestinationLine(this);
    layout->Place(destination_, ClientAreaLayout::Under, units.Rect(7, 91, 109, 9));
    QFont switchFont = switch_->font();
    switchFont.setBold(true);
    if (switchFont.pointSizeF() > 0)
        switchFont.setPointSizeF(switchFont.pointSizeF() * 2);
    else
        switchFont.setPixelSize(switchFont.pixelSize() * 2);
    switch_->SetLabelFont(switchFont, switchPlace.height());
    switch_->SetReason(IdleReason(output_.State()));
    switch_->setAutoDefault(true);
    connect(switch_, &QPushButton::clicked, this, &MainWindow::ToggleSwitch);
    awake_ = new ScreenAwake(SessionBusConnected, this);
    switch_->SetWakingPress([this] { return awake_->Waking(); });

    title_ = new QLabel(QStringLiteral("Klund"), this);
    title_->setObjectName(QStringLiteral("title"));
    layout->Place(title_, ClientAreaLayout::Title, units.Rect(31, 7, 61, 10));
    title_->setAlignment(Qt::AlignCenter);
    title_->setFrameStyle(QFrame::Box | QFrame::Plain);
    title_->setLineWidth(1);

    setTabOrder(exit_, switch_);

    outputWatch_ = new OutputFollower(output_, this);
    output_.SetListener([this] {
        DescribeOutput();
        // The missing output the start's boxes tell of has been listed and opened.
        if (startBoxesOfMissing_ && output_.IsOpen())
            CloseStartBoxes();
    });
    switchState_.SetListener([this](bool sent) {
        switch_->setText(switchState_.IsPost() ? QStringLiteral("POST") : QStringLiteral("PRE"));
        if (sent)
            switch_->MarkSent();
    });
    // Changes from an input, told on other threads, are shown here, in turn.
    switchState_.SetPoster([this](std::function<void()> flip) {
        QMetaObject::invokeMethod(this, std::move(flip), Qt::QueuedConnection);
    });
}

MainWindow::~MainWindow()
{
    ending_ = true;
    CloseStartBoxes();
    commands_.reset();
    switchState_.SetPoster(nullptr);
    switchState_.SetListener(nullptr);
    delete std::exchange(outputWatch_, nullptr);
    output_.SetListener(nullptr);
}

int MainWindow::exec()
{
    // The window is made ready, unmapped, while the MIDI service opens. The boxes asked for
    // meanwhile come once it shows and takes the commands and the hotkey: over it, keeping
    // the mouse from it, never holding the start.
    RestoreWindowSettings();
    ensurePolished();
    layout()->activate();
    create();
    // Fitted once made: the platform knows the frame then, as far as it can before the
    // window manager has framed it.
    FitToScreen();
    messages_.Hold();
    StartSession();
    startBoxes_ = messages_.Release();
    startBoxesOfMissing_ = output_.State() == OutputState::Missing;
    if (ending_)
        return 0;
    outputWatch_->Start();
    StartTakingCommands();
    show();
    // The keyboard's, as a dialog's would be, even where no window manager gives it.
    activateWindow();
    if (fullScreenAtStart_)
        SetFullScreen(true);
    ShowNextStartBox();
    if (ending_)
        return result_;
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
    return result_;
}

void MainWindow::ShowNextStartBox()
{
    if (ending_ || closeStartBox_ || startBoxes_.empty())
        return;
    const HeldMessage box = startBoxes_.front();
    startBoxes_.erase(startBoxes_.begin());
    const auto closed = std::make_shared<bool>(false);
    auto close = messages_.Open(box, [this, closed, self = QPointer<MainWindow>(this)] {
        *closed = true;
        if (!self)
            return;
        beforeLoadBoxUp_ = false;
        closeStartBox_ = nullptr;
        QTimer::singleShot(0, this, &MainWindow::ShowNextStartBox);
    });
    if (!*closed)
        closeStartBox_ = std::move(close);
}

bool MainWindow::Saves() const
{
    return loaded_ && !beforeLoadBoxUp_;
}

void MainWindow::CloseStartBoxes()
{
    startBoxes_.clear();
    if (const auto close = std::exchange(closeStartBox_, nullptr))
        close();
}

void MainWindow::done(int result)
{
    result_ = result;
    CloseStartBoxes();
    hide();
    if (loop_)
        loop_->exit();
    emit finished(result);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // The window manager's close request ends the program the same way as Exit.
    if (!ending_)
        Exit();
    event->accept();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    KeepNormalGeometry();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    KeepNormalGeometry();
}

void MainWindow::KeepNormalGeometry()
{
    if (!isVisible() ||
        windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized))
        return;
    // The whole screen's size, as a window manager gives it ahead of saying full screen, before
    // or after moving the window to the screen's corner (xfwm4 resizes first): no client area
    // of a window whose frame is on the screen is that large.
    if (const QScreen* on = screen(); on && size().width() >= on->geometry().width() &&
                                      size().height() >= on->geometry().height())
        return;
    normalGeometry_ = geometry();
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        FollowWindowState();
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape leaves full screen; otherwise it does nothing.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        isFullScreen()) {
        SetFullScreen(false);
        return;
    }
    QWidget::keyPressEvent(event);
}

void MainWindow::SetFullScreen(bool on)
{
    const Qt::WindowStates state = windowState();
    if (state.testFlag(Qt::WindowFullScreen) != on)
        setWindowState(on ? state | Qt::WindowFullScreen : state & ~Qt::WindowFullScreen);
    FollowWindowState();
}

void MainWindow::FollowWindowState()
{
    const bool full = isFullScreen();
    fullScreen_->setChecked(full);
    menuBar_->setHidden(full);
    title_->setHidden(full);
    exit_->setHidden(full);
    static_cast<ClientAreaLayout*>(layout())->SetSwitchAlone(full);
    awake_->Keep(full);
}

void MainWindow::SetStayOnTop(bool on)
{
    stayOnTop_->setChecked(on);
    Qt::WindowFlags flags = windowFlags();
    if (flags.testFlag(Qt::WindowStaysOnTopHint) == on)
        return;
    flags.setFlag(Qt::WindowStaysOnTopHint, on);
    if (QWindow* window = windowHandle()) {
        // Given to the window as it is: setWindowFlags would hide it to make it anew.
        overrideWindowFlags(flags);
        window->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

void MainWindow::SetDarkStage(bool on)
{
    darkStage_->setChecked(on);
    switch_->SetDarkStage(on);
    destination_->SetDarkStage(on);
}

void MainWindow::RestoreWindowSettings()
{
    const WindowSettings settings;
    // The flags first: setWindowFlags, before the window is made, takes the frame's place that
    // restoreGeometry gave for the client area's, and the window came back lower by its title.
    SetStayOnTop(settings.StayOnTop());
    // A geometry of a screen that is gone, or off every screen, comes back on a screen there is.
    const QByteArray geometry = settings.Geometry();
    if (!geometry.isEmpty())
        restoreGeometry(geometry);
    normalGeometry_ = normalGeometry();
    SetDarkStage(settings.DarkStage());
    // Full screen once the window shows: mapped full screen, it gave the window manager the
    // whole screen as the size to come back to (xfwm4 kept it).
    fullScreenAtStart_ = settings.FullScreen() || isFullScreen();
    SetFullScreen(false);
}

void MainWindow::FitToScreen()
{
    if (isMaximized() || isFullScreen())
        return;
    const QRect frame = frameGeometry();
    QScreen* screen = QGuiApplication::screenAt(frame.center());
    if (!screen)
        screen = this->screen();
    const QRect free = screen->availableGeometry();
    if (frame.width() <= free.width() && frame.height() <= free.height())
        return;
    const QSize margins = frame.size() - size();
    resize(size().boundedTo(free.size() - margins).expandedTo(minimumSize()));
    // Then moved in as far as it fits, its frame's top left corner on the screen first.
    const QRect fitted = frameGeometry();
    const auto into = [](int at, int first, int last, int length) {
        return std::clamp(at, first, std::max(first, last + 1 - length));
    };
    move(into(fitted.x(), free.left(), free.right(), fitted.width()),
         into(fitted.y(), free.top(), free.bottom(), fitted.height()));
}

void MainWindow::SaveWindowSettings()
{
    WindowSettings settings;
    const bool whole = windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized);
    settings.SetGeometry(whole && normalGeometry_.isValid()
                             ? WithNormalGeometry(saveGeometry(), normalGeometry_)
                             : saveGeometry());
    settings.SetFullScreen(isFullScreen());
    settings.SetStayOnTop(windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    settings.SetDarkStage(darkStage_->isChecked());
}

void MainWindow::EndSession()
{
    if (ending_)
        return;
    ending_ = true;
    const bool saves = Saves();
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        if (QApplication::activePopupWidget() == popup)
            break;
    }
    while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        modal->done(QDialog::Rejected);
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    if (saves)
        CloseAndSave();
    done(0);
}

void MainWindow::EndAtExit()
{
    if (ending_)
        return;
    ending_ = true;
    if (Saves())
        CloseAndSave();
}

void MainWindow::SaveSettingsNow()
{
    if (!Saves())
        return;
    settings_.Save();
    SaveWindowSettings();
}

void MainWindow::StartSession()
{
    output_.Count();
    if (output_.Outputs().empty()) {
        messages_.ShowLiteral("No Midi Out port available", NoOutputsLine());
        beforeLoadBoxUp_ = true;
    }
    settings_.Load();
    switchState_.SetMessage(WindowSettings().Message());
    loaded_ = true;
    if (Chosen(output_.State()))
        output_.Open();
    StartInput();
    DescribeOutput();
    exit_->setFocus();
}

void MainWindow::ToggleSwitch()
{
    switchState_.Toggle();
}

void MainWindow::SetSwitch(bool post)
{
    switchState_.Set(post);
}

std::string MainWindow::CarryOut(SwitchCommand command)
{
    // A command that comes once the window has begun to end changes nothing: the output has
    // closed, the settings are saved, and no answer goes back.
    if (ending_)
        return {};
    switch (command) {
    case SwitchCommand::Toggle:
        ToggleSwitch();
        break;
    case SwitchCommand::Pre:
    case SwitchCommand::Post:
        SetSwitch(command == SwitchCommand::Post);
        break;
    case SwitchCommand::Resync:
        switchState_.Resync();
        break;
    }
    return CommandAnswer(switchState_.IsPost(), IdleReason(output_.State()).toStdString());
}

void MainWindow::StartTakingCommands()
{
    auto listener = std::make_unique<CommandListener>();
    // Each command waits on the listener's thread until this thread has carried it out: so
    // they are carried out one by one, in the order they came.
    const auto post = [this](SwitchCommand command) {
        auto answer = std::make_shared<std::promise<std::string>>();
        QMetaObject::invokeMethod(
            this, [this, command, answer] { answer->set_value(CarryOut(command)); },
            Qt::QueuedConnection);
        return answer->get_future();
    };
    // Once the Trelvo that took them has gone, this one takes the commands and the key.
    const auto tookOver = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (commands_)
                    TakeOver();
            },
            Qt::QueuedConnection);
    };
    std::string why;
    switch (listener->Start(post, problems_, why, tookOver)) {
    case CommandListener::Started::Listening:
        commands_ = std::move(listener);
        TakeHotkey();
        break;
    case CommandListener::Started::AnotherListens:
        problems_.Report("another Trelvo takes the commands of trelvo --toggle, --pre and "
                         "--post; this one does not");
        StandAside();
        commands_ = std::move(listener);
        break;
    case CommandListener::Started::Failed:
        problems_.Report("trelvo --toggle, --pre and --post cannot reach this Trelvo: " + why);
        // The key does not need the channel.
        TakeHotkey();
        break;
    }
}

void MainWindow::TakeHotkey()
{
    if (hotkey_)
        return;
    hotkey_ = new GlobalHotkey(this);
    hotkey_->SetPressed([this] {
        if (!ending_)
            ToggleSwitch();
    });
    const QKeySequence key = WindowSettings().Hotkey();
    QString notTaken;
    if (!key.isEmpty() && GlobalHotkey::Offered(notTaken) && !hotkey_->Take(key, notTaken)) {
        problems_.Report(QStringLiteral("the hotkey %1 is not taken: %2")
                             .arg(key.toString(QKeySequence::NativeText), notTaken)
                             .toStdString());
        RetryHotkey(key);
    }
}

void MainWindow::RetryHotkey(const QKeySequence& key)
{
    StopRetryingHotkey();
    hotkeyNote_ = QStringLiteral("The hotkey %1 is not taken yet; Trelvo tries again.")
                      .arg(key.toString(QKeySequence::NativeText));
    notes_.append(hotkeyNote_);
    ShowNotes();
    if (!hotkeyRetry_) {
        hotkeyRetry_ = new QTimer(this);
        hotkeyRetry_->setInterval(kHotkeyRetryMs);
    }
    disconnect(hotkeyRetry_, nullptr, this, nullptr);
    connect(hotkeyRetry_, &QTimer::timeout, this, [this, key] {
        QString why;
        if (hotkey_ && !ending_ && hotkey_->Take(key, why))
            StopRetryingHotkey();
    });
    hotkeyRetry_->start();
}

void MainWindow::StopRetryingHotkey()
{
    if (hotkeyRetry_)
        hotkeyRetry_->stop();
    if (hotkeyNote_.isEmpty())
        return;
    notes_.removeAll(std::exchange(hotkeyNote_, QString()));
    ShowNotes();
}

void MainWindow::TakeOver()
{
    notes_.removeAll(kStandingAside);
    ShowNotes();
    TakeHotkey();
}

void MainWindow::StandAside()
{
    notes_.insert(0, kStandingAside);
    ShowNotes();
    // The other one opened where the settings say: this one beside it, not over it.
    fullScreenAtStart_ = false;
    QRect first, firstClient;
    if (!SavedPlace(WindowSettings().Geometry(), first, firstClient))
        return;
    layout()->activate();
    const QSize margins = first.size() - firstClient.size();
    const QSize frame = size() + margins;
    const QScreen* on = QGuiApplication::screenAt(first.center());
    const QRect free = (on ? on : screen())->availableGeometry();
    constexpr int kGap = 8;
    const QPoint places[] = {
        {first.right() + 1 + kGap, first.top()},
        {first.left() - kGap - frame.width(), first.top()},
        {first.left(), first.bottom() + 1 + kGap},
        {first.left(), first.top() - kGap - frame.height()},
    };
    for (const QPoint& place : places) {
        if (free.contains(QRect(place, frame))) {
            move(place);
            return;
        }
    }
    // No room beside it: to the far side of the screen from it.
    move(first.center().x() < free.center().x() ? free.right() + 1 - frame.width() : free.left(),
         free.top());
}

void MainWindow::ShowNotes()
{
    // Made with the first note: a screen reader meets no empty label before.
    if (!notice_ && !notes_.isEmpty()) {
        notice_ = new QLabel(this);
        notice_->setObjectName(QStringLiteral("notice"));
        notice_->setWordWrap(true);
        notice_->setAlignment(Qt::AlignCenter);
        static_cast<ClientAreaLayout*>(layout())->Place(
            notice_, ClientAreaLayout::Notice, DialogUnits(font()).Rect(0, 0, 123, 20));
    }
    if (!notice_)
        return;
    notice_->setText(notes_.join(QLatin1Char('\n')));
    notice_->setVisible(!notes_.isEmpty());
}

void MainWindow::ChooseHotkey()
{
    HotkeyDialog dialog(hotkey_, this);
    if (dialog.exec() != QDialog::Accepted || !hotkey_)
        return;
    // The key chosen now, or none, in place of the one being tried again.
    StopRetryingHotkey();
    WindowSettings().SetHotkey(hotkey_->Key());
}

void MainWindow::Exit()
{
    ending_ = true;
    CloseAndSave();
    done(1);
}

void MainWindow::CloseAndSave()
{
    // No command is carried out, and no key taken, after the output has closed.
    commands_.reset();
    delete std::exchange(hotkey_, nullptr);
    outputWatch_->Stop();
    if (output_.IsOpen()) {
        // The saved index is where the output is listed now, should it have come back at
        // another place: so Trelvo.ini alone names it too.
        output_.Count();
        output_.Close();
    }
    settings_.Save();
    SaveWindowSettings();
}

void MainWindow::DescribeOutput()
{
    const QString name = Chosen(output_.State())
                             ? PortEntryText(output_.Place(), output_.Name())
                             : QString();
    switch_->SetReason(IdleReason(output_.State()));
    destination_->Show(Chosen(output_.State()) ? name : QString(), output_.Channel() + 1);
    const QString description = OutputDescription(name, output_.IsOpen(),
                                                  output_.State() == OutputState::Reachable);
    if (description == outputDescription_)
        return;
    outputDescription_ = description;
    switch_->setToolTip(description);
    switch_->setAccessibleDescription(description);
}

void MainWindow::ChooseMidiSettings()
{
    // The list as it is now: a device plugged in since the last count is there too. The
    // choice is made among these, whatever the list is by the time it is applied.
    output_.Count();
    const std::vector<MidiPort> outputs = output_.Outputs();
    const bool listed = output_.State() != OutputState::Missing;
    MidiSettingsDialog dialog(this);
    dialog.port = !listed ? kPortNotListed : Chosen(output_.State()) ? output_.Place() : -1;
    if (!listed)
        dialog.missingName = QString::fromStdString(output_.Name());
    for (const MidiPort& port : outputs)
        dialog.outputs.push_back(port.name);
    dialog.channel = output_.Channel();
    const SwitchMessage message = switchState_.Core()->Message();
    dialog.message = message;
    dialog.exec();
    if (dialog.chosen)
        settings_.SetUnread(false);
    // A new message is sent from the next press on, and kept for the next start.
    if (dialog.chosen && dialog.message != message) {
        switchState_.SetMessage(dialog.message);
        WindowSettings().SetMessage(dialog.message);
    }
    output_.SetChannel(dialog.channel);
    // Choosing the output that is open again changes nothing; any other choice opens it.
    if (dialog.portChosen) {
        const bool known = dialog.port >= 0 && dialog.port < static_cast<int>(outputs.size());
        output_.Change(known ? std::optional<MidiPort>(
                                   outputs[static_cast<std::size_t>(dialog.port)])
                             : std::nullopt,
                       dialog.port);
    }
    DescribeOutput();
}

void MainWindow::StartInput()
{
    MidiBackend* service = output_.Service();
    const InputChoice kept = WindowSettings().MidiInput();
    // With neither a source nor a feedback output the service reads and sends nothing: it is
    // given the choice once the user makes one.
    if (!service || (kept.source.empty() && kept.feedback.empty()))
        return;
    ApplyInputChoice(*service, kept, service->Inputs(), output_.Outputs());
    input_ = kept;
}

void MainWindow::ChooseMidiInput()
{
    MidiBackend* service = output_.Service();
    // The lists as they are now, the chosen ports found in them by their names.
    output_.Count();
    const std::vector<MidiPort> inputs = service ? service->Inputs() : std::vector<MidiPort>();
    const std::vector<MidiPort> outputs = output_.Outputs();
    const InputChoice before = input_.value_or(WindowSettings().MidiInput());
    MidiInputDialog dialog(service, before, inputs, outputs, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const InputChoice choice = dialog.Choice();
    // What changed, from what the service holds: learning may have left the source open.
    const std::optional<InputChoice> held = dialog.Held() ? dialog.Held() : input_;
    if (service)
        ApplyInputChoice(*service, choice, inputs, outputs, held ? &*held : nullptr);
    input_ = choice;
    WindowSettings().SetMidiInput(choice);
}

void MainWindow::ShowAbout()
{
    AboutBox about(this);
    about.exec();
}

QString OutputDescription(const QString& name, bool open, bool reachable)
{
    if (open)
        return reachable ? QStringLiteral("MIDI output: %1, reachable now").arg(name)
                         : QStringLiteral("MIDI output: %1, not reachable now").arg(name);
    if (name.isEmpty())
        return QStringLiteral("No MIDI output is open");
    return QStringLiteral("No MIDI output is open; %1 could not be opened").arg(name);
}
