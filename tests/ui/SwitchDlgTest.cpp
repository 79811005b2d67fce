// The main window under the offscreen platform with the in-memory MIDI service: real mouse
// and key events on its controls, the exit paths, and what reaches the service and the file.
#include "app/SwitchDlg.h"
#include "ProgramDriver.h"
#include "SessionFixture.h"
#include "widgets/QtMessages.h"
#include "app/SwitchApp.h"
#include "settings/MidiSettingsDlg.h"
#include "settings/OutputNameFile.h"
#include "settings/SettingsFile.h"

#include <QComboBox>
#include <QMessageBox>

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QWindow>
#include <QtTest>

#include <csignal>
#include <initializer_list>
#include <memory>

using Bytes = std::vector<std::uint8_t>;
using Call = MemoryMidiBackend::Call;

namespace {

const MessageRecorder::Message kExitOk{"Exit OK", MessageIcon::None};

// The name file as text, to compare with lines such as "1 Synth B\n": the output's index, a space,
// its name and a newline.
std::string NameFile()
{
    const Bytes bytes = BytesOf(kOutputNameFileName);
    return std::string(bytes.begin(), bytes.end());
}

// How a session ends around the program. Windows has no signals for a windowed program.
enum class SessionEnd
{
#ifndef _WIN32
    Sigterm,
    Sigint,
    Sighup,
#endif
    Quit,
};

// Ends the session as \a how does it: a signal to the process, or the platform's order to quit,
// which XSMP's Die, the desktop's quit and Windows' end of session arrive as.
void EndTheSession(SessionEnd how)
{
    // The signal's handler has run by the time raise returns, and sendEvent delivers at once too,
    // but the window may close only later in the event loop. Callers therefore wait with
    // QTRY_VERIFY instead of checking straight after this call.
    switch (how) {
#ifndef _WIN32
    case SessionEnd::Sigterm:
        std::raise(SIGTERM);
        break;
    case SessionEnd::Sigint:
        std::raise(SIGINT);
        break;
    case SessionEnd::Sighup:
        std::raise(SIGHUP);
        break;
#endif
    case SessionEnd::Quit: {
        // The event can live on the stack because sendEvent delivers it before returning and does
        // not take ownership, as postEvent would.
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
        break;
    }
    }
}

// How the session ends during the first message: by a signal, where there are signals.
#ifdef _WIN32
constexpr SessionEnd kFirstEnd = SessionEnd::Quit;
#else
constexpr SessionEnd kFirstEnd = SessionEnd::Sigterm;
#endif

} // namespace

// The macro specialises a Qt template and so has to stand at global scope, which is why the
// unnamed namespace closes before it and opens again after it. The test data's columns of this
// type need it.
Q_DECLARE_METATYPE(SessionEnd)

namespace {

void AddSessionEndRows()
{
    QTest::addColumn<SessionEnd>("how");
#ifndef _WIN32
    QTest::newRow("SIGTERM") << SessionEnd::Sigterm;
    QTest::newRow("SIGINT") << SessionEnd::Sigint;
    QTest::newRow("SIGHUP") << SessionEnd::Sighup;
#endif
    QTest::newRow("the platform's quit") << SessionEnd::Quit;
}

} // namespace

class SwitchDlgTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and again before each data row, so the calls and
    // messages compared below are those of one run only.
    void init() { fixture = std::make_unique<SessionFixture>(); }
    void cleanup() { fixture.reset(); }

    void firstStartWritesTheFileAndOpensNothing();
    void pressesAlternateAndSendOnTheStoredChannel();
    void everyExitPathClosesSavesAndSaysExitOk_data();
    void everyExitPathClosesSavesAndSaysExitOk();
    void enterRightAfterStartExits_data();
    void enterRightAfterStartExits();
    void escapeDoesNothingAndTabLeadsToTheSwitch_data();
    void escapeDoesNothingAndTabLeadsToTheSwitch();
    void withoutDevicesBothMessagesComeInOrderAndExitStillSaves();
    void windowFollowsTheFontAndKeepsItsSize();
    void aSessionThatEndsClosesAndSavesWithoutExitOk_data();
    void aSessionThatEndsClosesAndSavesWithoutExitOk();
    void aSessionThatEndsClosesOpenDialogsUnused_data();
    void aSessionThatEndsClosesOpenDialogsUnused();
    void aSessionThatEndsDuringTheFirstMessageKeepsTheFiles();
    void theSwitchTellsWhatTheOutputIs_data();
    void theSwitchTellsWhatTheOutputIs();
    void theSwitchTellsWhenTheOutputCannotBeReached();
    void theEndSavesTheIndexTheOutputIsListedAtNow_data();
    void theEndSavesTheIndexTheOutputIsListedAtNow();

