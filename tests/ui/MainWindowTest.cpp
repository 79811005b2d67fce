// The main window under the offscreen platform with the in-memory MIDI service: real mouse
// and key events on its controls, the exit paths, and what reaches the service and the file.
#include "app/MainWindow.h"
#include "ProgramDriver.h"
#include "SessionFixture.h"
#include "widgets/QtMessages.h"
#include "app/Application.h"
#include "app/MidiSettingsDialog.h"
#include "settings/OutputNameFile.h"
#include "settings/SettingsFile.h"

#include "app/SwitchButton.h"
#include "app/WindowSettings.h"
#include "control/CommandChannel.h"
#include "widgets/DialogUnits.h"

#include <QAccessible>
#include <QComboBox>
#include <QMessageBox>
#include <QScreen>
#include <QTemporaryDir>
#include <QSettings>

#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QWindow>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <thread>

using Bytes = std::vector<std::uint8_t>;
using Call = MemoryMidiBackend::Call;

namespace {

// The box that follows an exit the user asked for; the end of the session shows none.
const MessageRecorder::Message kExitOk{"Exit OK", MessageIcon::None};

std::string NameFile()
{
    // A file that cannot be read gives no bytes and so the empty string.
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
    switch (how) {
#ifndef _WIN32
    case SessionEnd::Sigterm:
        // raise returns only after a handler for the signal has run, but the window closes later,
        // from the event loop, so callers wait for it.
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
        // sendEvent handles the event before it returns and does not take it over, so an event on
        // the stack is enough.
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

// Lets a SessionEnd travel through a QtTest data column. The macro has to stand at global scope,
// which is why the unnamed namespace is closed before it and opened again after it.
Q_DECLARE_METATYPE(SessionEnd)

namespace {

void AddSessionEndRows()
{
    // One row for each way that this platform has: four with signals, a single one on Windows.
    QTest::addColumn<SessionEnd>("how");
#ifndef _WIN32
    QTest::newRow("SIGTERM") << SessionEnd::Sigterm;
    QTest::newRow("SIGINT") << SessionEnd::Sigint;
    QTest::newRow("SIGHUP") << SessionEnd::Sighup;
#endif
    QTest::newRow("the platform's quit") << SessionEnd::Quit;
}

} // namespace

// A typical test writes the files it starts from, runs the program with a function that plays the
// user, and then compares the MIDI record, the files and the boxes. The settings file is two
// bytes: the output's index, with 0xFF for none, and the channel counted from 0. So {0x01, 0x04}
// is the second output on channel 5, and a press there sends a message that starts with 0xB4. The
// default fixture lists Synth A at 0 and Synth B at 1.
class MainWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // QtTest calls init and cleanup around each data row as well, so a row starts with its own
        // empty folder, service and owner.
        fixture = std::make_unique<SessionFixture>();
        // The window's size and state are kept outside the working folder, so without this a row
        // would open its window as the row before left it.
        ForgetWindowSettings();
    }
    // Runs after a failed check too, so the folder goes and the earlier working directory is back
    // before the next row.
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
    void windowFollowsTheFontAndStartsAtItsLeastSize();
    void theSwitchAndItsLabelGrowWithTheWindow();
    void fullScreenShowsTheSwitchAloneUntilLeft_data();
    void fullScreenShowsTheSwitchAloneUntilLeft();
    void stayOnTopKeepsTheWindowOpen();
    void theWindowComesBackAsItWasLeft_data();
    void theWindowComesBackAsItWasLeft();
    void aWindowLeftOnAScreenThatIsGoneOpensOnThisOne();
    void aWindowLargerThanTheScreenComesBackFitted();
    void fullScreenGivenBeforeItsStateKeepsTheEarlierSize();
    void nothingSentHasItsOwnLookAndSaysWhy_data();
    void nothingSentHasItsOwnLookAndSaysWhy();
    void everyLookKeepsItsLabelReadableAndDiffersInGrey_data();
    void everyLookKeepsItsLabelReadableAndDiffersInGrey();
    void aSessionThatEndsClosesAndSavesWithoutExitOk_data();
    void aSessionThatEndsClosesAndSavesWithoutExitOk();
    void aSessionThatEndsClosesOpenDialogsUnused_data();
    void aSessionThatEndsClosesOpenDialogsUnused();
    void aSessionThatEndsDuringTheFirstMessageKeepsTheFiles();
    void aStartBoxWaitsOverTheWindowWhileCommandsAreCarriedOut_data();
    void aStartBoxWaitsOverTheWindowWhileCommandsAreCarriedOut();
    void theSwitchTellsWhatTheOutputIs_data();
    void theSwitchTellsWhatTheOutputIs();
    void theSwitchTellsWhenTheOutputCannotBeReached();
    void theLineUnderTheSwitchFollowsItAndAChannelChosen();
    void aPressThatGoesOutIsMarkedForAMoment();
    void theEndSavesTheIndexTheOutputIsListedAtNow_data();
    void theEndSavesTheIndexTheOutputIsListedAtNow();
    void aCommandQueuedAsTheWindowEndsIsNotCarriedOut_data();
    void aCommandQueuedAsTheWindowEndsIsNotCarriedOut();
    void resyncSendsTheLabelsValueAgainAndChangesNothing();

private:
    void UseDevices(std::vector<std::string> devices)
    {
        // The old fixture has to go before the new one is made: each holds the process's working
        // directory, and make_unique alone would build the second inside the first one's time.
        // Files written before this call go with the old folder, so tests call it first.
        fixture.reset();
        fixture = std::make_unique<SessionFixture>(std::move(devices));
    }

    std::unique_ptr<SessionFixture> fixture;
};

void MainWindowTest::firstStartWritesTheFileAndOpensNothing()
{
    RunProgram(*fixture, [&](MainWindow& window) {
        // Already written by the start, before any press or exit: no output, channel 1.
        QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0xFF, 0x00}));
        QVERIFY(fixture->midi.Calls().empty());
        // The label turns although no output is there to receive anything.
        QTest::mouseClick(Button(window, "switch"), Qt::LeftButton);
        QCOMPARE(Button(window, "switch")->text(), QStringLiteral("POST"));
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    // Not even a Close, as nothing was opened.
    QVERIFY(fixture->midi.Calls().empty());
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0xFF, 0x00}));
    QCOMPARE(fixture->messages.Messages(), std::vector{kExitOk});
}

