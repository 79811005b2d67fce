#include "widgets/QtMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

// A box with the caption "Trelvo", \a text and a single OK button, over \a parent.
QMessageBox* MakeBox(const std::string& text, MessageIcon icon, QWidget* parent)
{
    auto* box = new QMessageBox(icon == MessageIcon::Warning ? QMessageBox::Warning
                                                             : QMessageBox::NoIcon,
                                QStringLiteral("Trelvo"), QString::fromStdString(text),
                                QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    return box;
}

// The main window: the active window, else the one plain window that shows.
QWidget* MainWindowShown()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowType() == Qt::Window)
            return widget;
    }
    return nullptr;
}

} // namespace

void ShowQtMessageBox(const std::string& text, MessageIcon icon,
                      const std::function<void()>& shown)
{
    std::unique_ptr<QMessageBox> box(MakeBox(text, icon, QApplication::activeWindow()));
    // The box's line, once the box is on screen.
    QTimer::singleShot(0, box.get(), shown);
    box->exec();
}

std::function<void()> OpenQtMessageBox(const std::string& text, MessageIcon icon,
                                       std::function<void()> shown,
                                       std::function<void()> closed)
{
    QMessageBox* box = MakeBox(text, icon, MainWindowShown());
    box->setWindowModality(Qt::WindowModal);
    QObject::connect(box, &QDialog::finished, box, [box, closed = std::move(closed)] {
        box->deleteLater();
        if (closed)
            closed();
    });
    QTimer::singleShot(0, box, std::move(shown));
    box->open();
    return [guarded = QPointer<QMessageBox>(box)] {
        if (guarded && guarded->isVisible())
            guarded->done(QDialog::Rejected);
    };
}
