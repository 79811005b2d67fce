#include "app/SwitchButton.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

// The two fills of POST, a deep red and an amber: the one further in luminance from the
// palette's button colour is used, so that POST and PRE differ in greyscale too.
const QColor kPostOnLight(0xB7, 0x1C, 0x1C);
const QColor kPostOnDark(0xFF, 0xC1, 0x07);
// The idle look's ground and stripes: greys between both states', far from black's and
// white's mid point, so that a black label keeps its contrast on both.
const QColor kIdleGround(0xA8, 0xA8, 0xA8);
const QColor kIdleStripe(0x8C, 0x8C, 0x8C);
// The dark stage's looks: PRE near black with a light grey word, POST amber, and nothing sent
// hatched in greys that lie far from both in luminance, under a white word.
const QColor kDarkPre(0x14, 0x14, 0x14);
const QColor kDarkPreLabel(0xC8, 0xC8, 0xC8);
const QColor kDarkPost(0xFF, 0xB3, 0x00);
const QColor kDarkIdleGround(0x50, 0x50, 0x50);
const QColor kDarkIdleStripe(0x6E, 0x6E, 0x6E);
// How long the mark that a press went out shows.
constexpr int kSentMarkMs = 400;
// The contrast a label keeps against its fill.
constexpr double kLeastContrast = 4.5;

QFont Scaled(const QFont& font, qreal factor)
{
    QFont scaled = font;
    if (font.pointSizeF() > 0)
        scaled.setPointSizeF(font.pointSizeF() * factor);
    else
        scaled.setPixelSize(std::max(1, qRound(font.pixelSize() * factor)));
    return scaled;
}

// Black or white, whichever stands out more against the least contrasting of \a fills.
QColor LabelFor(std::initializer_list<QColor> fills)
{
    double onBlack = 21, onWhite = 21;
    for (const QColor& fill : fills) {
        onBlack = std::min(onBlack, ContrastRatio(Qt::black, fill));
        onWhite = std::min(onWhite, ContrastRatio(Qt::white, fill));
    }
    return onBlack >= onWhite ? QColor(Qt::black) : QColor(Qt::white);
}

QColor Mixed(const QColor& a, const QColor& b)
{
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2,
                  (a.blue() + b.blue()) / 2);
}

// The room the label leaves at each side of the switch.
qreal SideRoom(qreal width)
{
    return 4 + width * 0.06;
}

} // namespace

double RelativeLuminance(const QColor& colour)
{
    const auto linear = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * linear(rgb.red()) + 0.7152 * linear(rgb.green()) +
           0.0722 * linear(rgb.blue());
}

double ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

SwitchButton::SwitchButton(QWidget* parent) : QPushButton(parent)
{
    sentMark_ = new QTimer(this);
    sentMark_->setSingleShot(true);
    // The mark goes once the last press's time is up; presses meanwhile moved that time on.
    connect(sentMark_, &QTimer::timeout, this, [this] {
        if (sentUntil_.hasExpired())
            update();
        else
            sentMark_->start(std::max<qint64>(1, sentUntil_.remainingTime()));
    });
}

void SwitchButton::MarkSent()
{
    sentUntil_.setRemainingTime(kSentMarkMs);
    // A mark that shows already is only held on, without a new timer or paint for each press:
    // restarting a timer costs more than the rest of the press.
    if (sentMark_->isActive())
        return;
    sentMark_->start(kSentMarkMs);
    update();
}

bool SwitchButton::SentMark() const
{
    return sentMark_->isActive();
}

void SwitchButton::SetLabelFont(const QFont& font, int height)
{
    startFont_ = font;
    startHeight_ = height;
    setFont(font);
    FitFont();
}

void SwitchButton::SetReason(const QString& reason)
{
    if (reason == reason_)
        return;
    reason_ = reason;
    update();
}

void SwitchButton::SetDarkStage(bool on)
{
    if (on == darkStage_)
        return;
    darkStage_ = on;
    update();
}

// A press that only wakes the screen goes no further: the button never goes down.
void SwitchButton::mousePressEvent(QMouseEvent* event)
{
    if (waking_ && waking_()) {
        event->accept();
        return;
    }
    QPushButton::mousePressEvent(event);
}