void MainWindowTest::pressesAlternateAndSendOnTheStoredChannel()
{
    WriteBytes(kSettingsFileName, {0x00, 0x05});
    RunProgram(*fixture, [&](MainWindow& window) {
        QPushButton* button = Button(window, "switch");
        QCOMPARE(button->text(), QStringLiteral("PRE"));
        // An odd number of presses, so the run ends on POST; the file compared below holds no
        // trace of that.
        for (const char* label : {"POST", "PRE", "POST", "PRE", "POST"}) {
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(button->text(), QString::fromLatin1(label));
        }
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    // The low half of the first byte is the stored channel: 0xB0 + 0x05 is 0xB5. The last byte
    // tells the state, 0x7F for POST and 0x00 for PRE.
    const MidiMessage post{0xB5, 0x4A, 0x7F}, pre{0xB5, 0x4A, 0x00};
    // The whole record is compared, so an extra message, or one after the Close, fails as well.
    QCOMPARE(fixture->midi.Calls(), (std::vector<Call>{{Call::Open, 0, {}},
                                                       {Call::Send, 0, post},
                                                       {Call::Send, 0, pre},
                                                       {Call::Send, 0, post},
                                                       {Call::Send, 0, pre},
                                                       {Call::Send, 0, post},
                                                       {Call::Close, 0, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x00, 0x05}));
}

void MainWindowTest::everyExitPathClosesSavesAndSaysExitOk_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("Exit button") << "button";
    QTest::newRow("File > Exit") << "menu";
    QTest::newRow("window manager's close") << "close";
}

void MainWindowTest::everyExitPathClosesSavesAndSaysExitOk()
{
    QFETCH(QString, path);
    WriteBytes(kSettingsFileName, {0x01, 0x03});
    const int result = RunProgram(*fixture, [&](MainWindow& window) {
        // One press first, so that the record shows the exit adding a Close and nothing else.
        QTest::mouseClick(Button(window, "switch"), Qt::LeftButton);
        if (path == "button")
            QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
        else if (path == "menu")
            ClickMenuItem(window, "File", "Exit");
        else
            window.windowHandle()->close();
        QTRY_VERIFY(!window.isVisible());
    });
    // An exit that the user asked for gives 1; the end of the session gives 0.
    QCOMPARE(result, 1);
    QCOMPARE(fixture->midi.Calls(),
             (std::vector<Call>{
                 {Call::Open, 1, {}}, {Call::Send, 1, {0xB3, 0x4A, 0x7F}}, {Call::Close, 1, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x01, 0x03}));
    QCOMPARE(fixture->messages.Messages(), std::vector{kExitOk});
}

void MainWindowTest::enterRightAfterStartExits_data()
{
    AddEnterKeyRows();
}

void MainWindowTest::enterRightAfterStartExits()
{
    QFETCH(EnterKey, enter);
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    const int result = RunProgram(*fixture, [&](MainWindow& window) {
        // The key below goes to whatever has the focus, as from a keyboard; this line makes sure
        // that it is Exit.
        QCOMPARE(QApplication::focusWidget(), Button(window, "exit"));
        PressEnter(QApplication::focusWidget(), enter);
    });
    QCOMPARE(result, 1);
    // No Send: Enter did not reach the switch on its way.
    QCOMPARE(fixture->midi.Calls(), (std::vector<Call>{{Call::Open, 0, {}}, {Call::Close, 0, {}}}));
    QCOMPARE(fixture->messages.Messages(), std::vector{kExitOk});
}

void MainWindowTest::escapeDoesNothingAndTabLeadsToTheSwitch_data()
{
    AddEnterKeyRows();
}

void MainWindowTest::escapeDoesNothingAndTabLeadsToTheSwitch()
{
    QFETCH(EnterKey, enter);
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    RunProgram(*fixture, [&](MainWindow& window) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Time for a close that Escape might have queued to happen; checked at once, the window
        // would still be visible either way.
        QTest::qWait(50);
        QVERIFY(window.isVisible());
        QVERIFY(fixture->messages.Messages().empty());

        // Tab goes from Exit, which has the focus at start, to the switch, and the next Tab goes
        // back to Exit.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Button(window, "switch"));
        PressEnter(QApplication::focusWidget(), enter);
        QCOMPARE(Button(window, "switch")->text(), QStringLiteral("POST"));
        // Escape once more with the switch focused, because the focused control sees a key before
        // the window does.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(window.isVisible());

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Button(window, "exit"));
        PressEnter(QApplication::focusWidget(), enter);
    });
    // The single Send is from Enter on the switch; both Escapes and the Enter on Exit sent
    // nothing.
    QCOMPARE(fixture->midi.Calls(),
             (std::vector<Call>{
                 {Call::Open, 0, {}}, {Call::Send, 0, {0xB0, 0x4A, 0x7F}}, {Call::Close, 0, {}}}));
}

void MainWindowTest::withoutDevicesBothMessagesComeInOrderAndExitStillSaves()
{
    UseDevices({});
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    RunProgram(*fixture, [&](MainWindow& window) {
        // Compares again and again while events are handled, so the boxes may come one after the
        // other; the order in the list still counts.
        QTRY_COMPARE(fixture->messages.Messages(),
                 (std::vector<MessageRecorder::Message>{
                     {"No Midi Out port available", MessageIcon::None},
                     {"Error on opening Midi Out port.", MessageIcon::Warning}}));
        QTest::mouseClick(Button(window, "switch"), Qt::LeftButton);
        QCOMPARE(Button(window, "switch")->text(), QStringLiteral("POST"));
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    // No port is listed, so none reaches the service to be opened.
    QVERIFY(fixture->midi.Calls().empty());
    // With no output listed the stored index 1 is saved as 0, while the channel byte stays as it
    // was.
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x00, 0x02}));
    QCOMPARE(fixture->messages.Messages().back(), kExitOk);
}

void MainWindowTest::windowFollowsTheFontAndStartsAtItsLeastSize()
{
    const QFont original = QApplication::font();
    // Starts at 0 so that the first font passes; from then on each larger font must give a wider
    // window than the one before.
    int previousWidth = 0;
    for (const qreal points : {6.0, 9.0, 14.0, 24.0}) {
        QFont font = original;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        // Built straight over the fixture's parts, with no program run around it, so that four
        // windows can follow each other in one test.
        MainWindow window(PartsOf(*fixture));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The start size is also the least size, while the limits below leave room for more than
        // three times as much: the window can grow but not shrink below its start.
        QCOMPARE(window.minimumSize(), window.size());
        QVERIFY(window.maximumSize().width() > 3 * window.width());
        QVERIFY(window.maximumSize().height() > 3 * window.height());
        // A window of its own, with what a window manager offers: no dialog tied to a parent.
        QVERIFY(!window.isModal() && !window.parentWidget() && window.isWindow());
        // The mask picks the window's type out of the flags and leaves hints such as staying on
        // top aside; a dialog would give Qt::Dialog here.
        QCOMPARE(window.windowFlags() & Qt::WindowType_Mask, Qt::Window);
        QCOMPARE(window.windowHandle()->transientParent(), nullptr);
        QCOMPARE(window.windowTitle(), QStringLiteral("Klund Configurer"));
        QVERIFY2(window.width() > previousWidth, "a larger font gives a larger window");
        previousWidth = window.width();

        const QFontMetrics metrics(font);
        auto* title = window.findChild<QLabel*>(QStringLiteral("title"));
        QPushButton* exit = Button(window, "exit");
        QPushButton* toggle = Button(window, "switch");
        // Strictly wider than the text, so no letter is cut off at any of the four font sizes.
        QVERIFY(title->width() > metrics.horizontalAdvance(title->text()));
        QVERIFY(exit->width() > metrics.horizontalAdvance(exit->text()));
        QVERIFY(exit->height() >= metrics.height());
        QVERIFY(!toggle->geometry().intersects(exit->geometry()));
        QVERIFY(!toggle->geometry().intersects(title->geometry()));
        // Every control lies in the window, under the menu bar.
        const QRect menuBar = window.findChild<QMenuBar*>()->geometry();
        for (const QWidget* control : std::initializer_list<const QWidget*>{title, exit, toggle}) {
            // mapTo gives the place in the window's own coordinates, whichever widget is the
            // control's parent.
            const QRect place(control->mapTo(&window, QPoint(0, 0)), control->size());
            QVERIFY(window.rect().contains(place));
            QVERIFY(place.top() > menuBar.bottom());
        }
        // Each control starts where it always was: at its place in dialog units, under the
        // menu bar, in a client area of 123 x 121 units.
        const DialogUnits units(window.font());
        // bottom() of a QRect is the last row inside it, so the first row under the menu bar is
        // one further: a bar 20 high at the top has its bottom at 19 and the client area starts at
        // 20.
        const int top = menuBar.bottom() + 1;
        // The units follow the font, so the expected pixels are worked out anew for each size; the
        // menu bar's height comes on top.
        QCOMPARE(window.size(), units.Size(123, 121) + QSize(0, top));
        QCOMPARE(title->geometry(), units.Rect(31, 7, 61, 10).translated(0, top));
        QCOMPARE(toggle->geometry(), units.Rect(7, 24, 109, 66).translated(0, top));
        QCOMPARE(exit->geometry(), units.Rect(36, 101, 50, 14).translated(0, top));
        window.done(0);
    }
    // The application's font is shared by all the tests that follow, so it has to go back.
    QApplication::setFont(original);
}

void MainWindowTest::aSessionThatEndsClosesAndSavesWithoutExitOk_data()
{
    AddSessionEndRows();
}

