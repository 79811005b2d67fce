// Configure > Midi input…, opened from the main window's menu over the in-memory MIDI service:
// what it lists, the trigger typed in and learned, what OK gives the service and keeps in the
// user's settings, that Cancel and Escape give nothing, and the kept choice at the next start.
#include "app/MidiInputDialog.h"
#include "ProgramDriver.h"
#include "SessionFixture.h"
#include "app/Application.h"
#include "app/WindowSettings.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QtTest>

#include <memory>

using Calls = std::vector<std::string>;

namespace {

// Finds a child of the dialog by object name and widget type. A wrong name or a wrong type both
// give null, and since callers use the result at once, the warning is what tells which control was
// meant. The default type serves callers that need just focus or geometry.
template <typename Widget = QWidget>
Widget* Control(QWidget& dialog, const char* name)
{
    auto* widget = dialog.findChild<Widget*>(QString::fromLatin1(name));
    if (!widget)
        qWarning("no control %s", name);
    return widget;
}

QString Words(QWidget& dialog)
{
    return Control<QLabel>(dialog, "trigger")->text();
}

// A choice of ports of the in-memory service.
InputChoice Choice(std::string source, Trigger trigger, TriggerMode mode, std::string feedback)
{
    // An empty name gets an empty service as well, so that Choice("Pedal", ..., "") equals what
    // the settings give back for "(None)" as feedback.
    const auto service = [](const std::string& name) { return name.empty() ? "" : "memory"; };
    return {source, service(source), trigger, mode, feedback, service(feedback)};
}

// Also the trigger the dialog shows when nothing is kept, so a test that must see the trigger
// change has to use kPad. The fields are kind, number and channel, with channels counted from 1.
const Trigger kPedal{TriggerKind::Controller, 64, 1};
const Trigger kPad{TriggerKind::Note, 36, 10};

} // namespace

// Each test drives the real dialog inside a running program, then checks two records of the
// outcome: the log of calls the in-memory service received and the choice read back through
// WindowSettings. The log is compared whole and in order, so an extra call fails a test as surely
// as a missing one.
class MidiInputDialogTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before every data row, not just once per test, so neither a kept choice
    // nor the service's call log passes from one row to the next.
    void init()
    {
        ForgetWindowSettings();
        fixture = std::make_unique<SessionFixture>();
        // The order matters: the tests pick sources by counting steps down the list. From "(None)"
        // one step is Pedal and two are Pad.
        fixture->midi.SetInputs({"Pedal", "Pad"});
    }
    void cleanup() { fixture.reset(); }

    void opensWithTheKeptChoiceAmongTheListedPorts_data();
    void opensWithTheKeptChoiceAmongTheListedPorts();
    void eachOpeningListsTheSourcesAfresh();
    void typedTriggerShowsInWordsAndOkGivesAndKeepsTheChoice_data();
    void typedTriggerShowsInWordsAndOkGivesAndKeepsTheChoice();
    void learnTakesTheNextTriggerAndOnlyOkKeepsIt_data();
    void learnTakesTheNextTriggerAndOnlyOkKeepsIt();
    void learnNeedsASourceAndStopsWhenPressedAgain();
    void tabAndMnemonicsReachEveryControl();
    void theKeptChoiceIsGivenToTheServiceAtStart_data();
    void theKeptChoiceIsGivenToTheServiceAtStart();

private:
    // Starts the program, opens the dialog from the menu and runs \a steps on it, then exits.
    void Run(const std::function<void(MidiInputDialog&)>& steps)
    {
        // The steps must close the dialog themselves, by OK, Cancel or Escape, since the exit
        // button is clicked once no modal window is left.
        RunProgram(*fixture, [&](MainWindow& window) {
            // Drops the calls made while the program started, so that InputCalls() holds what the
            // dialog caused and nothing else.
            fixture->midi.ClearInputCalls();
            // Registered before the menu click, because the dialog the steps run on does not exist
            // until then.
            OnNextDialog<MidiInputDialog>(steps);
            ClickMenuItem(window, "Configure", QStringLiteral("Midi input\u2026"));
            QTRY_VERIFY(!QApplication::activeModalWidget());
            QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
        });
    }

    std::unique_ptr<SessionFixture> fixture;
};