void SwitchButton::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && waking_ &&
        waking_()) {
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

QString SwitchButton::Look() const
{
    return reason_.isEmpty() ? text() : QStringLiteral("idle");
}

SwitchButton::Colours SwitchButton::LookColours() const
{
    Colours colours;
    if (!reason_.isEmpty()) {
        colours.fill = darkStage_ ? kDarkIdleGround : kIdleGround;
        colours.stripe = darkStage_ ? kDarkIdleStripe : kIdleStripe;
        colours.label = LabelFor({colours.fill, colours.stripe});
        colours.border = colours.label;
        return colours;
    }
    if (darkStage_) {
        const bool post = text() == QStringLiteral("POST");
        colours.fill = post ? kDarkPost : kDarkPre;
        colours.stripe = colours.fill;
        colours.label = post ? LabelFor({kDarkPost}) : kDarkPreLabel;
        colours.border = post ? colours.fill.darker(140) : Mixed(kDarkPreLabel, kDarkPre);
        return colours;
    }
    const QColor button = palette().color(QPalette::Button);
    if (text() == QStringLiteral("POST")) {
        colours.fill = ContrastRatio(kPostOnLight, button) >= ContrastRatio(kPostOnDark, button)
                           ? kPostOnLight
                           : kPostOnDark;
        colours.label = LabelFor({colours.fill});
        colours.border = colours.fill.darker(140);
    } else {
        colours.fill = button;
        colours.label = palette().color(QPalette::ButtonText);
        if (ContrastRatio(colours.label, button) < kLeastContrast)
            colours.label = LabelFor({button});
        colours.border = Mixed(colours.label, button);
    }
    colours.stripe = colours.fill;
    return colours;
}

// Paints the look: its fill (striped while idle), its border, the word (struck through while
// idle), the reason under it while idle, the mark that a press went out, and the focus frame
// while the keyboard has moved the focus to it.
void SwitchButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Colours colours = LookColours();
    const QRectF area(rect());
    const auto pressed = [this](const QColor& colour) {
        return isDown() ? colour.darker(115) : colour;
    };

    painter.fillRect(area, pressed(colours.fill));
    if (colours.stripe != colours.fill) {
        const qreal stripe = std::clamp(area.height() / 16, 3.0, 10.0);
        painter.setPen(QPen(pressed(colours.stripe), stripe, Qt::SolidLine, Qt::FlatCap));
        for (qreal x = -area.height(); x < area.width(); x += 3 * stripe)
            painter.drawLine(QPointF(x, area.height()), QPointF(x + area.height(), 0));
    }
    if (reason_.isEmpty()) {
        painter.setPen(QPen(colours.border, 1));
        painter.drawRect(area.adjusted(0.5, 0.5, -0.5, -0.5));
    } else {
        painter.setPen(QPen(colours.border, 2, Qt::DashLine));
        painter.drawRect(area.adjusted(1, 1, -1, -1));
    }

    painter.setPen(colours.label);
    painter.setFont(font());
    if (reason_.isEmpty()) {
        painter.drawText(area, Qt::AlignCenter, text());
    } else {
        const QFont reasonFont = ReasonFont();
        const qreal wordHeight = QFontMetricsF(font(), this).height();
        const qreal reasonHeight = QFontMetricsF(reasonFont, this).height();
        const qreal top = (area.height() - wordHeight - reasonHeight) / 2;
        // Struck through: the word names the state that would be sent, not one that was.
        QFont struck = font();
        struck.setStrikeOut(true);
        painter.setFont(struck);
        painter.drawText(QRectF(0, top, area.width(), wordHeight), Qt::AlignCenter, text());
        painter.setFont(reasonFont);
        painter.drawText(QRectF(0, top + wordHeight, area.width(), reasonHeight),
                         Qt::AlignCenter, reason_);
    }

    if (SentMark()) {
        // A dot in the label's colour in the top right corner, clear of the word.
        const qreal radius = std::clamp(area.height() / 14, 4.0, 24.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours.label);
        painter.drawEllipse(QPointF(area.width() - 3 * radius, 3 * radius), radius, radius);
    }

    QStyleOptionButton option;
    option.initFrom(this);
    if ((option.state & QStyle::State_HasFocus) &&
        (option.state & QStyle::State_KeyboardFocusChange)) {
        painter.setPen(QPen(colours.label, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(area.adjusted(5, 5, -5, -5));
    }
}

void SwitchButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    FitFont();
}

void SwitchButton::FitFont()
{
    if (startHeight_ <= 0 || fitting_)
        return;
    const qreal startCap = QFontMetricsF(startFont_, this).capHeight();
    const qreal h = height();
    // From the start-up height on, the cap height grows by half of each added pixel until it
    // is a quarter of the height, and stays a quarter of it from there.
    const qreal target = std::max(startCap, std::min(h / 4, startCap + (h - startHeight_) / 2));
    qreal factor = 1;
    if (target > startCap && startCap > 0) {
        factor = target / startCap;
        for (int tries = 0; tries < 20; ++tries) {
            if (QFontMetricsF(Scaled(startFont_, factor), this).capHeight() >= target)
                break;
            factor *= 1.01;
        }
        const QFont grown = Scaled(startFont_, factor);
        const QFontMetricsF metrics(grown, this);
        const qreal widest = std::max(metrics.horizontalAdvance(QStringLiteral("POST")),
                                      metrics.horizontalAdvance(QStringLiteral("PRE")));
        const qreal room = width() - 2 * SideRoom(width());
        if (widest > room)
            factor = std::max(1.0, factor * room / widest);
    }
    const QFont fitted = factor == 1 ? startFont_ : Scaled(startFont_, factor);
    if (fitted == font())
        return;
    fitting_ = true;
    setFont(fitted);
    fitting_ = false;
}

QFont SwitchButton::ReasonFont() const
{
    QFont reasonFont = Scaled(font(), 0.5);
    reasonFont.setBold(false);
    const qreal wide = QFontMetricsF(reasonFont, this).horizontalAdvance(reason_);
    const qreal room = width() - 2 * SideRoom(width());
    if (wide > room && wide > 0)
        reasonFont = Scaled(reasonFont, room / wide);
    return reasonFont;
}
