/*
 * Lays out a fixed-size dialog by hand, with no layout manager. Positions are given in dialog
 * units, which DialogUnits converts using the dialog's own font, so the frame and the texts scale
 * together.
 */
#include "app/AboutBox.h"

#include "widgets/DialogUnits.h"
#include "widgets/ProgramIcon.h"

#include <QLabel>
#include <QPushButton>

namespace {

// The parent owns the label and deletes it; the returned pointer only serves further set-up.
QLabel* AddText(QWidget* parent, const QString& text, const QRect& rect)
{
    auto* label = new QLabel(parent);
    // Shown as it stands: no mnemonics, no rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setGeometry(rect);
    return label;
}

} // namespace

AboutBox::AboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setWindowTitle(QStringLiteral("About Trelvo"));
    const DialogUnits units(font());
    setFixedSize(units.Size(235, 62));

    auto* name = AddText(this, QStringLiteral("Klund configurer  v " TRELVO_VERSION_SHORT),
                         units.Rect(40, 10, 119, 8));
    name->setObjectName(QStringLiteral("name"));
    AddText(this, QStringLiteral("Freeware, by the Trelvo team"), units.Rect(40, 25, 119, 8))
        ->setObjectName(QStringLiteral("credit"));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    // Right edge at 178 + 50 = 228 of 235, which leaves the same 7 units beside the button as
    // above it.
    ok->setGeometry(units.Rect(178, 7, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    const QPixmap pixmap = ProgramPixmap();
    icon->setPixmap(pixmap);
    icon->setAccessibleName(QStringLiteral("Trelvo"));
    // Only the position is in dialog units: the size is the pixmap's own, so a larger font moves
    // the icon without stretching it.
    icon->setGeometry(QRect(QPoint(units.X(10), units.Y(11)), pixmap.size()));

    AddText(this, QStringLiteral("Designed for live sound engineers"), units.Rect(40, 39, 158, 8))
        ->setObjectName(QStringLiteral("dedication"));

    ok->setFocus();
}
