/*
 * A label that keeps its whole text in QLabel and shortens it only while painting. Show stores the
 * text and SetDarkStage the colours; paintEvent reads both back.
 */
#include "app/DestinationLine.h"

#include <QPainter>

namespace {

// The dark stage's ground and text, those of its PRE.
const QColor kDarkGround(0x14, 0x14, 0x14);
const QColor kDarkText(0xC8, 0xC8, 0xC8);

} // namespace

DestinationLine::DestinationLine(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    setObjectName(QStringLiteral("destination"));
}

void DestinationLine::Show(const QString& output, int channel)
{
    // An unchanged text is not set again, which spares a repaint and a layout update.
    const QString text = DestinationText(output, channel);
    if (text != this->text())
        setText(text);
}

void DestinationLine::SetDarkStage(bool on)
{
    setAutoFillBackground(on);
    // A fresh palette sets no colours of its own, so with on false the label goes back to those it
    // inherits.
    QPalette colours;
    if (on) {
        colours.setColor(QPalette::Window, kDarkGround);
        colours.setColor(QPalette::WindowText, kDarkText);
    }
    setPalette(colours);
}

void DestinationLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = contentsRect();
    painter.setPen(palette().color(foregroundRole()));
    // Elided anew at each paint, so a resize needs no code of its own.
    painter.drawText(area, int(alignment()),
                     fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
}

QString DestinationText(const QString& output, int channel)
{
    return QStringLiteral("%1 \u00B7 channel %2")
        .arg(output.isEmpty() ? QStringLiteral("no MIDI output") : output)
        .arg(channel);
}
