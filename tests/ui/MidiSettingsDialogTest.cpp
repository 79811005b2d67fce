// The "Midi settings" dialog, opened from the main window's menu with the in-memory MIDI
// service: what it shows, and what its choices do to the output, the channel, the message and
// the files.
#include "app/MidiSettingsDialog.h"
#include "ProgramDriver.h"
#include "SessionFixture.h"
#include "app/Application.h"
#include "app/WindowSettings.h"
#include "settings/OutputNameFile.h"
#include "settings/SettingsFile.h"
#include "widgets/DialogUnits.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QtTest>

#include <memory>
#include <optional>

using Bytes = std::vector<std::uint8_t>;
using Call = MemoryMidiBackend::Call;

namespace {

// Finds a list by its object name, not its label. An unknown name gives null, and the callers use
// the result unchecked, so the names here must match those the dialog sets.
QComboBox* List(QWidget& dialog, const char* name)
{
    return dialog.findChild<QComboBox*>(QString::fromLatin1(name));
}

// The sixteen entries as the user reads them, counted from 1. The settings file and the output
// count channels from 0, so byte 0x03 shows as "4" and 0x0F as "16".
QStringList Channels()
{
    QStringList channels;
    for (int number = 1; number <= 16; ++number)
        channels << QString::number(number);
    return channels;
}

// Types into the list's line edit as a user would, instead of setting an index, so the dialog has
// to match the text to an entry itself. With the old text selected, the first key replaces it.
void Type(QComboBox* list, const QString& text)
{
    list->setFocus();
    list->lineEdit()->selectAll();
    QTest::keyClicks(list->lineEdit(), text);
}

void ClickOk(QWidget& dialog)
{
    QTest::mouseClick(Button(dialog, "ok"), Qt::LeftButton);
}

QSpinBox* Number(QWidget& dialog, const char* name)
{
    return dialog.findChild<QSpinBox*>(QString::fromLatin1(name));
}

// Reaches the box of \a mnemonic's label with Alt and the key, as a user does, and types \a text
// over what it holds.
void TypeAt(QWidget& dialog, Qt::Key mnemonic, const char* name, const QString& text)
{
    QTest::keyClick(&dialog, mnemonic, Qt::AltModifier);
    QSpinBox* box = Number(dialog, name);
    // The focus proves that the label's mnemonic leads to this box. Without the check, the text
    // below would still go straight to the box and a broken mnemonic would pass unnoticed.
    QVERIFY2(box->hasFocus(), name);
    box->selectAll();
    QTest::keyClicks(box, text);
}

// Reads the row as text and not as numbers, because a value box may also hold "none". The order is
// controller, PRE, POST, as in the expected lists.
QStringList RowTexts(QWidget& dialog)
{
    return {Number(dialog, "controller")->text(), Number(dialog, "preValue")->text(),
            Number(dialog, "postValue")->text()};
}

} // namespace

// Qt Test runs the private slots in order, calling init and cleanup around each test and around
// each row of a test with a matching _data slot. Most tests go through Run and then compare what
// the fixture recorded with the bytes left in the files.
class MidiSettingsDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // The window's settings hold the message: each test starts from none, and leaves none for
    // the next (under Wine they are the prefix's registry).
    void init()
    {
        ForgetWindowSettings();
        fixture = std::make_unique<SessionFixture>();
    }
    void cleanup()
    {
        // The fixture goes first, so that nothing it does while being destroyed can come after the
        // settings are cleared.
        fixture.reset();
        ForgetWindowSettings();
    }

    void opensWithTheCurrentChoiceSelected_data();
    void opensWithTheCurrentChoiceSelected();
    void aNewChannelIsUsedFromTheNextPressWithoutReopening();
    void aNewPortClosesTheOldOutputThenOpensTheNew();
    void noneClosesSilentlyAndSilencesTheSwitch();
    void confirmingTheCurrentDeviceClosesAndOpensNothing();
    void enterOnOkTakesTheChoice_data();
    void enterOnOkTakesTheChoice();
    void escapeOrEnterAwayFromOkChangesNothing_data();
    void escapeOrEnterAwayFromOkChangesNothing();
    void withoutDevicesOnlyNoneIsListedAndNothingSelected();
    void aListWithoutAValidChoiceKeepsItsValue_data();
    void aListWithoutAValidChoiceKeepsItsValue();
    void aDeviceWithoutANameKeepsItsPlace();
    void aFailedOpenIsReportedAndTheChoiceSaved();
    void confirmingNoneAtTheFirstStartKeepsItOverARestart();
    void anUnreadFileIsWrittenOnlyAfterAChoice_data();
    void anUnreadFileIsWrittenOnlyAfterAChoice();
    void aMissingOutputShowsByItsNameUntilADeviceIsChosen_data();
    void aMissingOutputShowsByItsNameUntilADeviceIsChosen();
    void theMessageRowOpensWithTheDefaultsUnderTheFirstRow();
    void okSendsTheNewMessageFromTheNextPressAndKeepsItForTheNextStart();