void MainWindowTest::aSessionThatEndsClosesAndSavesWithoutExitOk()
{
    QFETCH(SessionEnd, how);
    WriteBytes(kSettingsFileName, {0x00, 0x03});
    const int result = RunProgram(*fixture, [&](MainWindow& window) {
        // Differs from the stored channel 3, so that the file shows whether the end of the session
        // saved: both the message's 0xB6 and the second byte 0x06 come from here.
        fixture->output.SetChannel(6);
        QTest::mouseClick(Button(window, "switch"), Qt::LeftButton);
        EndTheSession(how);
        QTRY_VERIFY(!window.isVisible());
    });
    // 0 tells the end of the session from an exit by the user, which gives 1.
    QCOMPARE(result, 0);
    QCOMPARE(fixture->midi.Calls(),
             (std::vector<Call>{
                 {Call::Open, 0, {}}, {Call::Send, 0, {0xB6, 0x4A, 0x7F}}, {Call::Close, 0, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x00, 0x06}));
    // The name file holds the index and the name on one line.
    QCOMPARE(NameFile(), std::string("0 Synth A\n"));
    QVERIFY(fixture->messages.Messages().empty());
}

void MainWindowTest::aSessionThatEndsClosesOpenDialogsUnused_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QString>("item");
    QTest::addColumn<SessionEnd>("how");
    // Rows name the menu and the item to open, then how the session ends while that dialog is up.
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

void MainWindowTest::aSessionThatEndsClosesOpenDialogsUnused()
{
    QFETCH(QString, menu);
    QFETCH(QString, item);
    QFETCH(SessionEnd, how);
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    const int result = RunProgram(*fixture, [&](MainWindow& window) {
        // Asks for a QDialog, so that one handler serves both Midi settings and About; the cast
        // below tells which has come.
        OnNextDialog<QDialog>([&](QDialog& dialog) {
            if (auto* settings = qobject_cast<MidiSettingsDialog*>(&dialog)) {
                auto* ports = settings->findChild<QComboBox*>(QStringLiteral("ports"));
                ports->setFocus();
                // Moves the choice from Synth B up to Synth A but does not confirm it, so the
                // files compared below must still name Synth B.
                QTest::keyClick(ports, Qt::Key_Up);
                QCOMPARE(ports->currentText(), QStringLiteral("Synth A"));
            }
            EndTheSession(how);
            // The dialog has to close by itself; nothing here presses OK or Cancel.
            QTRY_VERIFY(!dialog.isVisible());
        });
        ClickMenuItem(window, menu, item);
        QTRY_VERIFY(!window.isVisible());
    });
    QCOMPARE(result, 0);
    // The output open at the start stayed open until the end: the choice left in the dialog caused
    // no close and no second open.
    QCOMPARE(fixture->midi.Calls(), (std::vector<Call>{{Call::Open, 1, {}}, {Call::Close, 1, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x01, 0x02}));
    QCOMPARE(NameFile(), std::string("1 Synth B\n"));
    QVERIFY(fixture->messages.Messages().empty());
}

void MainWindowTest::aSessionThatEndsDuringTheFirstMessageKeepsTheFiles()
{
    UseDevices({});
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    // Real message boxes, so that the signal finds one open; any box after it fails the test.
    QStringList boxes;
    fixture->messages.Boxes().SetOpener([&](const std::string& text, MessageIcon icon,
                                            std::function<void()> shown,
                                            std::function<void()> closed) {
        boxes << QString::fromStdString(text);
        // A zero timer fires once control is back in the event loop, so the session ends with the
        // box already open and not while it is being made. Only the first box sets it; a later one
        // would show up in the list of texts.
        if (boxes.size() == 1)
            QTimer::singleShot(0, qApp, [] { EndTheSession(kFirstEnd); });
        return OpenQtMessageBox(text, icon, std::move(shown), std::move(closed));
    });
    // Runs the program directly, as no user acts here. The cast holds because main makes an
    // Application, which is what qApp points to.
    static_cast<Application*>(qApp)->Run(PartsOf(*fixture));
    QCOMPARE(boxes, QStringList{"No Midi Out port available"});
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(fixture->midi.Calls().empty());
    // Index 1 stays, where an ordinary exit without devices saves 0: an end this early writes
    // nothing, and the name file is not made either.
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x01, 0x02}));
    QVERIFY(!std::filesystem::exists(kOutputNameFileName));
}

void MainWindowTest::aStartBoxWaitsOverTheWindowWhileCommandsAreCarriedOut_data()
{
    QTest::addColumn<bool>("refused");
    // The chosen output is not listed yet: both boxes close once it is listed and opened.
    QTest::newRow("missing") << false;
    // It is listed but refuses to open: its box stays until OK.
    QTest::newRow("refused") << true;
}