private:
    // Replaces the fixture that init made by one with other outputs. The old one is destroyed
    // first; assigning the new one directly would build it while the old one still lived. Tests
    // call this before they write their files.
    void UseDevices(std::vector<std::string> devices)
    {
        fixture.reset();
        fixture = std::make_unique<SessionFixture>(std::move(devices));
    }

    std::unique_ptr<SessionFixture> fixture;
};

// No settings file is written beforehand, so the start has to create it: 0xFF for no chosen
// output, then channel 0. The switch still changes its label without an output, but nothing is
// opened or sent, and the exit saves the same two bytes again.
void SwitchDlgTest::firstStartWritesTheFileAndOpensNothing()
{
    RunProgram([&](CSwitchDlg& window) {
        QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0xFF, 0x00}));
        QVERIFY(fixture->midi.Calls().empty());
        QTest::mouseClick(Button(window, "switch"), Qt::LeftButton);
        QCOMPARE(Button(window, "switch")->text(), QStringLiteral("POST"));
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    QVERIFY(fixture->midi.Calls().empty());
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0xFF, 0x00}));
    QCOMPARE(fixture->messages.Messages(), std::vector{kExitOk});
}

// The stored bytes are the output's index, 0, and the channel, 5. The channel goes into the low
// four bits of the control change status, 0xB0 + 5 = 0xB5. POST sends 0x7F and PRE sends 0x00 to
// controller 0x4A.
void SwitchDlgTest::pressesAlternateAndSendOnTheStoredChannel()
{
    WriteBytes(kSettingsFileName, {0x00, 0x05});
    RunProgram([&](CSwitchDlg& window) {
        QPushButton* button = Button(window, "switch");
        QCOMPARE(button->text(), QStringLiteral("PRE"));
        // The window starts at PRE, so the first press gives POST. Five presses end on POST, which
        // shows that leaving does not send a last PRE.
        for (const char* label : {"POST", "PRE", "POST", "PRE", "POST"}) {
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(button->text(), QString::fromLatin1(label));
        }
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    const MidiMessage post{0xB5, 0x4A, 0x7F}, pre{0xB5, 0x4A, 0x00};
    // The whole list is compared, so an extra open, a repeated message or anything sent after the
    // close fails the test too.
    QCOMPARE(fixture->midi.Calls(), (std::vector<Call>{{Call::Open, 0, {}},
                                                       {Call::Send, 0, post},
                                                       {Call::Send, 0, pre},
                                                       {Call::Send, 0, post},
                                                       {Call::Send, 0, pre},
                                                       {Call::Send, 0, post},
                                                       {Call::Close, 0, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x00, 0x05}));
}

void SwitchDlgTest::everyExitPathClosesSavesAndSaysExitOk_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("Exit button") << "button";
    QTest::newRow("File > Exit") << "menu";
    QTest::newRow("window manager's close") << "close";
}

// All three ways out must give the same result, 1, where the end of a session gives 0. Output 1 on
// channel 3 makes the status 0xB3, and the close has to follow the one message.
void SwitchDlgTest::everyExitPathClosesSavesAndSaysExitOk()
{
    QFETCH(QString, path);
    WriteBytes(kSettingsFileName, {0x01, 0x03});
    const int result = RunProgram([&](CSwitchDlg& window) {
        QTest::mouseClick(Button(window, "switch"), Qt::LeftButton);
        if (path == "button")
            QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
        else if (path == "menu")
            ClickMenuItem(window, "File", "Exit");
        else
            window.windowHandle()->close();
        // The window manager's close may be handled after the call returns, so this runs the event
        // loop until the window has gone. Otherwise RunProgram would find it still open and report
        // a failure.
        QTRY_VERIFY(!window.isVisible());
    });
    QCOMPARE(result, 1);
    QCOMPARE(fixture->midi.Calls(),
             (std::vector<Call>{
                 {Call::Open, 1, {}}, {Call::Send, 1, {0xB3, 0x4A, 0x7F}}, {Call::Close, 1, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x01, 0x03}));
    QCOMPARE(fixture->messages.Messages(), std::vector{kExitOk});
}

void SwitchDlgTest::enterRightAfterStartExits_data()
{
    AddEnterKeyRows();
}

// The Exit button has the focus at the start, so Enter leaves without touching the switch: the
// service sees an open and a close with no message between.
void SwitchDlgTest::enterRightAfterStartExits()
{
    QFETCH(EnterKey, enter);
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    const int result = RunProgram([&](CSwitchDlg& window) {
        QCOMPARE(QApplication::focusWidget(), Button(window, "exit"));
        PressEnter(QApplication::focusWidget(), enter);
    });
    QCOMPARE(result, 1);
    QCOMPARE(fixture->midi.Calls(), (std::vector<Call>{{Call::Open, 0, {}}, {Call::Close, 0, {}}}));
    QCOMPARE(fixture->messages.Messages(), std::vector{kExitOk});
}

void SwitchDlgTest::escapeDoesNothingAndTabLeadsToTheSwitch_data()
{
    AddEnterKeyRows();
}

// Escape must not close the window, wherever the focus is. Tab goes from Exit to the switch and
// back to Exit, and Enter presses the button that has the focus, so the first Enter flips the
// switch and the second one leaves.
void SwitchDlgTest::escapeDoesNothingAndTabLeadsToTheSwitch()
{
    QFETCH(EnterKey, enter);
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    RunProgram([&](CSwitchDlg& window) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Gives a close or a message started by Escape time to show up; a check right after the
        // key could pass too early.
        QTest::qWait(50);
        QVERIFY(window.isVisible());
        QVERIFY(fixture->messages.Messages().empty());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Button(window, "switch"));
        PressEnter(QApplication::focusWidget(), enter);
        QCOMPARE(Button(window, "switch")->text(), QStringLiteral("POST"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(window.isVisible());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Button(window, "exit"));
        PressEnter(QApplication::focusWidget(), enter);
    });
    QCOMPARE(fixture->midi.Calls(),
             (std::vector<Call>{
                 {Call::Open, 0, {}}, {Call::Send, 0, {0xB0, 0x4A, 0x7F}}, {Call::Close, 0, {}}}));
}

// Index 1 is stored but no output exists. The start tries index 0 instead, and both messages have
// already come when the steps run. The switch still works as a label, and the exit saves index 0
// with the stored channel, 2.
void SwitchDlgTest::withoutDevicesBothMessagesComeInOrderAndExitStillSaves()
{
    UseDevices({});
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    RunProgram([&](CSwitchDlg& window) {
        QCOMPARE(fixture->messages.Messages(),
                 (std::vector<MessageRecorder::Message>{
                     {"No Midi Out port available", MessageIcon::None},
                     {"Error on opening Midi Out port.", MessageIcon::Warning}}));
        QTest::mouseClick(Button(window, "switch"), Qt::LeftButton);
        QCOMPARE(Button(window, "switch")->text(), QStringLiteral("POST"));
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    // The failed open is recorded, but neither a message nor a close may follow it, as no output
    // is open.
    QCOMPARE(fixture->midi.Calls(), (std::vector<Call>{{Call::Open, 0, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x00, 0x02}));
    QCOMPARE(fixture->messages.Messages().back(), kExitOk);
}

// Makes the window directly, without RunProgram, once for each font size, and measures its layout.
void SwitchDlgTest::windowFollowsTheFontAndKeepsItsSize()
{
    const QFont original = QApplication::font();
    int previousWidth = 0;
    // The sizes have to rise, because each window must be wider than the one before; previousWidth
    // starts at 0 so that the first one passes.
    for (const qreal points : {6.0, 9.0, 14.0, 24.0}) {
        QFont font = original;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        CSwitchDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Equal minimum and maximum sizes mean that the user cannot resize the window.
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(
            !(window.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint)));
        QVERIFY2(window.width() > previousWidth, "a larger font gives a larger window");
        previousWidth = window.width();

        const QFontMetrics metrics(font);
        auto* title = window.findChild<QLabel*>(QStringLiteral("title"));
        QPushButton* exit = Button(window, "exit");
        QPushButton* toggle = Button(window, "switch");
        // Strictly wider than the text, so that a larger font cannot cut it off.
        QVERIFY(title->width() > metrics.horizontalAdvance(title->text()));
        QVERIFY(exit->width() > metrics.horizontalAdvance(exit->text()));
        QVERIFY(exit->height() >= metrics.height());
        QVERIFY(!toggle->geometry().intersects(exit->geometry()));
        QVERIFY(!toggle->geometry().intersects(title->geometry()));
        // Every control lies in the window, under the menu bar.
        const QRect menuBar = window.findChild<QMenuBar*>()->geometry();
        for (const QWidget* control : std::initializer_list<const QWidget*>{title, exit, toggle}) {
            // A control's own geometry is relative to its parent, which need not be the window, so
            // its corner is mapped to the window's coordinates before comparing.
            const QRect place(control->mapTo(&window, QPoint(0, 0)), control->size());
            QVERIFY(window.rect().contains(place));
            // QRect's bottom is the last row inside it: a menu bar of height 20 at the top has
            // bottom 19, and a control starting at row 20 passes.
            QVERIFY(place.top() > menuBar.bottom());
        }
        window.done(0);
    }
    // The font belongs to the whole application, so it is put back for the tests that follow.
    QApplication::setFont(original);
}

void SwitchDlgTest::aSessionThatEndsClosesAndSavesWithoutExitOk_data()
{
    AddSessionEndRows();
}

// However the session ends, the output is closed and both files are saved as on a normal exit, but
// the result is 0 and no message appears, since a box would hold up the end of the session.
void SwitchDlgTest::aSessionThatEndsClosesAndSavesWithoutExitOk()
{
    QFETCH(SessionEnd, how);
    WriteBytes(kSettingsFileName, {0x00, 0x03});
    const int result = RunProgram([&](CSwitchDlg& window) {
        // Changed after the start, so that the stored channel, 3, and the current one differ. The
        // message must carry 0xB6 and the file must end with 0x06, which shows that the session's
        // present state is saved and not what was read.
        Session().Channel = 6;
        QTest::mouseClick(Button(window, "switch"), Qt::LeftButton);
        EndTheSession(how);
        QTRY_VERIFY(!window.isVisible());
    });
    QCOMPARE(result, 0);
    QCOMPARE(fixture->midi.Calls(),
             (std::vector<Call>{
                 {Call::Open, 0, {}}, {Call::Send, 0, {0xB6, 0x4A, 0x7F}}, {Call::Close, 0, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x00, 0x06}));
    QCOMPARE(NameFile(), std::string("0 Synth A\n"));
    QVERIFY(fixture->messages.Messages().empty());
}

void SwitchDlgTest::aSessionThatEndsClosesOpenDialogsUnused_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    QTest::addColumn<SessionEnd>("how");
    QTest::newRow("Midi settings, quit") << "Configure"
                                         << "Midi settings" << SessionEnd::Quit;
#ifdef _WIN32
    QTest::newRow("About, quit") << "?...."
                                 << "About" << SessionEnd::Quit;
#else
    QTest::newRow("Midi settings, SIGTERM") << "Configure"
                                            << "Midi settings" << SessionEnd::Sigterm;
    QTest::newRow("About, SIGHUP") << "?...."
                                   << "About" << SessionEnd::Sighup;
#endif
}

// The end of the session closes the dialog first and then the main window, and drops what was
// selected in the dialog. Synth A is selected there, yet output 1 stays the only one opened, and
// both files still name index 1.
void SwitchDlgTest::aSessionThatEndsClosesOpenDialogsUnused()
{
    QFETCH(QString, menu);
    QFETCH(QString, item);
    QFETCH(SessionEnd, how);
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    const int result = RunProgram([&](CSwitchDlg& window) {
        // Queued before the menu click because the dialog is modal and may hold that click until
        // it closes. The type is plain QDialog so that the same steps serve both dialogs; only the
        // MIDI settings have a list to change.
        OnNextDialog<QDialog>([&](QDialog& dialog) {
            if (auto* settings = qobject_cast<CMidiSettingsDlg*>(&dialog)) {
                auto* ports = settings->findChild<QComboBox*>(QStringLiteral("ports"));
                ports->setFocus();
                // Moves from the stored output at index 1 to Synth A, leaving a choice in the
                // dialog that has not been accepted.
                QTest::keyClick(ports, Qt::Key_Up);
                QCOMPARE(ports->currentText(), QStringLiteral("Synth A"));
            }
            EndTheSession(how);
            QTRY_VERIFY(!dialog.isVisible());
        });
        ClickMenuItem(window, menu, item);
        QTRY_VERIFY(!window.isVisible());
    });
    QCOMPARE(result, 0);
    QCOMPARE(fixture->midi.Calls(), (std::vector<Call>{{Call::Open, 1, {}}, {Call::Close, 1, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x01, 0x02}));
    QCOMPARE(NameFile(), std::string("1 Synth B\n"));
    QVERIFY(fixture->messages.Messages().empty());
}

// A start that is cut short at its first message must stop there: no second box, no attempt to
// open an output and no saving. The stored index 1 survives, although a start without outputs that
// runs on replaces it by 0.
void SwitchDlgTest::aSessionThatEndsDuringTheFirstMessageKeepsTheFiles()
{
    UseDevices({});
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    // Real message boxes, so that the signal finds one open; any box after it fails the test.
    QStringList boxes;
    SetMessagePresenter([&](const std::string& text, MessageIcon icon) {
        boxes << QString::fromStdString(text);
        // Queued before the box opens, because showing it blocks; the timer then fires inside the
        // box's own event loop. Only the first box gets one, so a later box would stay open.
        if (boxes.size() == 1)
            QTimer::singleShot(0, qApp, [] { EndTheSession(kFirstEnd); });
        ShowQtMessageBox(text, icon);
    });
    // Started directly because no window ever shows here, and RunProgram fails when it finds none.
    static_cast<CSwitchApp*>(qApp)->InitInstance();
    QCOMPARE(boxes, QStringList{"No Midi Out port available"});
    QVERIFY(fixture->midi.Calls().empty());
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x01, 0x02}));
    QVERIFY(!std::filesystem::exists(kOutputNameFileName));
}

void SwitchDlgTest::theSwitchTellsWhatTheOutputIs_data()
{
    QTest::addColumn<Bytes>("settings");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("description");
    // An empty text in the names column means that no name file is written; the index alone then
    // chooses the output.
    QTest::newRow("open") << Bytes{0x01, 0x00} << ""
                          << "MIDI output: Synth B, reachable now";
    QTest::newRow("none chosen") << Bytes{0xFF, 0x00} << "255\n"
                                 << "No MIDI output is open";
    // Index 1 exists but belongs to Synth B, while the name file says Synth C. The name decides:
    // the output at that index is not opened in its place, and the text names the one that was
    // wanted.
    QTest::newRow("chosen but missing") << Bytes{0x01, 0x00} << "1 Synth C\n"
                                        << "No MIDI output is open; Synth C could not be opened";
}

void SwitchDlgTest::theSwitchTellsWhatTheOutputIs()
{
    QFETCH(Bytes, settings);
    QFETCH(QString, names);
    QFETCH(QString, description);
    WriteBytes(kSettingsFileName, settings);
    if (!names.isEmpty()) {
        const QByteArray text = names.toUtf8();
        WriteBytes(kOutputNameFileName, Bytes(text.begin(), text.end()));
    }
    RunProgram([&](CSwitchDlg& window) {
        QPushButton* button = Button(window, "switch");
        // The tooltip and the description for screen readers must carry the same text, so both are
        // checked.
        QCOMPARE(button->toolTip(), description);
        QCOMPARE(button->accessibleDescription(), description);
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
}

// Follows one output as it goes, comes back and is given up. While it is out of reach it stays the
// chosen one and keeps its name in the text; only choosing none, with -1, removes the name.
void SwitchDlgTest::theSwitchTellsWhenTheOutputCannotBeReached()
{
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    RunProgram([&](CSwitchDlg& window) {
        QPushButton* button = Button(window, "switch");
        QCOMPARE(button->accessibleDescription(),
                 QStringLiteral("MIDI output: Synth A, reachable now"));
        fixture->midi.SetReachable(false);
        // The text follows the change only after a while, so the test runs the event loop until it
        // matches, for at most two seconds.
        QTRY_COMPARE_WITH_TIMEOUT(button->accessibleDescription(),
                                  QStringLiteral("MIDI output: Synth A, not reachable now"), 2000);
        QCOMPARE(button->toolTip(), button->accessibleDescription());
        fixture->midi.SetReachable(true);
        QTRY_COMPARE_WITH_TIMEOUT(button->toolTip(),
                                  QStringLiteral("MIDI output: Synth A, reachable now"), 2000);
        ChangeMidiOut(-1);
        QTRY_COMPARE_WITH_TIMEOUT(button->toolTip(), QStringLiteral("No MIDI output is open"),
                                  2000);
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
}

void SwitchDlgTest::theEndSavesTheIndexTheOutputIsListedAtNow_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("saved");
    QTest::newRow("Exit") << "exit" << true << 2;
    QTest::newRow("the end of the session") << "session" << true << 2;
    // An output that cannot be reached keeps the index it was stored with, 1, rather than the
    // place it has in the new list.
    QTest::newRow("Exit, the output gone") << "exit" << false << 1;
}

// The session starts with Synth B at index 1. In the new list it stands at index 2, after Synth C
// and Synth A, so a reachable output is saved as 2 in both files. Keeping 1 would point at Synth A
// on the next start.
void SwitchDlgTest::theEndSavesTheIndexTheOutputIsListedAtNow()
{
    QFETCH(QString, end);
    QFETCH(bool, reachable);
    QFETCH(int, saved);
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    RunProgram([&](CSwitchDlg& window) {
        // It went and came back, and another output is listed before it now.
        fixture->midi.ListNext({"Synth C", "Synth A", "Synth B"}, 2);
        fixture->midi.SetReachable(reachable);
        if (end == "exit")
            QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
        else
            EndTheSession(kFirstEnd);
        QTRY_VERIFY(!window.isVisible());
    });
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{static_cast<std::uint8_t>(saved), 0x02}));
    QCOMPARE(NameFile(), std::to_string(saved) + " Synth B\n");
}

int main(int argc, char* argv[])
{
    // Made before anything else, because the arguments are read from it and the tests cast qApp to
    // this type.
    CSwitchApp app(argc, argv);
    SwitchDlgTest test;
    // QtTest's crash handler would take SIGTERM, SIGINT and SIGHUP from the program.
    QStringList arguments = QCoreApplication::arguments();
    arguments << QStringLiteral("-nocrashhandler");
    return QTest::qExec(&test, arguments);
}

#include "SwitchDlgTest.moc"