private:
    // Starts the program with \a file as Trelvo.ini (none when nullopt), opens the dialog from
    // the menu and runs \a steps on it, then \a applied once the window has taken the choice,
    // then presses the switch once and exits.
    void Run(std::optional<Bytes> file, const std::function<void(MidiSettingsDialog&)>& steps,
             const std::function<void()>& applied = {});
    // Replaces the devices that init set up. Call it before Run, which hands the fixture to the
    // program, and before writing any file the test needs.
    void UseDevices(std::vector<std::string> devices)
    {
        // Assigning the new fixture alone would build it while the old one still existed; the
        // reset makes sure that the two never overlap.
        fixture.reset();
        fixture = std::make_unique<SessionFixture>(std::move(devices));
    }
    // Drops the one Open made when the program starts, so that a test lists only what followed.
    // Later Opens stay: starting on port 0 and choosing port 1 gives Close 0, Open 1, Send 1,
    // Close 1. When the log doesn't begin with an Open, it is returned whole.
    std::vector<Call> CallsAfterStart() const
    {
        auto calls = fixture->midi.Calls();
        if (!calls.empty() && calls.front().kind == Call::Open)
            calls.erase(calls.begin());
        return calls;
    }

    // Outlives the program that Run starts, which is why tests can still read the MIDI calls, the
    // messages and the saved port after the exit.
    std::unique_ptr<SessionFixture> fixture;
};

