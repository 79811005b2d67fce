// The window's settings as users' Trelvo.conf files hold them: the keys, and how each value
// is stored, read back and written through the typed accessors.
#include "app/WindowSettings.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Checks the typed accessors against a plain QSettings on the same store, so that a renamed key or
// a changed format fails even if the accessors still agree with each other.
class WindowSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row. The new folder is set before any QSettings is made,
    // since setPath does not affect objects that already exist.
    void init()
    {
        folder = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder->path());
        QSettings(QStringLiteral("Trelvo"), QStringLiteral("Trelvo")).clear();
    }

    void nothingSavedReadsAsNothing();
    void eachValueIsStoredUnderItsKey();
    void theMessageIsStoredAsNumbersOrNone();
    void aStoredMessageThatIsNotValidReadsAsTheDefaults_data();
    void aStoredMessageThatIsNotValidReadsAsTheDefaults();
    void theMidiInputIsKeptInWords_data();
    void theMidiInputIsKeptInWords();
#ifndef _WIN32
    void aUsersFileReadsAndIsWrittenAsBefore();
#endif

private:
    std::unique_ptr<QTemporaryDir> folder;
};

// The defaults on an empty store: no geometry, every view option off, no hotkey, and the message a
// default SwitchMessage holds.
void WindowSettingsTest::nothingSavedReadsAsNothing()
{
    const WindowSettings settings;
    QVERIFY(settings.Geometry().isEmpty());
    QVERIFY(!settings.FullScreen());
    QVERIFY(!settings.StayOnTop());
    QVERIFY(!settings.DarkStage());
    QVERIFY(settings.Hotkey().isEmpty());
    QVERIFY(settings.Message() == SwitchMessage{});
}

void WindowSettingsTest::eachValueIsStoredUnderItsKey()
{
    // The length is given because the fifth byte is zero; without it the text would end there and
    // a value cut short would go unnoticed.
    const QByteArray geometry("\x01\xd9\xd0\xcb\x00\x03", 6);
    {
        WindowSettings settings;
        settings.SetGeometry(geometry);
        settings.SetFullScreen(true);
        settings.SetStayOnTop(true);
        settings.SetDarkStage(true);
        settings.SetHotkey(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F9));
    }
    const QSettings raw(QStringLiteral("Trelvo"), QStringLiteral("Trelvo"));
    QCOMPARE(raw.value(QStringLiteral("window/geometry")).toByteArray(), geometry);
    QCOMPARE(raw.value(QStringLiteral("window/fullScreen")).toBool(), true);
    QCOMPARE(raw.value(QStringLiteral("window/stayOnTop")).toBool(), true);
    QCOMPARE(raw.value(QStringLiteral("window/darkStage")).toBool(), true);
    // The hotkey is kept in Qt's portable form, which does not change with the user's language or
    // platform.
    QCOMPARE(raw.value(QStringLiteral("hotkey/key")).toString(), QStringLiteral("Ctrl+Shift+F9"));

    WindowSettings settings;
    QCOMPARE(settings.Geometry(), geometry);
    QVERIFY(settings.FullScreen());
    QVERIFY(settings.StayOnTop());
    QVERIFY(settings.DarkStage());
    QCOMPARE(settings.Hotkey(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F9));
    // No key is kept as an empty text, and reads as none.
    settings.SetHotkey({});
    settings.SetFullScreen(false);
    QVERIFY(settings.Hotkey().isEmpty());
    QVERIFY(!settings.FullScreen());
    // This object was opened before the change and still sees it, because QSettings objects for
    // the same store share their data within a process.
    QCOMPARE(raw.value(QStringLiteral("hotkey/key")).toString(), QString());
}

// A state without a value is written as the word "none", so that it stays apart from 0, which is a
// value to send. The second message takes both ends of the range, 0 and 127, and leaves out the
// other state.
void WindowSettingsTest::theMessageIsStoredAsNumbersOrNone()
{
    WindowSettings().SetMessage({80, std::nullopt, 100});
    const QSettings raw(QStringLiteral("Trelvo"), QStringLiteral("Trelvo"));
    QCOMPARE(raw.value(QStringLiteral("message/controller")).toString(), QStringLiteral("80"));
    QCOMPARE(raw.value(QStringLiteral("message/pre")).toString(), QStringLiteral("none"));
    QCOMPARE(raw.value(QStringLiteral("message/post")).toString(), QStringLiteral("100"));
    QVERIFY((WindowSettings().Message() == SwitchMessage{80, std::nullopt, 100}));

    WindowSettings().SetMessage({0, 127, std::nullopt});
    QVERIFY((WindowSettings().Message() == SwitchMessage{0, 127, std::nullopt}));
}

void WindowSettingsTest::aStoredMessageThatIsNotValidReadsAsTheDefaults_data()
{
    QTest::addColumn<QString>("text");
    // One past each end of 0 to 127, then texts that are not plain whole decimal numbers: empty,
    // letters, a fraction and a hexadecimal form.
    for (const char* text : {"128", "-1", "", "abc", "7.5", "0x10"})
        QTest::newRow(text) << QString::fromLatin1(text);
}

