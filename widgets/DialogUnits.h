// Dialog units: sizes and positions that follow the dialog font, so that a window laid out
// in them fits its texts at any font size and screen scale.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class DialogUnits
{
public:
    // Units of \a font: a horizontal unit is a quarter of its average character width, a
    // vertical unit an eighth of its character height.
    explicit DialogUnits(const QFont& font);

    int X(int units) const;
    int Y(int units) const;
    QSize Size(int width, int height) const;
    QRect Rect(int x, int y, int width, int height) const;

private:
    int baseX_;
    int baseY_;
};