void MidiSettingsDialogTest::Run(std::optional<Bytes> file,
                                 const std::function<void(MidiSettingsDialog&)>& steps,
                                 const std::function<void()>& applied)
{
    // The file has to be in place before the program starts, since the start is when its port and
    // channel are taken up.
    if (file)
        WriteBytes(kSettingsFileName, *file);
    RunProgram(*fixture, [&](MainWindow& window) {
        // Registered before the menu item is clicked, because that click is what opens the dialog.
        // The steps have to close the dialog themselves, with OK, Enter or Escape; otherwise the
        // wait below times out and neither the switch nor exit is pressed.
        OnNextDialog<MidiSettingsDialog>(steps);
        ClickMenuItem(window, "Configure", "Midi settings");
        QTRY_VERIFY(!QApplication::activeModalWidget());
        if (applied)
            applied();
        // One press from the starting state sends the POST value. With the default message on
        // channel byte 0x00 that is 0xB0, 0x4A, 0x7F: controller 74, value 127. The channel byte
        // is added to 0xB0.
        QTest::mouseClick(Button(window, "switch"), Qt::LeftButton);
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
}

// The first byte of the file is the device's index and the second the channel, both from 0, so
// {0x01, 0x0F} shows as "Synth B" and "16". Without a file the dialog shows "(None)" and channel
// 1.
void MidiSettingsDialogTest::opensWithTheCurrentChoiceSelected_data()
{
    QTest::addColumn<std::optional<Bytes>>("file");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("channel");
    QTest::newRow("first device, channel 4") << std::optional<Bytes>({0x00, 0x03}) << "Synth A"
                                             << "4";
    QTest::newRow("second device, channel 16") << std::optional<Bytes>({0x01, 0x0F}) << "Synth B"
                                               << "16";
    QTest::newRow("no output chosen") << std::optional<Bytes>() << "(None)"
                                      << "1";
}

void MidiSettingsDialogTest::opensWithTheCurrentChoiceSelected()
{
    QFETCH(std::optional<Bytes>, file);
    QFETCH(QString, port);
    QFETCH(QString, channel);
    // What OK must leave unchanged, taken from the same bytes the program starts with. Without a
    // file that is kPortNone and channel 0.
    const int beforePort = file ? (*file)[0] : kPortNone;
    const int beforeChannel = file ? (*file)[1] : 0;
    Run(file, [&](MidiSettingsDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Midi settings"));
        QCOMPARE(Entries(List(dialog, "ports")), (QStringList{"(None)", "Synth A", "Synth B"}));
        QCOMPARE(Entries(List(dialog, "channels")), Channels());
        QCOMPARE(List(dialog, "ports")->currentText(), port);
        QCOMPARE(List(dialog, "channels")->currentText(), channel);
        QVERIFY(List(dialog, "ports")->hasFocus());
        ClickOk(dialog);
    });
    QCOMPARE(fixture->SavedPort(), beforePort);
    QCOMPARE(fixture->output.Channel(), beforeChannel);
}

void MidiSettingsDialogTest::aNewChannelIsUsedFromTheNextPressWithoutReopening()
{
    Run(
        Bytes{0x00, 0x00},
        [&](MidiSettingsDialog& dialog) {
            // Five steps from entry "1" reach "6", which is channel byte 0x05 and therefore status
            // byte 0xB5 in the message sent below.
            Step(List(dialog, "channels"), 5);
            QCOMPARE(List(dialog, "channels")->currentText(), QStringLiteral("6"));
            ClickOk(dialog);
        },
        [&] {
            // Runs after OK and before the switch is pressed. The log still holds only the Open
            // from the start, so taking a new channel neither reopened the output nor sent
            // anything.
            QCOMPARE(fixture->midi.Calls(), (std::vector<Call>{{Call::Open, 0, {}}}));
        });
    QCOMPARE(CallsAfterStart(),
             (std::vector<Call>{{Call::Send, 0, {0xB5, 0x4A, 0x7F}}, {Call::Close, 0, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x00, 0x05}));
}

void MidiSettingsDialogTest::aNewPortClosesTheOldOutputThenOpensTheNew()
{
    Run(Bytes{0x00, 0x02}, [&](MidiSettingsDialog& dialog) {
        Step(List(dialog, "ports"), 1);
        QCOMPARE(List(dialog, "ports")->currentText(), QStringLiteral("Synth B"));
        ClickOk(dialog);
    });
    // The order matters as much as the calls: output 0 is closed before 1 is opened. Channel byte
    // 0x02 is carried over to the new output and gives 0xB2.
    QCOMPARE(CallsAfterStart(), (std::vector<Call>{{Call::Close, 0, {}},
                                                   {Call::Open, 1, {}},
                                                   {Call::Send, 1, {0xB2, 0x4A, 0x7F}},
                                                   {Call::Close, 1, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x01, 0x02}));
    QCOMPARE(fixture->messages.Texts(), std::vector<std::string>{"Exit OK"});
}

void MidiSettingsDialogTest::noneClosesSilentlyAndSilencesTheSwitch()
{
    Run(Bytes{0x01, 0x00}, [&](MidiSettingsDialog& dialog) {
        // "Synth B" is the third entry, so two steps back reach "(None)" at the top.
        Step(List(dialog, "ports"), -2);
        QCOMPARE(List(dialog, "ports")->currentText(), QStringLiteral("(None)"));
        ClickOk(dialog);
    });
    // A single Close is the whole log: the switch adds no Send, and the exit has nothing left to
    // close. In the file the port becomes 0xFF while the channel byte stays as it was.
    QCOMPARE(CallsAfterStart(), (std::vector<Call>{{Call::Close, 1, {}}}));
    QCOMPARE(fixture->messages.Texts(), std::vector<std::string>{"Exit OK"});
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0xFF, 0x00}));
}

void MidiSettingsDialogTest::confirmingTheCurrentDeviceClosesAndOpensNothing()
{
    Run(Bytes{0x00, 0x00}, [&](MidiSettingsDialog& dialog) {
        // Moves away and back, so the list has been touched but ends on the device already in use.
        // What counts is the choice at OK, not whether the selection changed on the way.
        Step(List(dialog, "ports"), 1);
        Step(List(dialog, "ports"), -1);
        QCOMPARE(List(dialog, "ports")->currentText(), QStringLiteral("Synth A"));
        ClickOk(dialog);
    });
    QCOMPARE(CallsAfterStart(),
             (std::vector<Call>{{Call::Send, 0, {0xB0, 0x4A, 0x7F}}, {Call::Close, 0, {}}}));
}

void MidiSettingsDialogTest::enterOnOkTakesTheChoice_data()
{
    AddEnterKeyRows();
}

void MidiSettingsDialogTest::enterOnOkTakesTheChoice()
{
    // The "enter" column comes from the rows that AddEnterKeyRows adds, one for each way of
    // pressing Enter.
    QFETCH(EnterKey, enter);
    Run(Bytes{0x00, 0x03}, [&](MidiSettingsDialog& dialog) {
        Step(List(dialog, "ports"), 1);
        Step(List(dialog, "channels"), 2);
        // Enter takes the choice only while OK has the focus; from a list or a box it closes the
        // dialog with nothing changed, as the next test shows.
        Button(dialog, "ok")->setFocus();
        PressEnter(Button(dialog, "ok"), enter);
        QTRY_VERIFY(!dialog.isVisible());
    });
    // Both changes arrive together: the port goes from 0 to 1 and the channel byte from 3 to 5,
    // hence 0xB5 on output 1.
    QCOMPARE(CallsAfterStart(), (std::vector<Call>{{Call::Close, 0, {}},
                                                   {Call::Open, 1, {}},
                                                   {Call::Send, 1, {0xB5, 0x4A, 0x7F}},
                                                   {Call::Close, 1, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x01, 0x05}));
}

void MidiSettingsDialogTest::escapeOrEnterAwayFromOkChangesNothing_data()
{
    // Holds the object name of the widget that gets the key. Keys and modifiers travel as int and
    // are cast back when pressed; Key_Enter is the keypad's key, so it comes with KeypadModifier.
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Escape") << "ports" << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("Enter in the port list")
        << "ports" << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter in the port list")
        << "ports" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("keypad Enter in the channel list")
        << "channels" << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
    QTest::newRow("Escape in the controller's box")
        << "controller" << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("Enter in POST's value box")
        << "postValue" << int(Qt::Key_Return) << int(Qt::NoModifier);
}

void MidiSettingsDialogTest::escapeOrEnterAwayFromOkChangesNothing()
{
    QFETCH(QString, where);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    Run(Bytes{0x00, 0x03}, [&](MidiSettingsDialog& dialog) {
        // Both lists and two of the boxes are changed first, so that a value taken by mistake
        // would show in the message sent, the file or the stored settings.
        Step(List(dialog, "ports"), 2);
        Step(List(dialog, "channels"), 4);
        TypeAt(dialog, Qt::Key_C, "controller", QStringLiteral("90"));
        TypeAt(dialog, Qt::Key_O, "postValue", QStringLiteral("none"));
        QWidget* target = dialog.findChild<QWidget*>(where);
        // An editable list takes its keys in its line edit, so the key goes there. The number
        // boxes are used as found.
        if (auto* list = qobject_cast<QComboBox*>(target))
            target = list->lineEdit();
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(!dialog.isVisible());
    });
    // Everything is as at the start: channel byte 3 gives 0xB3, the controller is 74 and not the
    // 90 typed, and POST still sends 127 although "none" was typed.
    QCOMPARE(CallsAfterStart(),
             (std::vector<Call>{{Call::Send, 0, {0xB3, 0x4A, 0x7F}}, {Call::Close, 0, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x00, 0x03}));
    QVERIFY(WindowSettings().Message() == SwitchMessage{});
}

void MidiSettingsDialogTest::withoutDevicesOnlyNoneIsListedAndNothingSelected()
{
    UseDevices({});
    Run(Bytes{0x00, 0x07}, [&](MidiSettingsDialog& dialog) {
        QCOMPARE(Entries(List(dialog, "ports")), QStringList{"(None)"});
        // Index -1 means no selection, which differs from row 0, "(None)". That is why OK keeps
        // the saved port 0 here instead of writing 0xFF, and the choice survives a start without
        // devices.
        QCOMPARE(List(dialog, "ports")->currentIndex(), -1);
        QCOMPARE(List(dialog, "channels")->currentText(), QStringLiteral("8"));
        ClickOk(dialog);
    });
    QCOMPARE(fixture->SavedPort(), 0);
    QCOMPARE(fixture->output.Channel(), 7);
    // No port is listed, so none reaches the service to be opened.
    QVERIFY(fixture->midi.Calls().empty());
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x00, 0x07}));
}