void MidiInputDialogTest::opensWithTheKeptChoiceAmongTheListedPorts_data()
{
    // "kept" goes into the settings before the start; the other columns are what the dialog must
    // show for it. "mode" is the object name of the radio button expected to be checked.
    QTest::addColumn<InputChoice>("kept");
    QTest::addColumn<QStringList>("sources");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QString>("feedback");
    const QStringList sources{"(None)", "Pedal", "Pad"};
    const QStringList outputs{"(None)", "Synth A", "Synth B"};
    QTest::newRow("nothing kept") << InputChoice{} << sources << "(None)"
                                  << "Controller 64 on channel 1"
                                  << "eachPressFlips" << outputs << "(None)";
    QTest::newRow("both listed") << Choice("Pad", kPad, TriggerMode::FollowsTheValue, "Synth B")
                                 << sources << "Pad"
                                 << "Note 36 on channel 10"
                                 << "followsTheValue" << outputs << "Synth B";
    // A kept port that the service does not list is added at the end of its list and selected.
    // Here the sources grow from three entries to four, the last being "Old pedal (missing)".
    QTest::newRow("both missing") << Choice("Old pedal", {TriggerKind::Program, 5, kAnyChannel},
                                            TriggerMode::EachPressFlips, "Gone synth")
                                  << (sources + QStringList{"Old pedal (missing)"})
                                  << "Old pedal (missing)"
                                  << "Program 5 on any channel"
                                  << "eachPressFlips"
                                  << (outputs + QStringList{"Gone synth (missing)"})
                                  << "Gone synth (missing)";
}

void MidiInputDialogTest::opensWithTheKeptChoiceAmongTheListedPorts()
{
    QFETCH(InputChoice, kept);
    QFETCH(QStringList, sources);
    QFETCH(QString, source);
    QFETCH(QString, words);
    QFETCH(QString, mode);
    QFETCH(QStringList, outputs);
    QFETCH(QString, feedback);
    // Written before the program starts. The "nothing kept" row stores a default InputChoice here,
    // while theKeptChoiceIsGivenToTheServiceAtStart covers settings never written at all.
    WindowSettings().SetMidiInput(kept);
    Run([&](MidiInputDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Midi input"));
        QCOMPARE(Entries(Control<QComboBox>(dialog, "sources")), sources);
        QCOMPARE(Control<QComboBox>(dialog, "sources")->currentText(), source);
        QVERIFY(Control(dialog, "sources")->hasFocus());
        QCOMPARE(Words(dialog), words);
        QVERIFY(Control<QRadioButton>(dialog, qPrintable(mode))->isChecked());
        QCOMPARE(Entries(Control<QComboBox>(dialog, "feedback")), outputs);
        QCOMPARE(Control<QComboBox>(dialog, "feedback")->currentText(), feedback);
        // Learning needs a source.
        QCOMPARE(Button(dialog, "learn")->isEnabled(), source != "(None)");
        // Every text fits.
        for (auto* label : dialog.findChildren<QLabel*>())
            QVERIFY2(label->width() >= label->minimumSizeHint().width(), qPrintable(label->text()));
        QTest::mouseClick(Button(dialog, "ok"), Qt::LeftButton);
    });
    // OK on what was kept keeps it, a missing port by its name.
    QCOMPARE(WindowSettings().MidiInput(), kept);
}

