// The main window under the offscreen platform with the in-memory MIDI service: real mouse
// and key events on its controls, the exit paths, and what reaches the service and the file.
#include "app/SwitchDlg.h"
#include "ProgramDriver.h"
#include "SessionFixture.h"
#include "app/SwitchApp.h"
#include "settings/SettingsFile.h"

#include <QLabel>
#include <QPushButton>
#include <QWindow>
#include <QtTest>

#include <memory>

using Bytes = std::vector<std::uint8_t>;
using Call = MemoryMidiBackend::Call;

namespace {

const MessageRecorder::Message kExitOk{"Exit OK", MessageIcon::None};

} // namespace

class SwitchDlgTest : public QObject
{
    Q_OBJECT

private slots:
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

private:
    void UseDevices(std::vector<std::string> devices)
    {
        fixture.reset();
        fixture = std::make_unique<SessionFixture>(std::move(devices));
    }

    std::unique_ptr<SessionFixture> fixture;
};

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

void SwitchDlgTest::pressesAlternateAndSendOnTheStoredChannel()
{
    WriteBytes(kSettingsFileName, {0x00, 0x05});
    RunProgram([&](CSwitchDlg& window) {
        QPushButton* button = Button(window, "switch");
        QCOMPARE(button->text(), QStringLiteral("PRE"));
        for (const char* label : {"POST", "PRE", "POST", "PRE", "POST"}) {
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(button->text(), QString::fromLatin1(label));
        }
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    const MidiMessage post{0xB5, 0x4A, 0x7F}, pre{0xB5, 0x4A, 0x00};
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

void SwitchDlgTest::escapeDoesNothingAndTabLeadsToTheSwitch()
{
    QFETCH(EnterKey, enter);
    WriteBytes(kSettingsFileName, {0x00, 0x00});
    RunProgram([&](CSwitchDlg& window) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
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
    QCOMPARE(fixture->midi.Calls(), (std::vector<Call>{{Call::Open, 0, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x00, 0x02}));
    QCOMPARE(fixture->messages.Messages().back(), kExitOk);
}

void SwitchDlgTest::windowFollowsTheFontAndKeepsItsSize()
{
    const QFont original = QApplication::font();
    int previousWidth = 0;
    for (const qreal points : {6.0, 9.0, 14.0, 24.0}) {
        QFont font = original;
        font.setPointSizeF(points);
        QApplication::setFont(font);
        CSwitchDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.minimumSize(), window.maximumSize());
        QVERIFY(
            !(window.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint)));
        QVERIFY2(window.width() > previousWidth, "a larger font gives a larger window");
        previousWidth = window.width();

        const QFontMetrics metrics(font);
        auto* title = window.findChild<QLabel*>(QStringLiteral("title"));
        QPushButton* exit = Button(window, "exit");
        QPushButton* toggle = Button(window, "switch");
        QVERIFY(title->width() > metrics.horizontalAdvance(title->text()));
        QVERIFY(exit->width() > metrics.horizontalAdvance(exit->text()));
        QVERIFY(exit->height() >= metrics.height());
        QVERIFY(!toggle->geometry().intersects(exit->geometry()));
        QVERIFY(!toggle->geometry().intersects(title->geometry()));
        QVERIFY(toggle->parentWidget()->rect().contains(toggle->geometry()));
        QVERIFY(exit->parentWidget()->rect().contains(exit->geometry()));
        window.done(0);
    }
    QApplication::setFont(original);
}

int main(int argc, char* argv[])
{
    CSwitchApp app(argc, argv);
    SwitchDlgTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SwitchDlgTest.moc"
