/*
 * Hands out a placeholder for the two toolbar extension icons and passes other requests to the
 * proxied style. The placeholder's engine fetches the real icon from the base style at the first
 * call that needs it, keeps it, and forwards painting and measuring to it.
 */
#include "widgets/DeferredIconStyle.h"

#include <QIconEngine>
#include <QPainter>
#include <QPointer>

namespace {

// An icon that asks the style for the real one the first time it is painted or measured.
class DeferredIconEngine final : public QIconEngine
{
public:
    DeferredIconEngine(QStyle* style, QStyle::StandardPixmap which) : style_(style), which_(which)
    {
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override
    {
        Real().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Real().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        return Real().pixmap(size, scale, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return Real().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return Real().availableSizes(mode, state);
    }
    // Answered without calling Real, since a mere check for an icon would otherwise read it.
    bool isNull() override { return false; }
    // A copy made after the first read shares the icon; one made before reads its own.
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }
    QString key() const override { return QStringLiteral("trelvo.deferred"); }

private:
    const QIcon& Real()
    {
        if (!read_) {
            // Set even if the style has gone, so the icon then stays empty and is not asked for
            // again.
            read_ = true;
            if (style_)
                real_ = style_->standardIcon(which_);
        }
        return real_;
    }

    // Becomes null when the style is destroyed, as an icon may outlive it.
    QPointer<QStyle> style_;
    QStyle::StandardPixmap which_;
    bool read_ = false;
    QIcon real_;
};

} // namespace

DeferredIconStyle::DeferredIconStyle(const QString& baseKey) : QProxyStyle(baseKey) {}

QIcon DeferredIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                       const QWidget* widget) const
{
    // A request with an option is not deferred, because the option may be gone by the time of
    // painting. The engine gets the base style, as this one would only return another placeholder.
    if (!option && (icon == SP_ToolBarHorizontalExtensionButton ||
                    icon == SP_ToolBarVerticalExtensionButton))
        return QIcon(new DeferredIconEngine(baseStyle(), icon));
    return QProxyStyle::standardIcon(icon, option, widget);
}