void MidiInputDialogTest::eachOpeningListsTheSourcesAfresh()
{
    // Run() opens the dialog once per program, so this test drives the program itself to open it
    // twice in the same run.
    RunProgram(*fixture, [&](MainWindow& window) {
        for (const QStringList& sources :
             {QStringList{"(None)", "Pedal", "Pad"}, QStringList{"(None)", "Pad", "Keys"}}) {
            OnNextDialog<MidiInputDialog>([&](MidiInputDialog& dialog) {
                QCOMPARE(Entries(Control<QComboBox>(dialog, "sources")), sources);
                // Cancel keeps the choice at "(None)", so the second opening has no missing port
                // to add to its list.
                QTest::mouseClick(Button(dialog, "cancel"), Qt::LeftButton);
            });
            ClickMenuItem(window, "Configure", QStringLiteral("Midi input\u2026"));
            QTRY_VERIFY(!QApplication::activeModalWidget());
            // Takes effect for the next opening: the first pass sees the ports set in init(), the
            // second sees Pedal gone and Keys added.
            fixture->midi.SetInputs({"Pad", "Keys"});
        }
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
}

void MidiInputDialogTest::typedTriggerShowsInWordsAndOkGivesAndKeepsTheChoice_data()
{
    // The step counts start from what the dialog shows with nothing kept, Controller on channel 1.
    // The kinds follow as Controller, Note, Program. For channels, 9 steps lead to channel 10, 15
    // to channel 16, and one more to "any channel".
    QTest::addColumn<int>("kindSteps");
    QTest::addColumn<QString>("number");
    QTest::addColumn<int>("channelSteps");
    QTest::addColumn<QString>("words");
    QTest::addColumn<Trigger>("trigger");
    QTest::newRow("controller") << 0 << "7" << 15 << "Controller 7 on channel 16"
                                << Trigger{TriggerKind::Controller, 7, 16};
    QTest::newRow("note") << 1 << "36" << 9 << "Note 36 on channel 10" << kPad;
    QTest::newRow("program on any channel") << 2 << "127" << 16 << "Program 127 on any channel"
                                            << Trigger{TriggerKind::Program, 127, kAnyChannel};
}

void MidiInputDialogTest::typedTriggerShowsInWordsAndOkGivesAndKeepsTheChoice()
{
    QFETCH(int, kindSteps);
    QFETCH(QString, number);
    QFETCH(int, channelSteps);
    QFETCH(QString, words);
    QFETCH(Trigger, trigger);
    Run([&](MidiInputDialog& dialog) {
        Step(Control<QComboBox>(dialog, "sources"), 2);
        Step(Control<QComboBox>(dialog, "kind"), kindSteps);
        auto* spin = Control<QSpinBox>(dialog, "number");
        spin->setFocus();
        // The box starts at 64. Selecting its text makes the typed digits replace that number
        // instead of joining it.
        spin->findChild<QLineEdit*>()->selectAll();
        QTest::keyClicks(spin, number);
        Step(Control<QComboBox>(dialog, "channel"), channelSteps);
        QCOMPARE(Words(dialog), words);
        // On its round, as a person clicks it.
        QWidget* follows = Control(dialog, "followsTheValue");
        // Without a position mouseClick aims at the widget's centre, which can lie beyond the text
        // of a radio button wider than its contents, where a click does not check it.
        QTest::mouseClick(follows, Qt::LeftButton, {}, QPoint(6, follows->height() / 2));
        Step(Control<QComboBox>(dialog, "feedback"), 2);
        // Nothing is given before OK.
        QVERIFY(fixture->midi.InputCalls().empty());
        QTest::mouseClick(Button(dialog, "ok"), Qt::LeftButton);
    });
    // The service logs a trigger in the same words as the dialog's label, followed by the mode,
    // for example "ChooseTrigger Note 36 on channel 10 followsTheValue".
    const std::string chosen = "ChooseTrigger " + words.toStdString() + " followsTheValue";
    // Read after the program has exited, so this also shows that leaving it adds no call. The
    // order is source, trigger, feedback.
    QCOMPARE(fixture->midi.InputCalls(), (Calls{"OpenInput Pad", chosen, "OpenFeedback Synth B"}));
    // The service's own lists have no "(None)", so the entry two steps down in the dialog is index
    // 1 here.
    QCOMPARE(fixture->midi.Input(), fixture->midi.Inputs()[1]);
    QCOMPARE(fixture->midi.Feedback(), fixture->midi.Port(1));
    const InputChoice expected = Choice("Pad", trigger, TriggerMode::FollowsTheValue, "Synth B");
    QCOMPARE(WindowSettings().MidiInput(), expected);

    // The next start gives the service the same, before the window shows.
    fixture->Restart();
    // Cleared before the program runs, as the calls of the start are the ones wanted. Run() would
    // clear them.
    fixture->midi.ClearInputCalls();
    RunProgram(*fixture, [&](MainWindow& window) {
        QCOMPARE(fixture->midi.InputCalls(),
                 (Calls{"OpenInput Pad", chosen, "OpenFeedback Synth B"}));
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
}

void MidiInputDialogTest::learnTakesTheNextTriggerAndOnlyOkKeepsIt_data()
{
    // "taught" tells whether a trigger arrives before the dialog closes, and "end" how it closes.
    QTest::addColumn<bool>("taught");
    QTest::addColumn<QString>("end");
    // What the service is given as the dialog closes: the source learned from stays open when
    // it is the one chosen, and is never closed and opened again.
    QTest::addColumn<Calls>("closing");
    const std::string pedal = "ChooseTrigger Controller 64 on channel 1 eachPressFlips";
    // No OpenInput: Pad was opened when learning began and is now the chosen source.
    QTest::newRow("learned, OK") << true << "ok"
                                 << Calls{"ChooseTrigger Note 36 on channel 10 eachPressFlips"};
    // Pad was open for learning, so the source in use is opened again. Its trigger needs no second
    // call, since learning had finished without replacing it.
    QTest::newRow("learned, Cancel") << true << "cancel" << Calls{"OpenInput Pedal"};
    QTest::newRow("learned, Escape") << true << "escape" << Calls{"OpenInput Pedal"};
    // Closed in the middle of learning, the service is given the trigger in use again as well as
    // the source, and is no longer learning afterwards.
    QTest::newRow("still listening, Cancel")
        << false << "cancel" << Calls{"OpenInput Pedal", pedal};
    QTest::newRow("still listening, Escape")
        << false << "escape" << Calls{"OpenInput Pedal", pedal};
    // Nothing was learned, so OK gives the trigger the dialog still shows, Controller 64, now for
    // Pad.
    QTest::newRow("still listening, OK") << false << "ok" << Calls{pedal};
}

void MidiInputDialogTest::learnTakesTheNextTriggerAndOnlyOkKeepsIt()
{
    QFETCH(bool, taught);
    QFETCH(QString, end);
    QFETCH(Calls, closing);
    const InputChoice kept = Choice("Pedal", kPedal, TriggerMode::EachPressFlips, "");
    WindowSettings().SetMidiInput(kept);
    MemoryMidiBackend& midi = fixture->midi;
    Run([&](MidiInputDialog& dialog) {
        // Learned from the source chosen in the dialog, not the one in use.
        Step(Control<QComboBox>(dialog, "sources"), 1);
        QTest::mouseClick(Button(dialog, "learn"), Qt::LeftButton);
        // Learning opens the chosen source at once, without waiting for OK; that is why Cancel has
        // something to put back.
        QCOMPARE(midi.InputCalls(), (Calls{"OpenInput Pad", "Learn"}));
        QCOMPARE(Button(dialog, "learn")->text(), QStringLiteral("Stop &learning"));
        QCOMPARE(Control<QLabel>(dialog, "learnState")->text(),
                 QStringLiteral("Listening to Pad: press the pedal, key or pad to learn."));
        if (taught) {
            midi.Teach(kPad);
            QTRY_COMPARE(Words(dialog), QStringLiteral("Note 36 on channel 10"));
            QCOMPARE(Button(dialog, "learn")->text(), QStringLiteral("&Learn"));
            QCOMPARE(Control<QLabel>(dialog, "learnState")->text(),
                     QStringLiteral("Learned from Pad."));
            // The trigger in use stays in force until OK.
            QCOMPARE(midi.ChosenTrigger(), kPedal);
        }
        // Leaves out "OpenInput Pad" and "Learn", so that the calls compared with "closing" are
        // those made from here on.
        midi.ClearInputCalls();
        if (end == "ok")
            QTest::mouseClick(Button(dialog, "ok"), Qt::LeftButton);
        else if (end == "cancel")
            QTest::mouseClick(Button(dialog, "cancel"), Qt::LeftButton);
        else
            QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!midi.Learning());
    });
    QCOMPARE(midi.InputCalls(), closing);
    // OK always takes the source, but the trigger changes only if one was taught: "still
    // listening, OK" ends with Pad and Controller 64.
    const Trigger trigger = taught && end == "ok" ? kPad : kPedal;
    QCOMPARE(midi.ChosenTrigger(), trigger);
    QCOMPARE(midi.Input()->stableName, end == "ok" ? "Pad" : "Pedal");
    QCOMPARE(WindowSettings().MidiInput(),
             end == "ok" ? Choice("Pad", trigger, TriggerMode::EachPressFlips, "") : kept);
}

void MidiInputDialogTest::learnNeedsASourceAndStopsWhenPressedAgain()
{
    MemoryMidiBackend& midi = fixture->midi;
    Run([&](MidiInputDialog& dialog) {
        QPushButton* learn = Button(dialog, "learn");
        // Nothing is kept in this test, so the dialog opens on "(None)".
        QVERIFY(!learn->isEnabled());
        QCOMPARE(Control<QLabel>(dialog, "learnState")->text(),
                 QStringLiteral("Choose a Midi In to learn the trigger from it."));
        Step(Control<QComboBox>(dialog, "sources"), 1);
        QVERIFY(learn->isEnabled());
        QTest::mouseClick(learn, Qt::LeftButton);
        QVERIFY(midi.Learning());
        QTest::mouseClick(learn, Qt::LeftButton);
        QVERIFY(!midi.Learning());
        QCOMPARE(learn->text(), QStringLiteral("&Learn"));
        // Choosing another source stops listening to the first.
        QTest::mouseClick(learn, Qt::LeftButton);
        Step(Control<QComboBox>(dialog, "sources"), 1);
        QVERIFY(!midi.Learning());
        QCOMPARE(learn->text(), QStringLiteral("&Learn"));
        QCOMPARE(Words(dialog), QStringLiteral("Controller 64 on channel 1"));
        QTest::mouseClick(Button(dialog, "cancel"), Qt::LeftButton);
    });
    // What learning opened is closed again: nothing was in use.
    QVERIFY(!midi.Input());
    QVERIFY(!midi.Learning());
}

void MidiInputDialogTest::tabAndMnemonicsReachEveryControl()
{
    // A source is kept so that the learn button is enabled; Tab would pass over a disabled one.
    WindowSettings().SetMidiInput(Choice("Pedal", kPedal, TriggerMode::EachPressFlips, ""));
    Run([&](MidiInputDialog& dialog) {
        QStringList order;
        // The name is noted before each Tab, so the first entry is the control focused on opening.
        // Of the two radio buttons only the checked one is a Tab stop, which is why
        // followsTheValue is absent from the expected order.
        for (int i = 0; i < 9; ++i) {
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        // The spin box's focus is its line edit's.
        order.replaceInStrings(QStringLiteral("qt_spinbox_lineedit"), QStringLiteral("number"));
        QCOMPARE(order, (QStringList{"sources", "learn", "kind", "number", "channel",
                                     "eachPressFlips", "feedback", "ok", "cancel"}));
        // The radio button comes last because its mnemonic also checks it, which is verified after
        // the loop.
        const std::pair<char, const char*> mnemonics[] = {
            {'k', "kind"},     {'u', "number"},  {'h', "channel"},
            {'t', "feedback"}, {'i', "sources"}, {'f', "followsTheValue"}};
        for (const auto& [key, name] : mnemonics) {
            QTest::keyClick(&dialog, key, Qt::AltModifier);
            QWidget* focus = QApplication::focusWidget();
            if (focus && focus->objectName() == QLatin1String("qt_spinbox_lineedit"))
                focus = focus->parentWidget();
            // With no focus at all the name compares as empty, so the test reports a mismatch
            // rather than using a null pointer.
            QCOMPARE(focus ? focus->objectName() : QString(), QString::fromLatin1(name));
        }
        // A button's mnemonic clicks it after showing it pressed.
        QTRY_VERIFY(Control<QRadioButton>(dialog, "followsTheValue")->isChecked());
        QTest::keyClick(&dialog, 'l', Qt::AltModifier);
        QTRY_VERIFY(fixture->midi.Learning());
        QTest::keyClick(&dialog, Qt::Key_Escape);
    });
}

void MidiInputDialogTest::theKeptChoiceIsGivenToTheServiceAtStart_data()
{
    // An empty "kept" leaves the settings unwritten. "listed" tells whether the service has the
    // kept ports at the start.
    QTest::addColumn<std::optional<InputChoice>>("kept");
    QTest::addColumn<Calls>("calls");
    QTest::addColumn<bool>("listed");
    QTest::newRow("nothing kept") << std::optional<InputChoice>() << Calls{} << false;
    QTest::newRow("listed") << std::optional(
                                   Choice("Pad", kPad, TriggerMode::FollowsTheValue, "Synth A"))
                            << Calls{"OpenInput Pad",
                                     "ChooseTrigger Note 36 on channel 10 followsTheValue",
                                     "OpenFeedback Synth A"}
                            << true;
    // Ports that are absent are still handed to the service, in the same three calls as listed
    // ones.
    QTest::newRow("not listed yet")
        << std::optional(Choice("Old pedal", kPedal, TriggerMode::EachPressFlips, "Gone synth"))
        << Calls{"OpenInput Old pedal", "ChooseTrigger Controller 64 on channel 1 eachPressFlips",
                 "OpenFeedback Gone synth"}
        << false;
}

void MidiInputDialogTest::theKeptChoiceIsGivenToTheServiceAtStart()
{
    QFETCH(std::optional<InputChoice>, kept);
    QFETCH(Calls, calls);
    QFETCH(bool, listed);
    if (kept)
        WindowSettings().SetMidiInput(*kept);
    RunProgram(*fixture, [&](MainWindow& window) {
        // The log is not cleared first, so it must hold exactly the calls of the start, by the
        // time the window is there to be driven.
        QCOMPARE(fixture->midi.InputCalls(), calls);
        QTest::mouseClick(Button(window, "exit"), Qt::LeftButton);
    });
    // With nothing kept no port was opened, so there is none to read below.
    if (!kept)
        return;
    // A port not listed is followed by its stable name and service alone.
    const MidiPort input = *fixture->midi.Input();
    const MidiPort feedback = *fixture->midi.Feedback();
    QCOMPARE(input.stableName, kept->source);
    QCOMPARE(feedback.stableName, kept->feedback);
    QCOMPARE(input.service, std::string("memory"));
    QCOMPARE(feedback.service, std::string("memory"));
    // The display name is known only for a listed port: "Pad" there, but empty for "Old pedal",
    // whose stable name is still set.
    QCOMPARE(input.name, std::string(listed ? "Pad" : ""));
    QCOMPARE(feedback.name, std::string(listed ? "Synth A" : ""));
    QCOMPARE(input.direction, PortDirection::Input);
    QCOMPARE(feedback.direction, PortDirection::Output);
}

int main(int argc, char* argv[])
{
    // Comes first, because init() forgets the window settings and the tests write new ones, which
    // must not touch those of the person running them.
    UseScratchUserSettings();
    Application app(argc, argv);
    MidiInputDialogTest test;
    // The result is the number of failed tests, so the process exits with zero when all pass.
    return QTest::qExec(&test, argc, argv);
}

#include "MidiInputDialogTest.moc"
