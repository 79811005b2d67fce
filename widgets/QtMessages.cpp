#include "widgets/QtMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

void ShowQtMessageBox(const std::string& text, MessageIcon icon,
                      const std::function<void()>& shown)
{
    QMessageBox box(icon == MessageIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                    QStringLiteral("Trelvo"), QString::fromStdString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    // The box's line, once the box is on screen.
    QTimer::singleShot(0, &box, shown);
    box.exec();
}