void MainWindowTest::aStartBoxWaitsOverTheWindowWhileCommandsAreCarriedOut()
{
    QFETCH(bool, refused);
    // The saved name is Synth C in both rows. It is either listed, and then told to refuse, or not
    // listed at all.
    UseDevices(refused ? std::vector<std::string>{"Synth C"} : std::vector<std::string>{});
    if (refused)
        fixture->midi.FailOpen(0, OpenResult::Failed);
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    // Spells the line "0 Synth C", the form in which the name file keeps an index and a name.
    WriteBytes(kOutputNameFileName, {'0', ' ', 'S', 'y', 'n', 't', 'h', ' ', 'C', '\n'});
    QStringList boxes;
    fixture->messages.Boxes().SetOpener([&](const std::string& text, MessageIcon icon,
                                            std::function<void()> shown,
                                            std::function<void()> closed) {
        boxes << QString::fromStdString(text);
        return OpenQtMessageBox(text, icon, std::move(shown), std::move(closed));
    });
    // Null while no modal widget is up, and also when the one that is up is no message box, as the
    // cast of either gives null.
    const auto boxUp = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
    RunProgram(*fixture, [&](MainWindow& window) {
        QTRY_VERIFY(boxUp());
        QMessageBox* box = boxUp();
        QCOMPARE(box->text(), refused ? QStringLiteral("Error on opening Midi Out port.")
                                      : QStringLiteral("No Midi Out port available"));
        // Window modal and with the window as its parent, the box blocks input to this window
        // alone.
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->parentWidget(), &window);
        QVERIFY(window.isVisible());
        // Its line follows once it is up.
        QTRY_VERIFY(!fixture->problems.Lines().empty());

        // Written by the sender's thread while this one reads it, hence atomic; -1 means that no
        // answer has come yet.
        std::atomic<int> code = -1;
        // Sent from a thread of its own because the window's thread has to keep handling events to
        // carry the command out. Waiting for the answer on this thread would hold up the very work
        // that gives it.
        std::thread sender([&code] {
            std::string said;
            code = SendCommand(SwitchCommand::Toggle, said);
        });
        QTRY_VERIFY(code != -1);
        sender.join();
        QCOMPARE(code.load(), 0);
        QCOMPARE(Button(window, "switch")->text(), QStringLiteral("POST"));
        // The same box as before: the command neither closed it nor put another in its place.
        QCOMPARE(boxUp(), box);

        if (!refused) {
            // The second only once the first is closed.
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            // The first box may still be up for a moment after OK, so a box other than that one is
            // waited for.
            QTRY_VERIFY(boxUp() && boxUp() != box);
            QCOMPARE(boxUp()->text(), QStringLiteral("Error on opening Midi Out port."));
            QCOMPARE(boxUp()->icon(), QMessageBox::Warning);
            QCOMPARE(boxUp()->windowModality(), Qt::WindowModal);
            // Only changes what the service lists at its next count. The program has to look again
            // by itself, open Synth C and take the box down, all within 2 seconds.
            fixture->midi.SetDevices({"Synth C"});
            QTRY_VERIFY_WITH_TIMEOUT(!boxUp(), 2000);
            // The switch's value reaches the output that has come.
            QCOMPARE(fixture->midi.Sent(),
                     (std::vector<MidiMessage>{{0xB0, 0x4A, 0x7F}}));
        } else {
            // Time in which the box could wrongly go by itself; an output that is listed but
            // refuses must leave it up until OK.
            QTest::qWait(600);
            QCOMPARE(boxUp(), box);
            QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
            QTRY_VERIFY(!boxUp());
        }
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    const QStringList expected =
        refused ? QStringList{"Error on opening Midi Out port."}
                : QStringList{"No Midi Out port available", "Error on opening Midi Out port."};
    // The texts in order, so a box shown twice fails as well.
    QCOMPARE(boxes, expected);
}

void MainWindowTest::theSwitchTellsWhatTheOutputIs_data()
{
    QTest::addColumn<Bytes>("settings");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("line");
    // The channel is shown one higher than its byte: 0x04 gives channel 5. With the names left
    // empty the index alone chooses.
    QTest::newRow("open") << Bytes{0x01, 0x04} << ""
                          << "MIDI output: Synth B, reachable now"
                          << "Synth B \u00B7 channel 5";
    QTest::newRow("none chosen") << Bytes{0xFF, 0x00} << "255\n"
                                 << "No MIDI output is open"
                                 << "no MIDI output \u00B7 channel 1";
    // Index 1 is listed as Synth B, but the name file says Synth C. The name wins: nothing is
    // opened in its place, and both texts speak of Synth C. Channel byte 0x0F is the highest,
    // shown as 16.
    QTest::newRow("chosen but missing")
        << Bytes{0x01, 0x0F} << "1 Synth C\n"
        << "No MIDI output is open; Synth C could not be opened" << "Synth C \u00B7 channel 16";
}

void MainWindowTest::theSwitchTellsWhatTheOutputIs()
{
    QFETCH(Bytes, settings);
    QFETCH(QString, names);
    QFETCH(QString, description);
    QFETCH(QString, line);
    WriteBytes(kSettingsFileName, settings);
    // An empty text means no name file at all, which is not the same as an empty file.
    if (!names.isEmpty()) {
        const QByteArray text = names.toUtf8();
        WriteBytes(kOutputNameFileName, Bytes(text.begin(), text.end()));
    }
    RunProgram(*fixture, [&](MainWindow& window) {
        QPushButton* button = Button(window, "switch");
        // The pointer's hint and the text for a screen reader have to say the same.
        QCOMPARE(button->toolTip(), description);
        QCOMPARE(button->accessibleDescription(), description);
        QCOMPARE(window.findChild<QLabel*>(QStringLiteral("destination"))->text(), line);
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
}

void MainWindowTest::theSwitchTellsWhenTheOutputCannotBeReached()
{
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    RunProgram(*fixture, [&](MainWindow& window) {
        QPushButton* button = Button(window, "switch");
        QCOMPARE(button->accessibleDescription(),
                 QStringLiteral("MIDI output: Synth A, reachable now"));
        // Tells the program's listener; the texts change later, from the event loop, so each is
        // waited for.
        fixture->midi.SetReachable(false);
        QTRY_COMPARE_WITH_TIMEOUT(button->accessibleDescription(),
                                  QStringLiteral("MIDI output: Synth A, not reachable now"), 2000);
        QCOMPARE(button->toolTip(), button->accessibleDescription());
        fixture->midi.SetReachable(true);
        QTRY_COMPARE_WITH_TIMEOUT(button->toolTip(),
                                  QStringLiteral("MIDI output: Synth A, reachable now"), 2000);
        // The choice "(None)" made at the output's owner, as Midi settings would make it, without
        // the dialog.
        fixture->ChangeTo(-1);
        QTRY_COMPARE_WITH_TIMEOUT(button->toolTip(), QStringLiteral("No MIDI output is open"),
                                  2000);
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
}

void MainWindowTest::theEndSavesTheIndexTheOutputIsListedAtNow_data()
{
    QTest::addColumn<QString>("end");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("saved");
    // The output starts at index 1 and is listed at 2 by the end. While it can be reached the new
    // place is saved; once it is gone its place is unknown and the stored 1 stays.
    QTest::newRow("Exit") << "exit" << true << 2;
    QTest::newRow("the end of the session") << "session" << true << 2;
    QTest::newRow("Exit, the output gone") << "exit" << false << 1;
}

void MainWindowTest::theEndSavesTheIndexTheOutputIsListedAtNow()
{
    QFETCH(QString, end);
    QFETCH(bool, reachable);
    QFETCH(int, saved);
    WriteBytes(kSettingsFileName, {0x01, 0x02});
    RunProgram(*fixture, [&](MainWindow& window) {
        // It went and came back, and another output is listed before it now.
        fixture->midi.ListNext({"Synth C", "Synth A", "Synth B"}, 2);
        // Unreachable, the service gives no destination even though the new list would hold one.
        fixture->midi.SetReachable(reachable);
        if (end == "exit")
            QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
        else
            EndTheSession(kFirstEnd);
        QTRY_VERIFY(!window.isVisible());
    });
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{static_cast<std::uint8_t>(saved), 0x02}));
    // The name is kept in both cases; only the index in front of it differs.
    QCOMPARE(NameFile(), std::to_string(saved) + " Synth B\n");
}

void MainWindowTest::aCommandQueuedAsTheWindowEndsIsNotCarriedOut_data()
{
    QTest::addColumn<bool>("exit");
    QTest::newRow("Exit") << true;
    QTest::newRow("the session's end") << false;
}

void MainWindowTest::aCommandQueuedAsTheWindowEndsIsNotCarriedOut()
{
    QFETCH(bool, exit);
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    // A command channel of this test's own.
    QTemporaryDir runtime;
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    // Set before the program starts and put back only after the sender has joined, so that both
    // ends of the channel look in the same folder throughout.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());

    // The command reaches the window's thread just as the window begins to end: the window
    // ends first, then the queued command comes to be carried out.
    struct EndFirst : QObject
    {
        // Filled in once the window exists, as the way of ending needs the window.
        std::function<void()> end;
        QString labelAfter;
        // The label is PRE or POST once it has been read, so an empty string means that nothing
        // has been taken yet.
        bool Taken() const { return !labelAfter.isEmpty(); }
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            // A call queued for an object on another thread arrives as a MetaCall event. Other
            // events, and later calls once one was taken, go their usual way.
            if (event->type() != QEvent::MetaCall || Taken())
                return false;
            // The order is the point of the test: the window ends while the command is already out
            // of the queue but not yet carried out.
            end();
            // Hands the event to the window directly, past this filter. Returning true afterwards
            // keeps Qt from delivering it a second time.
            watched->event(event);
            labelAfter = Button(*static_cast<QWidget*>(watched), "switch")->text();
            return true;
        }
    } endFirst;
    // Needs no atomic, unlike the code in the test of the start boxes: it is read only after the
    // sender has joined.
    int code = -1;
    std::thread sender;
    const int result = RunProgram(*fixture, [&](MainWindow& window) {
        endFirst.end = [&] {
            if (exit)
                QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
            else
                window.EndSession();
        };
        // In place before the sender starts, so the command cannot slip through unseen.
        window.installEventFilter(&endFirst);
        sender = std::thread([&code] {
            std::string said;
            code = SendCommand(SwitchCommand::Toggle, said);
        });
        QTRY_VERIFY(endFirst.Taken());
        window.removeEventFilter(&endFirst);
    });
    sender.join();
    qputenv("XDG_RUNTIME_DIR", runtimeBefore);
    QCOMPARE(result, exit ? 1 : 0);
    // Carried out, the toggle would have left POST here.
    QCOMPARE(endFirst.labelAfter, QStringLiteral("PRE"));
    QVERIFY(!fixture->toggle.IsPost());
    // Nothing was sent, and the command got no answer.
    QCOMPARE(fixture->midi.Calls(), (std::vector<Call>{{Call::Open, 0, {}}, {Call::Close, 0, {}}}));
    // 1 is what the sender gets without an answer; a command that was carried out gives 0.
    QCOMPARE(code, 1);
}

namespace {

SwitchButton* Switch(QWidget& window)
{
    // The same control that Button finds, but as a SwitchButton, for the calls that a plain button
    // lacks.
    return window.findChild<SwitchButton*>(QStringLiteral("switch"));
}

// The checkable item \a item of the menu \a menu.
// Whether the switch fills the window but for the line that names its output, which spans
// the window's foot, as in full screen.
bool SwitchAndLineFill(QWidget& window)
{
    const auto* line = window.findChild<QLabel*>(QStringLiteral("destination"));
    const QRect whole = window.rect();
    return line && line->isVisible() && line->height() > 0 &&
           window.findChild<SwitchButton*>()->geometry() ==
               whole.adjusted(0, 0, 0, -line->height()) &&
           line->geometry() ==
               QRect(0, whole.bottom() + 1 - line->height(), whole.width(), line->height());
}

QAction* MenuAction(QWidget& window, const QString& menu, const QString& item)
{
    // Texts are compared whole and the first match is taken; without one the result is null, so a
    // caller that is not sure of the item checks it.
    for (QAction* top : window.findChild<QMenuBar*>()->actions()) {
        if (top->text() != menu)
            continue;
        for (QAction* action : top->menu()->actions()) {
            if (action->text() == item)
                return action;
        }
    }
    return nullptr;
}

// Where a key goes: the focused control, else the window.
QWidget* KeyTarget(QWidget& window)
{
    // Exit has the focus at start and is hidden in full screen, so there may be no focused control
    // to send a key to.
    return QApplication::focusWidget() ? QApplication::focusWidget() : &window;
}

// WCAG 2 relative luminance and contrast ratio, worked out here apart from the program's.
double Luminance(QRgb rgb)
{
    // Turns one channel of sRGB, 0 to 255, into linear light from 0 to 1. The grey 0x35 is 53 /
    // 255 = 0.208 and comes out at about 0.036.
    const auto linear = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) +
           0.0722 * linear(qBlue(rgb));
}

double Contrast(QRgb a, QRgb b)
{
    const double la = Luminance(a), lb = Luminance(b);
    // The lighter colour goes on top whichever way round they are given, so the order does not
    // matter. The ratio runs from 1 for equal colours to 1.05 / 0.05 = 21 for white on black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a widget shows, from its pixels inside an 8-pixel frame: its ground (the colour most
// pixels have), its label (the colour that stands out most from the ground), the contrast of
// the label with the least contrasting of the fills (every other colour of at least a
// twentieth of the pixels: the stripes of a striped ground), the rows that hold text (pixels
// of a contrast of 3 or more with the ground), and the mean grey of the whole widget.
struct Rendering
{
    QRgb ground = 0;
    QRgb label = 0;
    double contrast = 0;
    // Both stay -1 while no row with text has been found.
    int inkTop = -1;
    int inkBottom = -1;
    double meanGrey = 0;
    // The pixel where the focus frame goes, halfway down the left side.
    QRgb focusPixel = 0;

    // Both ends count: text from row 10 to row 19 is 10 high. Without text the height is 0.
    int InkHeight() const { return inkTop < 0 ? 0 : inkBottom - inkTop + 1; }
};

Rendering Render(QWidget* widget)
{
    // One pixel format for every image, so that colours can be compared as plain numbers.
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Leaves out the border and the focus frame, which would otherwise count as label or fill.
    const QRect inside = image.rect().adjusted(8, 8, -8, -8);
    Rendering rendering;
    std::map<QRgb, int> counts;
    double grey = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y) | 0xFF000000u;
            // The mean takes in the whole widget, frame included, while the colours are counted
            // inside only.
            grey += qGray(pixel);
            if (inside.contains(x, y))
                ++counts[pixel];
        }
    }
    rendering.meanGrey = grey / (image.width() * image.height());
    int most = 0;
    for (const auto& [colour, count] : counts) {
        // On a tie the first colour in the map's order stays, so the result does not depend on
        // where the pixels lie.
        if (count > most)
            most = count, rendering.ground = colour;
    }
    double farthest = 0;
    for (const auto& [colour, count] : counts) {
        // Asks for at least 10 pixels, so that a stray shade at a letter's edge is not taken for
        // the label.
        if (count >= 10 && Contrast(colour, rendering.ground) > farthest)
            farthest = Contrast(colour, rendering.ground), rendering.label = colour;
    }
    // The highest ratio there is, so the first fill below can only lower it or leave it.
    rendering.contrast = 21;
    const int area = inside.width() * inside.height();
    for (const auto& [colour, count] : counts) {
        // A twentieth of the pixels in whole numbers: inside an area of 176 x 100 a colour counts
        // as a fill from 880 pixels on. The blended shades at the edges of letters mostly stay
        // below that and must not spoil the contrast.
        if (colour != rendering.label && count * 20 >= area)
            rendering.contrast = std::min(rendering.contrast, Contrast(rendering.label, colour));
    }
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            // One pixel is enough to mark a row. Rows between the first and the last count even
            // when empty, so two lines of text measure from the top of the upper to the bottom of
            // the lower.
            if (Contrast(image.pixel(x, y), rendering.ground) >= 3) {
                if (rendering.inkTop < 0)
                    rendering.inkTop = y;
                rendering.inkBottom = y;
                break;
            }
        }
    }
    // Five pixels in, within the frame that the counts above leave out.
    rendering.focusPixel = image.pixel(5, image.height() / 2) | 0xFF000000u;
    return rendering;
}

