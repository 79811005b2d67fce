// The switch: a push button that paints each state in a look of its own, PRE plain, POST
// filled in a strong colour, and a hatched grey with the word struck through and the reason
// under it while nothing is being sent; its label grows with it. The dark stage's looks hold
// whatever the palette: PRE near black, POST amber, nothing sent a hatched mid grey.
#pragma once

#include <QColor>
#include <QDeadlineTimer>
#include <QPushButton>

#include <functional>

class QTimer;

class SwitchButton : public QPushButton
{
    Q_OBJECT
    // "PRE", "POST", or "idle" while nothing is being sent; what paintEvent draws.
    Q_PROPERTY(QString look READ Look)
    // The second line under the word: why nothing is being sent, or empty.
    Q_PROPERTY(QString reason READ Reason)
    // Whether the mark that a press went out shows now.
    Q_PROPERTY(bool sentMark READ SentMark)
    // Whether the dark stage's looks are used in place of the palette's.
    Q_PROPERTY(bool darkStage READ DarkStage WRITE SetDarkStage)

public:
    explicit SwitchButton(QWidget* parent = nullptr);

    // Takes \a font as the label's font at \a height, the switch's start-up height: the font
    // grows from there as the switch does.
    void SetLabelFont(const QFont& font, int height);

    // Shows \a reason under the word in the idle look; empty brings the state's look back.
    void SetReason(const QString& reason);

    QString Look() const;
    QString Reason() const { return reason_; }

    // Has presses from the pointer and the keyboard ignored while \a waking says that a press
    // now only wakes a blanked screen.
    void SetWakingPress(std::function<bool()> waking) { waking_ = std::move(waking); }

    // Shows for a moment, in a corner, that a press went out; the look stays the state's.
    void MarkSent();
    bool SentMark() const;

    // Paints the dark stage's looks (\a on), or the palette's.
    void SetDarkStage(bool on);
    bool DarkStage() const { return darkStage_; }

    // The fill and label colours of the current look in the widget's palette; the idle look
    // has two fills, its stripes.
    struct Colours
    {
        QColor fill;
        QColor stripe;
        QColor label;
        QColor border;
    };
    Colours LookColours() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Sets the label's font for the current size: the start-up font at the start-up height,
    // a cap height of at least a quarter of the height once larger, never wider than fits.
    void FitFont();
    // The second line's font: the window's font grown as the label's has, narrow enough.
    QFont ReasonFont() const;

    QFont startFont_;
    int startHeight_ = 0;
    QString reason_;
    std::function<bool()> waking_;
    QTimer* sentMark_ = nullptr;
    // When the mark that a press went out goes, while the timer runs.
    QDeadlineTimer sentUntil_;
    bool darkStage_ = false;
    bool fitting_ = false;
};

// The WCAG relative luminance of \a colour, from 0 (black) to 1 (white).
double RelativeLuminance(const QColor& colour);

// The WCAG contrast ratio of \a a and \a b, from 1 to 21.
double ContrastRatio(const QColor& a, const QColor& b);