void WindowSettingsTest::aStoredMessageThatIsNotValidReadsAsTheDefaults()
{
    QFETCH(QString, text);
    {
        QSettings raw(QStringLiteral("Trelvo"), QStringLiteral("Trelvo"));
        raw.setValue(QStringLiteral("message/controller"), text);
        raw.setValue(QStringLiteral("message/pre"), text);
        raw.setValue(QStringLiteral("message/post"), QStringLiteral("64"));
    }
    // Each field falls back by itself: the unreadable controller becomes 74 and the unreadable
    // value for PRE becomes 0, while the valid 64 for POST is kept.
    QVERIFY((WindowSettings().Message() == SwitchMessage{74, 0, 64}));
    // "none" stands for a state's value, never for the controller.
    QSettings(QStringLiteral("Trelvo"), QStringLiteral("Trelvo"))
        .setValue(QStringLiteral("message/controller"), QStringLiteral("none"));
    QCOMPARE(WindowSettings().Message().controller, std::uint8_t(74));
}

void WindowSettingsTest::theMidiInputIsKeptInWords_data()
{
    QTest::addColumn<QStringList>("stored"); // as the keys below, in their order
    // False for rows whose stored words are not what their choice would be written as: the row
    // with nothing stored and the one with unreadable words.
    QTest::addColumn<bool>("writesBack");
    QTest::addColumn<InputChoice>("read");
    QTest::newRow("nothing") << QStringList() << false << InputChoice{};
    // Numbers in the words and in the trigger are the same: "Note 36 on channel 10" reads as note
    // 36 and channel 10, with no shift to a channel counted from zero.
    QTest::newRow("a note that follows")
        << QStringList{"a2j:Pedal (capture): Pedal MIDI 1", "JACK", "Note 36 on channel 10",
                       "followsTheValue", "Synth:in", "JACK"}
        << true
        << InputChoice{"a2j:Pedal (capture): Pedal MIDI 1",
                       "JACK",
                       {TriggerKind::Note, 36, 10},
                       TriggerMode::FollowsTheValue,
                       "Synth:in",
                       "JACK"};
    QTest::newRow("a program on any channel, each press")
        << QStringList{"Pad:Pad MIDI 1", "ALSA", "Program 5 on any channel", "eachPressFlips", "",
                       ""}
        << true
        << InputChoice{"Pad:Pad MIDI 1", "ALSA", {TriggerKind::Program, 5, kAnyChannel},
                       TriggerMode::EachPressFlips, "", ""};
    // Words that name no trigger or mode, as a hand-edited file may hold, read as the defaults.
    QTest::newRow("unreadable trigger and mode")
        << QStringList{"Pad", "JACK", "Controller 128 on channel 1", "latching", "Synth:in", "JACK"}
        << false << InputChoice{"Pad", "JACK", {}, TriggerMode::EachPressFlips, "Synth:in", "JACK"};
}

void WindowSettingsTest::theMidiInputIsKeptInWords()
{
    QFETCH(QStringList, stored);
    QFETCH(bool, writesBack);
    QFETCH(InputChoice, read);
    const QStringList keys{"midiInput/source", "midiInput/sourceService", "midiInput/trigger",
                           "midiInput/mode",   "midiInput/feedback",      "midiInput/feedbackService"};
    QSettings raw(QStringLiteral("Trelvo"), QStringLiteral("Trelvo"));
    // Goes by the number of stored words, so the row with none leaves all the keys unset.
    for (qsizetype i = 0; i < stored.size(); ++i)
        raw.setValue(keys[i], stored[i]);
    raw.sync();
    QCOMPARE(WindowSettings().MidiInput(), read);
    if (!writesBack)
        return;
    // Empties the store first; otherwise the comparison below would find the words written above,
    // even if SetMidiInput wrote nothing.
    raw.clear();
    raw.sync();
    WindowSettings().SetMidiInput(read);
    raw.sync();
    for (qsizetype i = 0; i < stored.size(); ++i)
        QCOMPARE(raw.value(keys[i]).toString(), stored[i]);
}

#ifndef _WIN32
// Reads a file written by hand as text, then has the setters produce it again. It is left out on
// Windows, where the native format is the registry and no such file exists.
void WindowSettingsTest::aUsersFileReadsAndIsWrittenAsBefore()
{
    const QByteArray text = "[hotkey]\n"
                            "key=Ctrl+Alt+P\n"
                            "\n"
                            "[window]\n"
                            "darkStage=true\n"
                            "fullScreen=false\n"
                            "geometry=@ByteArray(\\x1\\xd9\\xd0\\xcb\\0\\x3)\n"
                            "stayOnTop=true\n";
    const QString path = folder->filePath(QStringLiteral("Trelvo/Trelvo.conf"));
    // QFile does not create missing folders, so opening the file would fail without this.
    QVERIFY(QDir().mkpath(folder->filePath(QStringLiteral("Trelvo"))));
    {
        // The block closes the file, and so writes out its buffer, before the settings read it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    {
        const WindowSettings settings;
        QCOMPARE(settings.Geometry(), QByteArray("\x01\xd9\xd0\xcb\x00\x03", 6));
        QVERIFY(!settings.FullScreen());
        QVERIFY(settings.StayOnTop());
        QVERIFY(settings.DarkStage());
        QCOMPARE(settings.Hotkey(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
    }
    // With the old file gone, the text read at the end can only come from the setters.
    QVERIFY(QFile::remove(path));
    {
        // The block ends before the file is read, because QSettings may hold changes back until it
        // is destroyed.
        WindowSettings settings;
        settings.SetHotkey(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P));
        settings.SetFullScreen(false);
        settings.SetGeometry(QByteArray("\x01\xd9\xd0\xcb\x00\x03", 6));
        settings.SetStayOnTop(true);
        settings.SetDarkStage(true);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared byte for byte, so the order of sections and keys and the escapes in the geometry
    // count as well as the values.
    QCOMPARE(file.readAll(), text);
}
#endif

QTEST_GUILESS_MAIN(WindowSettingsTest)
#include "WindowSettingsTest.moc"