QPalette DarkPalette()
{
    // Fixed here, so that the dark rows do not depend on the desktop the tests run on.
    QPalette dark;
    const QColor window(0x35, 0x35, 0x35), base(0x23, 0x23, 0x23);
    dark.setColor(QPalette::Window, window);
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, base);
    dark.setColor(QPalette::AlternateBase, window);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::Button, window);
    dark.setColor(QPalette::ButtonText, Qt::white);
    // The edge shades are worked out from the window's grey: lighter(150) is half as bright again,
    // darker(150) two thirds as bright.
    dark.setColor(QPalette::Light, window.lighter(150));
    dark.setColor(QPalette::Midlight, window.lighter(125));
    dark.setColor(QPalette::Mid, window.darker(120));
    dark.setColor(QPalette::Dark, window.darker(150));
    dark.setColor(QPalette::Shadow, Qt::black);
    dark.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    dark.setColor(QPalette::HighlightedText, Qt::black);
    return dark;
}

// saveGeometry() with the number of the screen it names changed to \a screen.
QByteArray OnScreen(QByteArray geometry, qint32 screen)
{
    // Reads and writes through one position in the array. The array came by value, so the caller's
    // copy stays as it was.
    QDataStream stream(&geometry, QIODevice::ReadWrite);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal;
    // Its screen's number follows a magic number, the version, and the frame's and the normal
    // geometry.
    stream >> magic >> major >> minor >> frame >> normal;
    // Bytes of another form give an empty array, which the caller checks for before storing it.
    if (magic != 0x1D9D0CB)
        return {};
    // The reads have left the position right at the screen's number, so this replaces its four
    // bytes and nothing after them.
    stream << screen;
    return geometry;
}

} // namespace

void MainWindowTest::theSwitchAndItsLabelGrowWithTheWindow()
{
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    RunProgram(*fixture, [&](MainWindow& window) {
        SwitchButton* toggle = Switch(window);
        auto* title = window.findChild<QLabel*>(QStringLiteral("title"));
        QPushButton* exit = Button(window, "exit");
        // Everything is noted before the first resize, as the end of the test compares with it
        // again.
        const QSize start = window.size();
        const QRect switchAtStart = toggle->geometry(), titleAtStart = title->geometry(),
                    exitAtStart = exit->geometry();
        const QFont fontAtStart = toggle->font();
        // The label starts as it always has: bold, twice the window's size.
        QVERIFY(fontAtStart.bold());
        QCOMPARE(fontAtStart.pointSizeF(), window.font().pointSizeF() * 2);

        window.resize(start * 3);
        QTRY_COMPARE(window.size(), start * 3);
        // The menu bar, the title and Exit keep their heights, and what they do not take goes to
        // the switch. So it more than triples when the window triples.
        QTRY_VERIFY(toggle->height() > 3 * switchAtStart.height());
        QVERIFY(toggle->width() > 2 * switchAtStart.width());
        QVERIFY(toggle->font().pointSizeF() > fontAtStart.pointSizeF());
        QVERIFY(toggle->font().bold());
        // Measured for the switch itself, so that its resolution goes into the sizes.
        const QFontMetricsF metrics(toggle->font(), toggle);
        QVERIFY2(metrics.capHeight() >= toggle->height() / 4.0,
                 qPrintable(QStringLiteral("cap height %1 in a switch %2 high")
                                .arg(metrics.capHeight())
                                .arg(toggle->height())));
        // Measured with the longer of the two labels, so PRE fits as well.
        QVERIFY(metrics.horizontalAdvance(QStringLiteral("POST")) < toggle->width());
        // The title and Exit keep their size, centred; the margins around the switch grow.
        QCOMPARE(title->size(), titleAtStart.size());
        QCOMPARE(exit->size(), exitAtStart.size());
        // Each keeps the place across the middle it has at start: in dialog units Exit lies
        // half a unit left of it, which is more than a pixel where the units are large.
        const auto offCentre = [](const QRect& place, const QSize& window) {
            // The middle of a window 200 wide is (200 - 1) / 2 = 99, and a control 100 wide at 50
            // has its centre at 99 too, which gives 0. Taking 1 off matches how QRect counts its
            // last pixel.
            return place.center().x() - (window.width() - 1) / 2;
        };
        const QRect atStart[] = {titleAtStart, exitAtStart, switchAtStart};
        // Walks atStart in step with the list below, so both must name the controls in the same
        // order.
        int i = 0;
        for (const QWidget* control : std::initializer_list<const QWidget*>{title, exit, toggle})
            QVERIFY(std::abs(offCentre(control->geometry(), window.size()) -
                             offCentre(atStart[i++], start)) <= 1);
        QVERIFY(toggle->y() - title->geometry().bottom() >
                switchAtStart.y() - titleAtStart.bottom());
        QVERIFY(exit->y() - toggle->geometry().bottom() >
                exitAtStart.y() - switchAtStart.bottom());
        QVERIFY(toggle->x() > switchAtStart.x());
        QVERIFY(window.rect().contains(exit->geometry()));

        // It never gets smaller than at start, and is as it was once back at that size.
        window.resize(start / 2);
        // Half the start size was asked for, but the minimum holds the window at the start size.
        QTRY_COMPARE(window.size(), start);
        QTRY_COMPARE(toggle->geometry(), switchAtStart);
        QCOMPARE(title->geometry(), titleAtStart);
        QCOMPARE(exit->geometry(), exitAtStart);
        // The label's font has to shrink again with the switch, not just grow.
        QCOMPARE(toggle->font(), fontAtStart);
        QTest::mouseClick(exit, Qt::LeftButton);
    });
    QCOMPARE(fixture->messages.Messages(), std::vector{kExitOk});
}

void MainWindowTest::fullScreenShowsTheSwitchAloneUntilLeft_data()
{
    QTest::addColumn<QString>("enter");
    QTest::addColumn<QString>("leave");
    QTest::newRow("F11, then F11") << "F11"
                                   << "F11";
    QTest::newRow("F11, then Escape") << "F11"
                                      << "Escape";
    QTest::newRow("View > Full screen, then Escape") << "menu"
                                                     << "Escape";
}

