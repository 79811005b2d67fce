// Drives the program's windows under QtTest: runs the main window as the program does and
// acts on it and on the dialogs it opens with real mouse and key events.
#pragma once

#include "SessionFixture.h"
#include "app/MainWindow.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

// Keeps the user's settings (the window's geometry and view) and, where it is a socket, the
// command channel in folders of this run's own, so that no run meets the user's or another
// run's. Call it first in main.
void UseScratchUserSettings();

// Forgets the window's settings, as before the program's first start.
void ForgetWindowSettings();

// The parts of \a fixture as main hands them to the windows.
RunParts PartsOf(SessionFixture& fixture);

// Runs the main window over \a fixture's parts through Application::Run; \a steps act on it
// once it shows and must end it. Returns the result the window ended with.
int RunProgram(SessionFixture& fixture, const std::function<void(MainWindow&)>& steps);

// The push button called \a name in \a window.
QPushButton* Button(QWidget& window, const char* name);

// Clicks menu \a menuTitle of \a window's menu bar, then its item \a itemText.
void ClickMenuItem(QWidget& window, const QString& menuTitle, const QString& itemText);

// The entries of \a list, in its order.
QStringList Entries(const QComboBox* list);

// Moves \a list's selection \a steps entries down (up when negative), as the arrow keys do.
void Step(QComboBox* list, int steps);

// The two Enter keys: Return on the main keyboard, and the keypad's Enter, which comes with
// Qt::KeypadModifier as a real keypad sends it.
enum class EnterKey
{
    Return,
    Keypad,
};
Q_DECLARE_METATYPE(EnterKey)

// A test's data rows "Return" and "keypad Enter", in its column "enter".
void AddEnterKeyRows();

// Presses \a key on \a widget.
void PressEnter(QWidget* widget, EnterKey key);

// Runs \a steps on the next modal dialog of type Dialog once it shows. Call it right before
// the action that opens the dialog; \a steps must close it.
template <typename Dialog>
void OnNextDialog(std::function<void(Dialog&)> steps)
{
    QTimer::singleShot(0, qApp, [steps] {
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        QVERIFY2(dialog, "the dialog did not open");
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        steps(*dialog);
        if (dialog->isVisible()) {
            QTest::qFail("the dialog is still open after the test's steps", __FILE__, __LINE__);
            dialog->reject();
        }
    });
}
