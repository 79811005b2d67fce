#include "app/SwitchDlg.h"

#include "app/AboutBox.h"
#include "widgets/DialogUnits.h"
#include "session/Messages.h"
#include "widgets/ProgramIcon.h"
#include "session/SessionState.h"
#include "midi/MidiBackend.h"
#include "midi/MidiOutput.h"
#include "res/resource.h"
#include "settings/MidiSettingsDlg.h"
#include "settings/SettingsFile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include <vector>

namespace {

// The controller the switch sends, and its two values.
constexpr int kSwitchController = 74;
constexpr int kValuePost = 127;
constexpr int kValuePre = 0;
// How often the output's owner looks at the output, besides when the MIDI service wakes it:
// a missing output is looked for this often.
constexpr int kOutputFollowMs = 250;

QAction* AddCommand(QMenu* menu, const QString& text, int command)
{
    QAction* action = menu->addAction(text);
    action->setData(command);
    return action;
}

// Gives the window a client area of a fixed size under its menu bar and puts each control at
// a fixed place in it. The controls stay the window's own children, so that a click on the
// switch passes through no widget in between.
class ClientAreaLayout final : public QLayout
{
public:
    ClientAreaLayout(QWidget* window, QSize size) : QLayout(window), size_(size)
    {
        setContentsMargins(0, 0, 0, 0);
        setSizeConstraint(QLayout::SetFixedSize);
    }

    ~ClientAreaLayout() override
    {
        for (const Placed& placed : items_)
            delete placed.item;
    }

    // Puts \a control at \a place, given in client-area coordinates.
    void Place(QWidget* control, const QRect& place)
    {
        addChildWidget(control);
        items_.push_back({new QWidgetItem(control), place});
        invalidate();
    }

    void addItem(QLayoutItem* item) override { items_.push_back({item, item->geometry()}); }

    int count() const override { return static_cast<int>(items_.size()); }

    QLayoutItem* itemAt(int index) const override
    {
        return index >= 0 && index < count() ? items_[index].item : nullptr;
    }

    QLayoutItem* takeAt(int index) override
    {
        if (index < 0 || index >= count())
            return nullptr;
        QLayoutItem* item = items_[index].item;
        items_.erase(items_.begin() + index);
        return item;
    }

    QSize sizeHint() const override { return size_; }
    QSize minimumSize() const override { return size_; }
    QSize maximumSize() const override { return size_; }
    Qt::Orientations expandingDirections() const override { return {}; }

    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        for (const Placed& placed : items_) {
            if (QWidget* control = placed.item->widget())
                control->setGeometry(placed.place.translated(rect.topLeft()));
        }
    }

private:
    struct Placed
    {
        QLayoutItem* item;
        QRect place;
    };

    QSize size_;
    std::vector<Placed> items_;
};

} // namespace

CSwitchDlg::CSwitchDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("Klund Configurer"));
    setWindowIcon(ProgramIcon());
    const DialogUnits units(font());

    menuBar_ = new QMenuBar(this);
    AddCommand(menuBar_->addMenu(QStringLiteral("File")), QStringLiteral("Exit"), ID_FILE_EXIT);
    AddCommand(menuBar_->addMenu(QStringLiteral("Configure")), QStringLiteral("Midi settings"),
               ID_CONFIGURE_MIDI);
    AddCommand(menuBar_->addMenu(QStringLiteral("?....")), QStringLiteral("About"), ID_HELP_ABOUT);
    connect(menuBar_, &QMenuBar::triggered, this,
            [this](QAction* action) { OnCommand(action->data().toInt()); });

    auto* layout = new ClientAreaLayout(this, units.Size(123, 121));
    layout->setMenuBar(menuBar_);

    // Created in tab order: Exit first, so that it has the focus at start.
    exit_ = new QPushButton(QStringLiteral("Exit"), this);
    exit_->setObjectName(QStringLiteral("exit"));
    layout->Place(exit_, units.Rect(36, 101, 50, 14));
    exit_->setDefault(true);
    connect(exit_, &QPushButton::clicked, this, &CSwitchDlg::OnExit);

    switch_ = new QPushButton(QStringLiteral("PRE"), this);
    switch_->setObjectName(QStringLiteral("switch"));
    layout->Place(switch_, units.Rect(7, 24, 109, 66));
    QFont switchFont = switch_->font();
    switchFont.setBold(true);
    if (switchFont.pointSizeF() > 0)
        switchFont.setPointSizeF(switchFont.pointSizeF() * 2);
    else
        switchFont.setPixelSize(switchFont.pixelSize() * 2);
    switch_->setFont(switchFont);
    connect(switch_, &QPushButton::clicked, this, &CSwitchDlg::OnToggleSwitch);

    title_ = new QLabel(QStringLiteral("Klund"), this);
    title_->setObjectName(QStringLiteral("title"));
    layout->Place(title_, units.Rect(31, 7, 61, 10));
    title_->setAlignment(Qt::AlignCenter);
    title_->setFrameStyle(QFrame::Box | QFrame::Plain);
    title_->setLineWidth(1);

    setTabOrder(exit_, switch_);

    outputWatch_ = new QTimer(this);
    outputWatch_->setInterval(kOutputFollowMs);
    connect(outputWatch_, &QTimer::timeout, this, [] { Output().Follow(); });
    Output().SetListener([this] { DescribeOutput(); });
    // The MIDI service's threads have the owner look at the output on this thread.
    Output().SetWake([this] {
        QMetaObject::invokeMethod(this, [] { Output().Follow(); }, Qt::QueuedConnection);
    });
}