void MidiSettingsDialogTest::aListWithoutAValidChoiceKeepsItsValue_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("channelText");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("channel");
    // Neither text is an entry: no device is called "Synth C" and the channels end at 16. Port 0
    // and channel byte 3 from the file therefore stay.
    QTest::newRow("typed text that is no entry") << "Synth C"
                                                 << "17" << 0 << 3;
    QTest::newRow("emptied lists") << ""
                                   << "" << 0 << 3;
    // Text equal to an entry counts as choosing it: "Synth B" is device 1, and "12" becomes
    // channel byte 11.
    QTest::newRow("an entry typed in full") << "Synth B"
                                            << "12" << 1 << 11;
}

void MidiSettingsDialogTest::aListWithoutAValidChoiceKeepsItsValue()
{
    QFETCH(QString, portText);
    QFETCH(QString, channelText);
    QFETCH(int, port);
    QFETCH(int, channel);
    Run(Bytes{0x00, 0x03}, [&](MidiSettingsDialog& dialog) {
        Type(List(dialog, "ports"), portText);
        Type(List(dialog, "channels"), channelText);
        ClickOk(dialog);
    });
    QCOMPARE(fixture->SavedPort(), port);
    QCOMPARE(fixture->output.Channel(), channel);
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{std::uint8_t(port), std::uint8_t(channel)}));
}