void MainWindowTest::fullScreenShowsTheSwitchAloneUntilLeft()
{
    QFETCH(QString, enter);
    QFETCH(QString, leave);
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    const int result = RunProgram(*fixture, [&](MainWindow& window) {
        SwitchButton* toggle = Switch(window);
        auto* bar = window.findChild<QMenuBar*>();
        // What full screen must hide and leaving it must bring back; the line that names the
        // output is not among them, as it stays.
        const std::initializer_list<QWidget*> others{
            bar, window.findChild<QLabel*>(QStringLiteral("title")), Button(window, "exit")};
        const QRect atStart = toggle->geometry();
        const QSize sizeAtStart = window.size();
        // Kept over the whole run, because its check mark has to follow the state however full
        // screen is entered or left.
        QAction* action = MenuAction(window, "View", "Full screen");
        QVERIFY(action && action->isCheckable() && !action->isChecked());
        QCOMPARE(action->shortcut(), QKeySequence(Qt::Key_F11));

        if (enter == "menu")
            ClickMenuItem(window, "View", "Full screen");
        else
            QTest::keyClick(KeyTarget(window), Qt::Key_F11);
        QTRY_VERIFY(window.windowState() & Qt::WindowFullScreen);
        // The state can change before the size does, so the size is waited for on its own.
        QTRY_COMPARE(window.geometry(), window.screen()->geometry());
        QTRY_VERIFY(SwitchAndLineFill(window));
        for (QWidget* other : others)
            QVERIFY(!other->isVisible());
        QVERIFY(action->isChecked());
        // The switch must still work in full screen; this press is the one message compared at the
        // end.
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(toggle->text(), QStringLiteral("POST"));

        // The menu bar is hidden now, and F11, a shortcut of an item in its View menu, has to work
        // all the same.
        QTest::keyClick(KeyTarget(window), leave == "F11" ? Qt::Key_F11 : Qt::Key_Escape);
        QTRY_VERIFY(!(window.windowState() & Qt::WindowFullScreen));
        QTRY_COMPARE(window.size(), sizeAtStart);
        QTRY_COMPARE(toggle->geometry(), atStart);
        for (QWidget* other : others)
            QVERIFY(other->isVisible());
        QVERIFY(!action->isChecked());

        // In the window Escape does nothing, as ever.
        QTest::keyClick(KeyTarget(window), Qt::Key_Escape);
        // Time for a close that the key might have queued, which the check right after would
        // otherwise miss.
        QTest::qWait(50);
        QVERIFY(window.isVisible());
        QVERIFY(!(window.windowState() & Qt::WindowFullScreen));
        QVERIFY(fixture->messages.Messages().empty());
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    QCOMPARE(result, 1);
    QCOMPARE(fixture->midi.Sent(), (std::vector<MidiMessage>{{0xB0, 0x4A, 0x7F}}));
}

void MainWindowTest::stayOnTopKeepsTheWindowOpen()
{
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    const int result = RunProgram(*fixture, [&](MainWindow& window) {
        QAction* action = MenuAction(window, "View", "Stay on top");
        QVERIFY(action && action->isCheckable() && !action->isChecked());
        // The same menu item twice, first on and then off, with one press of the switch after
        // each. Two presses bring the label back to PRE and leave two messages.
        for (const bool on : {true, false}) {
            ClickMenuItem(window, "View", "Stay on top");
            QTRY_COMPARE(bool(window.windowFlags() & Qt::WindowStaysOnTopHint), on);
            // Both the widget and the native window under it have to carry the hint, as the window
            // manager sees only the latter.
            QCOMPARE(bool(window.windowHandle()->flags() & Qt::WindowStaysOnTopHint), on);
            QCOMPARE(action->isChecked(), on);
            // Qt hides a widget when its window flags are set anew, so the window has to be shown
            // again and must not be taken for closed.
            QTest::qWait(50);
            QVERIFY(window.isVisible());
            QTest::mouseClick(Switch(window), Qt::LeftButton);
        }
        QCOMPARE(Switch(window)->text(), QStringLiteral("PRE"));
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    QCOMPARE(result, 1);
    QCOMPARE(fixture->midi.Sent(),
             (std::vector<MidiMessage>{{0xB0, 0x4A, 0x7F}, {0xB0, 0x4A, 0x00}}));
    QCOMPARE(fixture->messages.Messages(), std::vector{kExitOk});
}

void MainWindowTest::theWindowComesBackAsItWasLeft_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("three times as large, or as the screen lets it be") << "larger";
    QTest::newRow("maximised") << "maximised";
    QTest::newRow("full screen") << "full screen";
    QTest::newRow("stay on top") << "stay on top";
    QTest::newRow("dark stage") << "dark stage";
}

void MainWindowTest::theWindowComesBackAsItWasLeft()
{
    QFETCH(QString, change);
    WriteBytes(kSettingsFileName, {0x00, 0x04});
    // Set in the first run and used in the later ones, which is why they live outside the runs.
    QSize startSize, larger;
    // Whether the window shows the change; a run makes it or undoes it.
    const auto changed = [&](MainWindow& window) {
        if (change == "larger")
            return window.size() == larger;
        if (change == "maximised")
            return window.isMaximized();
        if (change == "full screen")
            return window.isFullScreen() && SwitchAndLineFill(window) &&
                   !window.findChild<QMenuBar*>()->isVisible();
        if (change == "dark stage")
            return Switch(window)->DarkStage() &&
                   MenuAction(window, "View", "Dark stage")->isChecked();
        return bool(window.windowFlags() & Qt::WindowStaysOnTopHint) &&
               bool(window.windowHandle()->flags() & Qt::WindowStaysOnTopHint) &&
               MenuAction(window, "View", "Stay on top")->isChecked();
    };
    // Size and maximising are set to what is asked. The other changes are toggles that take no
    // notice of the argument, so the window must be in the opposite state before the call; the
    // check at the end catches a wrong one.
    const auto make = [&](MainWindow& window, bool on) {
        if (change == "larger")
            window.resize(on ? larger : startSize);
        else if (change == "maximised")
            window.setWindowState(on ? Qt::WindowMaximized : Qt::WindowNoState);
        else if (change == "full screen")
            QTest::keyClick(KeyTarget(window), Qt::Key_F11);
        else if (change == "dark stage")
            ClickMenuItem(window, "View", "Dark stage");
        else
            ClickMenuItem(window, "View", "Stay on top");
        QTRY_VERIFY(changed(window) == on);
    };
    const auto closeWindow = [](MainWindow& window) {
        window.windowHandle()->close();
        QTRY_VERIFY(!window.isVisible());
    };

    // The first run makes the change, the second must open with it and undoes it, and the third
    // must open without it. So both the setting and its removal have to be kept.
    RunProgram(*fixture, [&](MainWindow& window) {
        startSize = window.size();
        // A window larger than the screen comes back fitted to it: this one fits, frame and all.
        const QSize frame = window.frameGeometry().size() - window.size();
        // boundedTo takes the lesser width and the lesser height: 900 x 900 on a free area of 800
        // x 850 becomes 800 x 850.
        larger = (startSize * 3).boundedTo(window.screen()->availableSize() - frame);
        // On a screen too small to let the window grow, the row would pass without showing
        // anything.
        QVERIFY(larger.width() > startSize.width() && larger.height() > startSize.height());
        make(window, true);
        closeWindow(window);
    });
    RunProgram(*fixture, [&](MainWindow& window) {
        QTRY_VERIFY(changed(window));
        QVERIFY(window.isVisible());
        make(window, false);
        closeWindow(window);
    });
    RunProgram(*fixture, [&](MainWindow& window) {
        QVERIFY(!changed(window));
        // The offscreen platform gives a window that it first showed maximised or full screen
        // no size of its own to go back to; a window manager keeps it.
        if (change == "larger" || change == "stay on top" || change == "dark stage")
            QCOMPARE(window.size(), startSize);
        QVERIFY(!window.isFullScreen() && !window.isMaximized());
        QVERIFY(!(window.windowFlags() & Qt::WindowStaysOnTopHint));
        closeWindow(window);
    });
    // Trelvo.ini keeps its two bytes, and nothing of the window's joins it in the working folder.
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x00, 0x04}));
    QStringList files;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        files << QString::fromStdString(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    files.sort();
    QCOMPARE(files, (QStringList{"Trelvo.ini", "Trelvo.output"}));
}

void MainWindowTest::fullScreenGivenBeforeItsStateKeepsTheEarlierSize()
{
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    // Noted in the first run and compared with the saved geometry after it.
    QRect earlier;
    RunProgram(*fixture, [&](MainWindow& window) {
        // Low enough that a title bar above it would be on the screen.
        window.setGeometry(QRect(QPoint(100, 100), window.size() * 2));
        // The minimum is the start size, so this is the doubled size asked for above.
        QTRY_COMPARE(window.geometry(), QRect(QPoint(100, 100), window.minimumSize() * 2));
        earlier = window.geometry();
        // As xfwm4 does it: the whole screen's size where the window is, then the screen's
        // corner, then the state.
        window.resize(window.screen()->size());
        QTRY_COMPARE(window.size(), window.screen()->size());
        window.setGeometry(window.screen()->geometry());
        QTRY_COMPARE(window.geometry(), window.screen()->geometry());
        window.setWindowState(Qt::WindowFullScreen);
        QTRY_VERIFY(window.isFullScreen());
        window.windowHandle()->close();
        QTRY_VERIFY(!window.isVisible());
    });
    // Kept as what leaving full screen comes back to: the normal geometry that follows the
    // magic number, the version and the frame's geometry.
    QByteArray saved = WindowSettings().Geometry();
    QDataStream stream(&saved, QIODevice::ReadOnly);
    quint32 magic = 0;
    quint16 major = 0, minor = 0;
    QRect frame, normal;
    stream >> magic >> major >> minor >> frame >> normal;
    // The second of the two rectangles is the one to go back to. Had the window's sizing to the
    // whole screen been taken for the user's, it would hold the screen's size.
    QCOMPARE(normal, earlier);
    // The state itself has to be kept too, next to the size that leaving it goes back to.
    RunProgram(*fixture, [&](MainWindow& window) {
        QTRY_VERIFY(window.isFullScreen());
        window.windowHandle()->close();
        QTRY_VERIFY(!window.isVisible());
    });
}

void MainWindowTest::aWindowLeftOnAScreenThatIsGoneOpensOnThisOne()
{
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    RunProgram(*fixture, [&](MainWindow& window) {
        window.move(3000, 2000);
        // The place is reached before Exit is pressed, as the exit saves where the window is then.
        QTRY_COMPARE(window.pos(), QPoint(3000, 2000));
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    {
        // Left at the far corner of a third screen, which this machine lacks.
        QSettings settings(QStringLiteral("Trelvo"), QStringLiteral("Trelvo"));
        // Screens are numbered from 0, so 2 is the third.
        const QByteArray elsewhere =
            OnScreen(settings.value(QStringLiteral("window/geometry")).toByteArray(), 2);
        // Empty when nothing was saved or its form is unknown; the next run would then open at its
        // default place and prove nothing.
        QVERIFY(!elsewhere.isEmpty());
        settings.setValue(QStringLiteral("window/geometry"), elsewhere);
    }
    RunProgram(*fixture, [&](MainWindow& window) {
        QCOMPARE(window.screen(), QGuiApplication::primaryScreen());
        // The free area leaves out panels and the like, so the window must not lie under one.
        QVERIFY2(window.screen()->availableGeometry().contains(window.geometry()),
                 qPrintable(QStringLiteral("the window opened at %1, %2")
                                .arg(window.x())
                                .arg(window.y())));
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
}

void MainWindowTest::aWindowLargerThanTheScreenComesBackFitted()
{
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    QSize startSize;
    // Left larger than the screen in both directions, as from a larger screen that is gone.
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    // Well past the free area in both directions, so each has to be fitted by itself.
    const QSize large = free.size() + QSize(911, 1311);
    RunProgram(*fixture, [&](MainWindow& window) {
        startSize = window.size();
        window.setGeometry(QRect(free.topLeft() + QPoint(40, 30), large));
        // The platform must really have let the window grow this large; otherwise the next run
        // would have nothing to fit.
        QTRY_COMPARE(window.size(), large);
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    RunProgram(*fixture, [&](MainWindow& window) {
        // With the frame counted in, so that the title bar can be reached too.
        QVERIFY2(free.contains(window.frameGeometry()),
                 qPrintable(QStringLiteral("the window opened at %1, %2, %3 x %4 on %5 x %6")
                                .arg(window.x())
                                .arg(window.y())
                                .arg(window.frameGeometry().width())
                                .arg(window.frameGeometry().height())
                                .arg(free.width())
                                .arg(free.height())));
        // As large as the screen lets it be, not back at its start.
        QCOMPARE(window.frameGeometry().size(), free.size());
        QVERIFY(window.width() > startSize.width() && window.height() > startSize.height());
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
}

void MainWindowTest::nothingSentHasItsOwnLookAndSaysWhy_data()
{
    // Each row gives the two files to start from, a step that cuts the output off, and the words
    // the switch must show under its label.
    QTest::addColumn<Bytes>("settings");
    QTest::addColumn<QString>("names");
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("reason");
    // No bytes means that no settings file is written, as before a first start.
    QTest::newRow("never chosen") << Bytes{} << ""
                                  << ""
                                  << "no MIDI output";
    QTest::newRow("(None) chosen") << Bytes{0xFF, 0x00} << "255\n"
                                   << ""
                                   << "no MIDI output";
    QTest::newRow("open failed") << Bytes{0x00, 0x00} << ""
                                 << "fail"
                                 << "no MIDI output";
    QTest::newRow("closed") << Bytes{0x00, 0x00} << ""
                            << "close"
                            << "no MIDI output";
    // An output that was open and went is "gone"; one that was chosen by name and is not listed is
    // "missing". The rows before share one reason, as no output is open there.
    QTest::newRow("output gone") << Bytes{0x00, 0x00} << ""
                                 << "gone"
                                 << "output gone";
    QTest::newRow("output missing") << Bytes{0x01, 0x00} << "1 Synth C\n"
                                    << ""
                                    << "output missing";
}

void MainWindowTest::nothingSentHasItsOwnLookAndSaysWhy()
{
    QFETCH(Bytes, settings);
    QFETCH(QString, names);
    QFETCH(QString, step);
    QFETCH(QString, reason);
    if (!settings.empty())
        WriteBytes(kSettingsFileName, settings);
    if (!names.isEmpty()) {
        const QByteArray text = names.toUtf8();
        WriteBytes(kOutputNameFileName, Bytes(text.begin(), text.end()));
    }
    if (step == "fail")
        fixture->midi.FailOpen(0, OpenResult::Failed);
    RunProgram(*fixture, [&](MainWindow& window) {
        SwitchButton* toggle = Switch(window);
        if (step == "gone" || step == "close") {
            // These two steps cut off an output that is open, so the state's own look has to be
            // there first.
            QCOMPARE(toggle->property("look").toString(), QStringLiteral("PRE"));
            if (step == "gone")
                fixture->midi.SetReachable(false);
            else
                fixture->output.Close();
        }
        QTRY_COMPARE(toggle->property("look").toString(), QStringLiteral("idle"));
        // The property holds the words alone; whether they are drawn is measured from the pixels
        // further down.
        QCOMPARE(toggle->property("reason").toString(), reason);
        // A screen reader still hears the state, and the description of the output.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(toggle);
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("PRE"));
        QVERIFY(!toggle->toolTip().isEmpty());
        QCOMPARE(accessible->text(QAccessible::Description), toggle->toolTip());

        // The reason shows as a second line under the word.
        const qreal cap = QFontMetricsF(toggle->font(), toggle).capHeight();
        // Taken while the reason still shows, to be compared with the look after the output is
        // back.
        const Rendering idle = Render(toggle);

        // The state's look is back as soon as presses reach an output.
        if (step == "gone")
            fixture->midi.SetReachable(true);
        else
            fixture->ChangeTo(1);
        // A gone output returns; the other rows change to Synth B at index 1, which opens even
        // where index 0 was told to fail.
        QTRY_COMPARE(toggle->property("look").toString(), QStringLiteral("PRE"));
        QVERIFY(toggle->property("reason").toString().isEmpty());
        const Rendering back = Render(toggle);
        // The word alone is about as high as one capital letter, so anything above 1.2 times that
        // would mean that a second line is left.
        QVERIFY(back.InkHeight() > 0 && back.InkHeight() < 1.2 * cap);
        // The reason adds rows of text under the word, whatever the font's size.
        QVERIFY2(idle.InkHeight() > 1.25 * back.InkHeight(),
                 qPrintable(QStringLiteral("%1 rows of text against %2 without the reason")
                                .arg(idle.InkHeight())
                                .arg(back.InkHeight())));
        // Of the 256 greys at least 20 must lie between the two looks, so that they differ without
        // colour.
        QVERIFY(std::abs(back.meanGrey - idle.meanGrey) >= 20);
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
}

void MainWindowTest::everyLookKeepsItsLabelReadableAndDiffersInGrey_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("darkStage");
    // Each palette comes with the dark stage off and on, as either could spoil the contrast of the
    // other.
    QTest::newRow("light") << QApplication::style()->standardPalette() << false;
    QTest::newRow("dark") << DarkPalette() << false;
    QTest::newRow("dark stage, light palette") << QApplication::style()->standardPalette()
                                               << true;
    QTest::newRow("dark stage, dark palette") << DarkPalette() << true;
}

void MainWindowTest::everyLookKeepsItsLabelReadableAndDiffersInGrey()
{
    QFETCH(QPalette, palette);
    QFETCH(bool, darkStage);
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    RunProgram(*fixture, [&](MainWindow& window) {
        // Set on the window and not on the switch, which takes it over as a child.
        window.setPalette(palette);
        SwitchButton* toggle = Switch(window);
        if (darkStage)
            MenuAction(window, "View", "Dark stage")->trigger();
        QCOMPARE(toggle->DarkStage(), darkStage);
        // The keyboard takes the switch, so that its focus frame shows too.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // One Tab from Exit, which has the focus at start.
        QCOMPARE(QApplication::focusWidget(), toggle);

        // Filled in the order PRE, POST, nothing sent; the checks right below rely on PRE being
        // the first.
        std::vector<std::pair<QString, Rendering>> looks;
        looks.emplace_back(QStringLiteral("PRE"), Render(toggle));
        if (darkStage) {
            // PRE is near black whatever the palette: it does not light a dark stage.
            QVERIFY2(Luminance(looks[0].second.ground) < 0.02,
                     qPrintable(QColor(looks[0].second.ground).name()));
        } else {
            // PRE is the palette's own button.
            QCOMPARE(QColor(looks[0].second.ground), palette.color(QPalette::Button));
            QCOMPARE(QColor(looks[0].second.label), palette.color(QPalette::ButtonText));
        }
        // Pressed by the keyboard, so the focus, and with it the frame, stays on the switch for
        // the next picture.
        QTest::keyClick(toggle, Qt::Key_Space);
        QCOMPARE(toggle->text(), QStringLiteral("POST"));
        looks.emplace_back(QStringLiteral("POST"), Render(toggle));
        fixture->midi.SetReachable(false);
        // The state is still POST here; only its look gives way to the idle one.
        QTRY_COMPARE(toggle->property("look").toString(), QStringLiteral("idle"));
        looks.emplace_back(QStringLiteral("nothing sent"), Render(toggle));

        for (const auto& [look, rendering] : looks) {
            qInfo("%s: label %s on %s, contrast %.2f, mean grey %.1f", qPrintable(look),
                  qPrintable(QColor(rendering.label).name()),
                  qPrintable(QColor(rendering.ground).name()), rendering.contrast,
                  rendering.meanGrey);
            // 4.5 is WCAG's least contrast for ordinary text, and the 3 asked of the focus frame
            // below is its least for parts that are not text.
            QVERIFY2(rendering.contrast >= 4.5, qPrintable(look));
            QVERIFY2(Contrast(rendering.focusPixel, rendering.ground) >= 3,
                     qPrintable(look + ": no focus frame"));
        }
        // In greyscale each look lies apart from the others; the dark stage's, meant to be
        // told apart from across a stage, further still.
        const double apart = darkStage ? 40 : 20;
        // Starting b after a takes each pair once: three looks give PRE with POST, PRE with
        // nothing sent, and POST with nothing sent.
        for (std::size_t a = 0; a < looks.size(); ++a) {
            for (std::size_t b = a + 1; b < looks.size(); ++b) {
                QVERIFY2(std::abs(looks[a].second.meanGrey - looks[b].second.meanGrey) >= apart,
                         qPrintable(looks[a].first + " and " + looks[b].first));
            }
        }
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
}

void MainWindowTest::theLineUnderTheSwitchFollowsItAndAChannelChosen()
{
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    RunProgram(*fixture, [&](MainWindow& window) {
        SwitchButton* toggle = Switch(window);
        auto* line = window.findChild<QLabel*>(QStringLiteral("destination"));
        QPushButton* exit = Button(window, "exit");
        QCOMPARE(line->text(), QStringLiteral("Synth A \u00B7 channel 1"));
        // Right under the switch, as wide, above Exit, with room for its text; the switch and
        // Exit where they always were.
        const auto under = [&] {
            // The row right after the switch gives a difference of 1, so a limit of 3 allows at
            // most two empty rows between them.
            const QRect place = line->geometry(), above = toggle->geometry();
            return line->isVisible() && place.left() == above.left() &&
                   place.width() == above.width() && place.top() > above.bottom() &&
                   place.top() - above.bottom() <= 3 && place.bottom() < exit->y() &&
                   place.height() >= line->fontMetrics().height();
        };
        QVERIFY(under());
        // The line has to follow the switch when it grows, not stay where it was at start.
        window.resize(window.size() * 2);
        QTRY_COMPARE(window.size(), window.minimumSize() * 2);
        QVERIFY(under());
        QTest::keyClick(KeyTarget(window), Qt::Key_F11);
        QTRY_VERIFY(window.isFullScreen() && SwitchAndLineFill(window));
        // Back in the window before the dialog is opened, since its menu is hidden in full screen.
        QTest::keyClick(KeyTarget(window), Qt::Key_F11);
        QTRY_VERIFY(!window.isFullScreen());

        OnNextDialog<MidiSettingsDialog>([](MidiSettingsDialog& dialog) {
            auto* channels = dialog.findChild<QComboBox*>(QStringLiteral("channels"));
            channels->setFocus();
            // Two steps down from channel 1, so that the line must read channel 3; the change
            // counts only once OK is pressed.
            QTest::keyClick(channels, Qt::Key_Down);
            QTest::keyClick(channels, Qt::Key_Down);
            QTest::mouseClick(Button(dialog, "ok"), Qt::LeftButton);
        });
        ClickMenuItem(window, "Configure", "Midi settings");
        QTRY_COMPARE(line->text(), QStringLiteral("Synth A \u00B7 channel 3"));
        QTest::mouseClick(exit, Qt::LeftButton);
    });
}

void MainWindowTest::aPressThatGoesOutIsMarkedForAMoment()
{
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    RunProgram(*fixture, [&](MainWindow& window) {
        SwitchButton* toggle = Switch(window);
        QVERIFY(!toggle->SentMark());
        const Rendering pre = Render(toggle);
        QTest::mouseClick(toggle, Qt::LeftButton);
        // Checked without waiting: the mark is there as soon as the click has been handled.
        QVERIFY(toggle->SentMark());
        // Taken first, because the mark lasts only a moment and working out a rendering takes
        // time.
        const QImage marked = toggle->grab().toImage();
        const Rendering post = Render(toggle);
        QTRY_VERIFY(!toggle->SentMark());
        const QImage unmarked = toggle->grab().toImage();
        // The look is the state's, mark or no mark: the mark is a spot in the corner.
        QCOMPARE(post.ground, Render(toggle).ground);
        QCOMPARE(post.label, Render(toggle).label);
        QVERIFY(post.ground != pre.ground);
        int changed = 0;
        // Starts empty and grows to the smallest rectangle around all the pixels that differ.
        QRect where;
        for (int y = 0; y < marked.height(); ++y) {
            for (int x = 0; x < marked.width(); ++x) {
                if (marked.pixel(x, y) != unmarked.pixel(x, y)) {
                    ++changed;
                    where |= QRect(x, y, 1, 1);
                }
            }
        }
        // More than a few stray pixels, so that the mark can be seen.
        QVERIFY2(changed > 20, qPrintable(QString::number(changed)));
        // Its left edge lies in the last quarter of the width and its bottom in the upper third:
        // the top right corner, clear of the label.
        QVERIFY(where.left() > marked.width() * 3 / 4 && where.bottom() < marked.height() / 3);

        // A press while the mark shows holds it for the whole moment (400 ms) from that press,
        // past the first press's moment.
        QTest::mouseClick(toggle, Qt::LeftButton);
        // With presses at 0 and 300 ms, the look at 500 ms comes after the first one's moment has
        // ended at 400 and before the second one's ends at 700.
        QTest::qWait(300);
        // Started before the click, so it shows at least the time since the press; 390 leaves 10
        // ms to spare.
        QElapsedTimer sinceSecond;
        sinceSecond.start();
        QTest::mouseClick(toggle, Qt::LeftButton);
        QTest::qWait(200);
        // Only where this thread was not held up past the second press's moment.
        if (sinceSecond.elapsed() < 390)
            QVERIFY(toggle->SentMark());
        QTRY_VERIFY(!toggle->SentMark());
        // Three presses so far, so the label is POST again as in the earlier picture and the two
        // can be compared pixel by pixel.
        QCOMPARE(toggle->grab().toImage(), unmarked);

        // Nothing goes out while the output cannot be reached: no mark.
        fixture->midi.SetReachable(false);
        QTRY_COMPARE(toggle->property("look").toString(), QStringLiteral("idle"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        // The press still turns the state; it is only the sending, and with it the mark, that does
        // not happen.
        QCOMPARE(toggle->text(), QStringLiteral("PRE"));
        QVERIFY(!toggle->SentMark());
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
}

void MainWindowTest::resyncSendsTheLabelsValueAgainAndChangesNothing()
{
    WriteBytes(kSettingsFileName, {0x00, 0x02});
    RunProgram(*fixture, [&](MainWindow& window) {
        // Sends one resync as another program would and checks that the label stays at the given
        // text.
        const auto resync = [&](const QString& shown) {
            // On a thread of its own, as this one has to carry the command out.
            auto sent = std::async(std::launch::async, [] {
                std::string said;
                return SendCommand(SwitchCommand::Resync, said);
            });
            // Asks without waiting whether the answer has come, while the macro handles events in
            // between; get() alone would block the window's thread.
            QTRY_VERIFY(sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready);
            QCOMPARE(sent.get(), 0);
            QCOMPARE(Button(window, "switch")->text(), shown);
        };
        // Before any press too: the output and the feedback get what the label shows.
        resync(QStringLiteral("PRE"));
        QTest::mouseClick(Button(window, "switch"), Qt::LeftButton);
        resync(QStringLiteral("POST"));
        // Once for each resync; the press in between does not ask for it.
        QCOMPARE(fixture->midi.FeedbackResends(), 2);
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    // The stored channel byte 0x02 makes the first byte 0xB2.
    const MidiMessage post{0xB2, 0x4A, 0x7F}, pre{0xB2, 0x4A, 0x00};
    // PRE from the first resync, POST from the press and POST again from the second: a resync
    // repeats the value and does not turn it.
    QCOMPARE(fixture->midi.Sent(), (std::vector<MidiMessage>{pre, post, post}));
}

int main(int argc, char* argv[])
{
    UseScratchUserSettings();
    // Lives through all the tests, which reach it as qApp; one of them casts qApp back to this
    // type to run the program itself.
    Application app(argc, argv);
    MainWindowTest test;
    // QtTest's crash handler would take SIGTERM, SIGINT and SIGHUP from the program.
    QStringList arguments = QCoreApplication::arguments();
    arguments << QStringLiteral("-nocrashhandler");
    return QTest::qExec(&test, arguments);
}

#include "MainWindowTest.moc"