CSwitchDlg::~CSwitchDlg()
{
    Output().SetWake(nullptr);
    Output().SetListener(nullptr);
}

int CSwitchDlg::exec()
{
    OnInitDialog();
    if (ending_)
        return 0;
    outputWatch_->start();
    return QDialog::exec();
}

void CSwitchDlg::closeEvent(QCloseEvent* event)
{
    // The window manager's close request ends the program the same way as Exit.
    if (!ending_)
        OnExit();
    event->accept();
}

void CSwitchDlg::EndSession()
{
    if (ending_)
        return;
    ending_ = true;
    while (QWidget* popup = QApplication::activePopupWidget()) {
        popup->close();
        if (QApplication::activePopupWidget() == popup)
            break;
    }
    while (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        if (modal == this)
            break;
        modal->done(QDialog::Rejected);
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    if (loaded_)
        CloseAndSave();
    done(0);
}

void CSwitchDlg::SaveSettingsNow()
{
    if (loaded_)
        SaveSettings();
}

// Counts the MIDI outputs, loads the settings and opens the chosen output.
void CSwitchDlg::OnInitDialog()
{
    SessionState& session = Session();
    CountDevices();
    if (session.DeviceCount == 0)
        ShowLiteralMessage("No Midi Out port available");
    // A session that ended during that message ends before the settings are read.
    if (ending_)
        return;
    LoadSettings();
    loaded_ = true;
    if (session.OutputPort != SessionState::PortNone)
        OpenMidiOut();
    DescribeOutput();
    exit_->setFocus();
}

// Flips the switch and sends its new value.
void CSwitchDlg::OnToggleSwitch()
{
    SessionState& session = Session();
    session.SwitchValue = session.SwitchValue == kValuePre ? kValuePost : kValuePre;
    SendControlChange(kSwitchController, session.SwitchValue);
    switch_->setText(session.SwitchValue != kValuePre ? QStringLiteral("POST")
                                                      : QStringLiteral("PRE"));
}

// Closes the output, saves the settings and ends the window.
void CSwitchDlg::OnExit()
{
    CloseAndSave();
    done(1);
}

void CSwitchDlg::CloseAndSave()
{
    outputWatch_->stop();
    if (Output().IsOpen()) {
        // The saved index is where the output is listed now, should it have come back at
        // another place: so Trelvo.ini alone names it too.
        CountDevices();
        CloseMidiOut();
    }
    SaveSettings();
}

void CSwitchDlg::DescribeOutput()
{
    const SessionState& session = Session();
    const OutputOwner& output = Output();
    const QString name = session.OutputPort == SessionState::PortNone
                             ? QString()
                             : PortEntryText(session.OutputPort, output.Name());
    const QString description = OutputDescription(name, output.IsOpen(),
                                                  output.State() == OutputState::Reachable);
    if (description == outputDescription_)
        return;
    outputDescription_ = description;
    switch_->setToolTip(description);
    switch_->setAccessibleDescription(description);
}

// Runs the settings dialog and applies its choice: the channel from the next press on, and
// a new output in place of the old one. A chosen output that is missing shows by its name.
void CSwitchDlg::OnMidiSettings()
{
    SessionState& session = Session();
    // The list as it is now: a device plugged in since the last count is there too.
    CountDevices();
    const OutputOwner& output = Output();
    const bool listed = output.State() != OutputState::Missing;
    CMidiSettingsDlg dialog(this);
    dialog.port = listed ? SignedPort(session.OutputPort) : kPortNotListed;
    if (!listed)
        dialog.missingName = QString::fromStdString(output.Name());
    dialog.deviceCount = session.DeviceCount;
    dialog.channel = session.Channel;
    // The names the dialog lists: the choice is made among these, whatever the list is by
    // the time it is applied.
    std::vector<std::string> names;
    for (int index = 0; index < session.DeviceCount; ++index)
        names.push_back(DeviceStableName(index));
    dialog.exec();
    if (dialog.chosen)
        session.SettingsUnread = false;
    session.Channel = static_cast<std::uint8_t>(dialog.channel);
    // Choosing the output that is open again changes nothing; any other choice opens it.
    if (dialog.portChosen) {
        const bool known = dialog.port >= 0 && dialog.port < static_cast<int>(names.size());
        Output().Change(dialog.port, known ? names[static_cast<std::size_t>(dialog.port)]
                                           : std::string());
    }
    DescribeOutput();
}

// Routes menu commands; commands not listed here do nothing.
void CSwitchDlg::OnCommand(int command)
{
    switch (command) {
    case ID_FILE_EXIT:
        OnExit();
        break;
    case ID_CONFIGURE_MIDI:
        OnMidiSettings();
        break;
    case ID_HELP_ABOUT: {
        CAboutBox about(this);
        about.exec();
        break;
    }
    default:
        break;
    }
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