void MidiSettingsDialogTest::aDeviceWithoutANameKeepsItsPlace()
{
    // A name beyond any one code page shows as it is, and is kept so in the name file.
    const std::string wide = "Fl\xc3\xbcgel \xce\xa9 \xe6\x97\xa5\xe6\x9c\xac";
    UseDevices({"Synth A", "", wide});
    Run(Bytes{0x00, 0x00}, [&](MidiSettingsDialog& dialog) {
        // The nameless device still takes a row, labelled with its position counted from 1.
        // Leaving it out would shift the rows after it away from their device indexes.
        QCOMPARE(Entries(List(dialog, "ports")),
                 (QStringList{"(None)", "Synth A", "Output 2 (name unavailable)",
                              QString::fromUtf8(wide.c_str())}));
        // Two steps from "Synth A" in row 1 reach row 3. "(None)" occupies row 0, so row 3 is
        // device 2, the index expected in both the saved port and the name file.
        Step(List(dialog, "ports"), 2);
        ClickOk(dialog);
    });
    QCOMPARE(fixture->SavedPort(), 2);
    const Bytes names = BytesOf(kOutputNameFileName);
    QCOMPARE(std::string(names.begin(), names.end()), "2 " + wide + "\n");
}

void MidiSettingsDialogTest::aFailedOpenIsReportedAndTheChoiceSaved()
{
    // Only output 1 is set to fail, so the start on output 0 works and the failure comes from the
    // choice in the dialog.
    fixture->midi.FailOpen(1, OpenResult::Busy);
    Run(Bytes{0x00, 0x00}, [&](MidiSettingsDialog& dialog) {
        Step(List(dialog, "ports"), 1);
        ClickOk(dialog);
    });
    QCOMPARE(fixture->messages.Texts(),
             (std::vector<std::string>{"Midi Out port already allocated", "Exit OK"}));
    // The old output is closed before the new one fails, and it is not opened again. With no
    // output open, the switch sends nothing and the exit closes nothing.
    QCOMPARE(CallsAfterStart(), (std::vector<Call>{{Call::Close, 0, {}}, {Call::Open, 1, {}}}));
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0x01, 0x00}));
}

void MidiSettingsDialogTest::confirmingNoneAtTheFirstStartKeepsItOverARestart()
{
    Run(std::nullopt, [&](MidiSettingsDialog& dialog) {
        QCOMPARE(List(dialog, "ports")->currentText(), QStringLiteral("(None)"));
        ClickOk(dialog);
    });
    // Confirming "(None)" counts as a choice even though it was already shown, so both files are
    // written. The name file holds 255, the same value as the port byte 0xFF, with no name after
    // it.
    QCOMPARE(BytesOf(kSettingsFileName), (Bytes{0xFF, 0x00}));
    QCOMPARE(BytesOf(kOutputNameFileName), (Bytes{'2', '5', '5', '\n'}));
}

void MidiSettingsDialogTest::anUnreadFileIsWrittenOnlyAfterAChoice_data()
{
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Bytes>("fileAfterExit");
    // From {0x00, 0x07}, one step down the ports and three back in the channels give {0x01, 0x04}.
    // After Escape the bytes have to be exactly those from before the start.
    QTest::newRow("OK: the choice is saved") << true << Bytes{0x01, 0x04};
    QTest::newRow("Escape: the file is left alone") << false << Bytes{0x00, 0x07};
}

