// The About box, opened from the main window's menu: its texts and icon, and that closing it
// by any way changes nothing.
#include "app/AboutBox.h"
#include "ProgramDriver.h"
#include "SessionFixture.h"
#include "app/Application.h"
#include "settings/SettingsFile.h"

#include <QLabel>
#include <QtTest>

using Bytes = std::vector<std::uint8_t>;
using Call = MemoryMidiBackend::Call;

// One test looks at a box shown by itself; the other opens it from the menu of a running program
// and then compares the MIDI record, the settings file and the message boxes with those of a run
// without it.
class AboutBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void showsNameVersionCreditsAndIcon();
    void closesByOkEnterOrEscapeAndChangesNothing_data();
    void closesByOkEnterOrEscapeAndChangesNothing();
};

namespace {

QString Text(QWidget& box, const char* name)
{
    // A label that is missing gives a null string, so the comparison fails with a message instead
    // of a crash.
    auto* label = box.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QString();
}

} // namespace

void AboutBoxTest::showsNameVersionCreditsAndIcon()
{
    AboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.windowTitle(), QStringLiteral("About Trelvo"));
    QCOMPARE(Text(box, "name"), QStringLiteral("Klund configurer  v 1.0"));
    // The comparison above has returned already if the label is missing, so the pointer holds
    // here.
    QCOMPARE(box.findChild<QLabel*>("name")->textFormat(), Qt::PlainText);
    QVERIFY(Text(box, "credit").contains("Freeware"));
    QVERIFY(!Text(box, "dedication").isEmpty());
    QCOMPARE(box.findChild<QLabel*>("icon")->pixmap().size(), QSize(32, 32));
    QVERIFY(Button(box, "ok")->isDefault());
    // Measures each text in the box's font, so a text that its label would cut off fails under
    // that label's name.
    const QFontMetrics metrics(box.font());
    for (const char* name : {"name", "credit", "dedication"}) {
        auto* label = box.findChild<QLabel*>(name);
        QVERIFY2(metrics.horizontalAdvance(label->text()) <= label->width(), name);
    }
    box.accept();
}

void AboutBoxTest::closesByOkEnterOrEscapeAndChangesNothing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("OK clicked") << "click";
    QTest::newRow("Enter") << "enter";
    QTest::newRow("keypad Enter") << "keypad";
    QTest::newRow("Escape") << "escape";
}

void AboutBoxTest::closesByOkEnterOrEscapeAndChangesNothing()
{
    QFETCH(QString, how);
    SessionFixture fixture;
    // The second output, Synth B, on channel 5: the channel byte counts from 0.
    WriteBytes(kSettingsFileName, {0x01, 0x04});
    RunProgram(fixture, [&](MainWindow& window) {
        // Given before the menu click, so that it is in place when the box comes up.
        OnNextDialog<AboutBox>([&](AboutBox& box) {
            if (how == "click")
                QTest::mouseClick(Button(box, "ok"), Qt::LeftButton);
            else if (how == "escape")
                QTest::keyClick(&box, Qt::Key_Escape);
            else
                PressEnter(&box, how == "keypad" ? EnterKey::Keypad : EnterKey::Return);
            // Waits inside the handler, so a way of closing that does nothing fails its own row.
            QTRY_VERIFY(!box.isVisible());
        });
        ClickMenuItem(window, "?....", "About");
        QVERIFY(window.isVisible());
        QCOMPARE(Button(window, "switch")->text(), QStringLiteral("PRE"));
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    // The open at the start and the close at the end, with no Send between them: no click or key
    // meant for the box reached the switch.
    QCOMPARE(fixture.midi.Calls(), (std::vector<Call>{{Call::Open, 1, {}}, {Call::Close, 1, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x01, 0x04}));
    QCOMPARE(fixture.messages.Texts(), std::vector<std::string>{"Exit OK"});
}

int main(int argc, char* argv[])
{
    UseScratchUserSettings();
    Application app(argc, argv);
    AboutBoxTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "AboutBoxTest.moc"
