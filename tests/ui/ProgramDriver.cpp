/*
 * Runs the main window in the application's own event loop while a test's steps act on it from a
 * zero timer queued before the loop starts. RunProgram picks the visible window from the top-level
 * widgets, takes its result from the finished signal, and closes it itself if the steps leave it
 * open, so that a failed test cannot hang the run. The other functions find controls and send them
 * mouse and key events, which take effect only on widgets already shown.
 */
#include "ProgramDriver.h"

#include "app/Application.h"

#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdlib>

void UseScratchUserSettings()
{
    // Static, because QTemporaryDir deletes its folder when destroyed, and QSettings goes on using
    // the path until the process ends.
    static QTemporaryDir folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder.path());
#ifndef _WIN32
    // The command channel's socket too: a window of another test run is no other Trelvo of
    // this one's, to stand aside for.
    static QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
#endif
}

void ForgetWindowSettings()
{
    QSettings(QStringLiteral("Trelvo"), QStringLiteral("Trelvo")).clear();
}

RunParts PartsOf(SessionFixture& fixture)
{
    return {fixture.output, fixture.toggle, fixture.settings, fixture.messages.Boxes()};
}

int RunProgram(SessionFixture& fixture, const std::function<void(MainWindow&)>& steps)
{
    // Stays -100 when no finished signal came, for instance because the window never opened: a
    // failed QVERIFY below leaves only the lambda, not the test.
    int result = -100;
    QTimer::singleShot(0, qApp, [&] {
        MainWindow* window = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* main = qobject_cast<MainWindow*>(widget); main && main->isVisible())
                window = main;
        }
        QVERIFY2(window, "the main window did not open");
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QObject::connect(window, &MainWindow::finished, [&](int r) { result = r; });
        steps(*window);
        if (window->isVisible()) {
            QTest::qFail("the window is still open after the test's steps", __FILE__, __LINE__);
            window->done(-99);
        }
    });
    static_cast<Application*>(qApp)->Run(PartsOf(fixture));
    return result;
}

QPushButton* Button(QWidget& window, const char* name)
{
    return window.findChild<QPushButton*>(QString::fromLatin1(name));
}

void ClickMenuItem(QWidget& window, const QString& menuTitle, const QString& itemText)
{
    auto* bar = window.findChild<QMenuBar*>();
    QVERIFY(bar);
    for (QAction* top : bar->actions()) {
        if (top->text() != menuTitle)
            continue;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(top).center());
        QMenu* menu = top->menu();
        QTRY_VERIFY(menu->isVisible());
        for (QAction* item : menu->actions()) {
            if (item->text() == itemText) {
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
                return;
            }
        }
    }
    QFAIL(qPrintable("no menu item " + menuTitle + " > " + itemText));
}

QStringList Entries(const QComboBox* list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    return entries;
}

void Step(QComboBox* list, int steps)
{
    list->setFocus();
    // The sign picks the key and the size the number of presses: -2 presses Up twice, so the list
    // passes through each entry between.
    for (int i = 0; i < std::abs(steps); ++i)
        QTest::keyClick(list, steps > 0 ? Qt::Key_Down : Qt::Key_Up);
}

void PressEnter(QWidget* widget, EnterKey key)
{
    if (key == EnterKey::Keypad)
        QTest::keyClick(widget, Qt::Key_Enter, Qt::KeypadModifier);
    else
        QTest::keyClick(widget, Qt::Key_Return);
}

void AddEnterKeyRows()
{
    QTest::addColumn<EnterKey>("enter");
    QTest::newRow("Return") << EnterKey::Return;
    QTest::newRow("keypad Enter") << EnterKey::Keypad;
}