void MidiSettingsDialogTest::anUnreadFileIsWrittenOnlyAfterAChoice()
{
    QFETCH(bool, ok);
    QFETCH(Bytes, fileAfterExit);
    Run(Bytes{0x00, 0x07}, [&](MidiSettingsDialog& dialog) {
        // As when Trelvo.ini was there at start but could not be read.
        fixture->settings.SetUnread(true);
        Step(List(dialog, "ports"), 1);
        Step(List(dialog, "channels"), -3);
        if (ok)
            ClickOk(dialog);
        else
            QTest::keyClick(List(dialog, "ports")->lineEdit(), Qt::Key_Escape);
    });
    QCOMPARE(BytesOf(kSettingsFileName), fileAfterExit);
}

void MidiSettingsDialogTest::aMissingOutputShowsByItsNameUntilADeviceIsChosen_data()
{
    QTest::addColumn<int>("steps");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("opened");
    QTest::addColumn<Bytes>("fileAfterExit");
    QTest::addColumn<QString>("namesAfterExit");
    // Steps count from index -1, where nothing is selected: none keeps the missing name, one
    // reaches "(None)" in row 0, and three reach row 2, which is device 1. An opened value of -1
    // means that no output may be opened at all.
    QTest::newRow("OK at once: the choice is kept")
        << 0 << "Synth C" << -1 << Bytes{0x01, 0x00} << "1 Synth C\n";
    QTest::newRow("the device now at its index")
        << 3 << "Synth B" << 1 << Bytes{0x01, 0x00} << "1 Synth B\n";
    QTest::newRow("(None)") << 1 << "(None)" << -1 << Bytes{0xFF, 0x00} << "255\n";
}

void MidiSettingsDialogTest::aMissingOutputShowsByItsNameUntilADeviceIsChosen()
{
    QFETCH(int, steps);
    QFETCH(QString, chosen);
    QFETCH(int, opened);
    QFETCH(Bytes, fileAfterExit);
    QFETCH(QString, namesAfterExit);
    const std::string names = "1 Synth C\n";
    // Names device 1 as "Synth C" while the device now at index 1 is "Synth B". The index alone
    // would be valid; it is the differing name that makes the output count as missing, so nothing
    // is opened at the start.
    WriteBytes(kOutputNameFileName, Bytes(names.begin(), names.end()));
    Run(Bytes{0x01, 0x00}, [&](MidiSettingsDialog& dialog) {
        QComboBox* ports = List(dialog, "ports");
        QCOMPARE(ports->currentIndex(), -1);
        QCOMPARE(ports->currentText(), QStringLiteral("Synth C"));
        Step(ports, steps);
        QCOMPARE(ports->currentText(), chosen);
        ClickOk(dialog);
    });
    if (opened < 0)
        QVERIFY(fixture->midi.Calls().empty());
    else
        QCOMPARE(fixture->midi.Calls(), (std::vector<Call>{{Call::Open, opened, {}},
                                                           {Call::Send, opened, {0xB0, 0x4A, 0x7F}},
                                                           {Call::Close, opened, {}}}));
    const Bytes namesAfter = BytesOf(kOutputNameFileName);
    QCOMPARE(QString::fromUtf8(reinterpret_cast<const char*>(namesAfter.data()),
                               static_cast<qsizetype>(namesAfter.size())),
             namesAfterExit);
    QCOMPARE(BytesOf(kSettingsFileName), fileAfterExit);
    // The failure is reported at the start, before the dialog opens, so it is the first message in
    // all three rows, whatever is chosen later.
    QCOMPARE(fixture->messages.Texts().front(), std::string("Error on opening Midi Out port."));
}

void MidiSettingsDialogTest::theMessageRowOpensWithTheDefaultsUnderTheFirstRow()
{
    Run(Bytes{0x00, 0x00}, [&](MidiSettingsDialog& dialog) {
        QCOMPARE(RowTexts(dialog), (QStringList{"74", "0", "127"}));
        // The first row and OK where the dialog's layout has always had them; the row under
        // OK, inside the dialog, which grows by it alone.
        const DialogUnits units(dialog.font());
        QCOMPARE(dialog.width(), units.X(195));
        QCOMPARE(List(dialog, "ports")->geometry().topLeft(), units.Rect(7, 22, 0, 0).topLeft());
        QCOMPARE(List(dialog, "channels")->geometry().topLeft(),
                 units.Rect(156, 22, 0, 0).topLeft());
        QCOMPARE(Button(dialog, "ok")->geometry(), units.Rect(66, 47, 63, 14));
        for (const char* name : {"controller", "preValue", "postValue"}) {
            const QRect box = Number(dialog, name)->geometry();
            // QRect's bottom is the last pixel row inside the rectangle, so a greater top means
            // that the box starts fully below OK.
            QVERIFY2(box.top() > Button(dialog, "ok")->geometry().bottom(), name);
            QVERIFY2(dialog.rect().contains(box), name);
            QVERIFY2(box.width() >= Number(dialog, name)->minimumSizeHint().width(), name);
        }
        QVERIFY(dialog.height() > units.Y(68));
        // Tab goes on from the first row's last stop to the row, in its order.
        List(dialog, "channels")->setFocus();
        for (const char* name : {"controller", "preValue", "postValue"}) {
            // Each Tab goes to whichever widget has the focus now, so the loop walks the real
            // chain and fails at the first box out of order.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY2(Number(dialog, name)->hasFocus(), name);
        }
        ClickOk(dialog);
    });
    // OK with the message as it was keeps nothing in the user's settings.
    QVERIFY(!QSettings(QStringLiteral("Trelvo"), QStringLiteral("Trelvo"))
                 .contains(QStringLiteral("message/controller")));
}

void MidiSettingsDialogTest::okSendsTheNewMessageFromTheNextPressAndKeepsItForTheNextStart()
{
    WriteBytes(kSettingsFileName, Bytes{0x00, 0x02});
    // Starts the program directly because Run presses the switch only once and this test needs two
    // presses, with a look at the log before them.
    RunProgram(*fixture, [&](MainWindow& window) {
        OnNextDialog<MidiSettingsDialog>([&](MidiSettingsDialog& dialog) {
            TypeAt(dialog, Qt::Key_C, "controller", QStringLiteral("80"));
            TypeAt(dialog, Qt::Key_P, "preValue", QStringLiteral("none"));
            TypeAt(dialog, Qt::Key_O, "postValue", QStringLiteral("100"));
            QCOMPARE(RowTexts(dialog), (QStringList{"80", "none", "100"}));
            ClickOk(dialog);
        });
        ClickMenuItem(window, "Configure", "Midi settings");
        QTRY_VERIFY(!QApplication::activeModalWidget());
        // Choosing sends nothing; POST sends the new message, PRE nothing at all.
        QCOMPARE(fixture->midi.Sent(), std::vector<MidiMessage>{});
        // The first press goes to POST and sends value 100; the second goes back to PRE, whose
        // "none" sends nothing. That leaves one message: 0xB2 for channel byte 2, 0x50 for
        // controller 80 and 0x64 for 100.
        QTest::mouseClick(Button(window, "switch"), Qt::LeftButton);
        QTest::mouseClick(Button(window, "switch"), Qt::LeftButton);
        QCOMPARE(Button(window, "switch")->text(), QStringLiteral("PRE"));
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    QCOMPARE(fixture->midi.Sent(), (std::vector<MidiMessage>{{0xB2, 0x50, 0x64}}));
    // The "none" typed for PRE is stored as an absent value, which is not the same as 0, a value
    // that would be sent.
    QVERIFY((WindowSettings().Message() == SwitchMessage{80, std::nullopt, 100}));

    // The next start sends it, and the dialog shows it.
    fixture = std::make_unique<SessionFixture>();
    Run(Bytes{0x00, 0x02}, [&](MidiSettingsDialog& dialog) {
        QCOMPARE(RowTexts(dialog), (QStringList{"80", "none", "100"}));
        ClickOk(dialog);
    });
    // The new fixture's log starts empty, so this one message comes from the single press in Run.
    // It matches the earlier one because the message was kept in the user's settings, not in the
    // old fixture.
    QCOMPARE(fixture->midi.Sent(), (std::vector<MidiMessage>{{0xB2, 0x50, 0x64}}));
}

int main(int argc, char* argv[])
{
    // Comes before the application and the tests, so that everything they store or forget stays in
    // the scratch settings and never reaches the user's own.
    UseScratchUserSettings();
    Application app(argc, argv);
    MidiSettingsDialogTest test;
    // Returns the number of failed tests, so the process exits with 0 only when all have passed.
    return QTest::qExec(&test, argc, argv);
}

#include "MidiSettingsDialogTest.moc"
