// The layout of a window's client area under its menu bar: a title above, a large control in
// the middle, a button below, each placed at the window's start-up size.
#pragma once

#include <QLayout>
#include <QRect>
#include <QSize>

// At its start-up size each control sits at the place it was given; a larger area keeps the
// title and Exit at their size and centred, widens the margins around the switch as the area
// grows in both directions, and gives the switch the rest. With the switch alone, it fills the
// area. The controls stay the window's own children, so that a click on the switch passes
// through no widget in between.
class ClientAreaLayout final : public QLayout
{
public:
    enum Role
    {
        Title,
        Switch,
        Exit,
        // A line right under the switch, as wide as it and of its start-up height; at the
        // foot of the area with the switch alone.
        Under,
        // A notice across the foot of the area, under everything, while it is shown: the area
        // grows by its height.
        Notice,
        Roles
    };

    // Lays out \a window's client area, whose start-up and least size is \a size.
    ClientAreaLayout(QWidget* window, QSize size);
    ~ClientAreaLayout() override;

    // Puts \a control at \a place, given in client-area coordinates at the start-up size.
    void Place(QWidget* control, Role role, const QRect& place);

    // Gives the whole area to the switch (\a alone), or lays out every control.
    void SetSwitchAlone(bool alone);

    // Controls come in through Place alone, each with its role.
    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;

    QSize sizeHint() const override { return size_ + QSize(0, NoticeHeight()); }
    QSize minimumSize() const override { return sizeHint(); }
    QSize maximumSize() const override { return {QLAYOUTSIZE_MAX, QLAYOUTSIZE_MAX}; }
    // None, though it stretches: a window whose layout expands starts at least 200 x 100.
    Qt::Orientations expandingDirections() const override { return {}; }

    void setGeometry(const QRect& rect) override;

private:
    void Put(Role role, const QRect& place);
    // The notice's height while it is shown, else 0.
    int NoticeHeight() const;

    struct Placed
    {
        QLayoutItem* item = nullptr;
        QRect place;
    };

    QSize size_;
    Placed placed_[Roles];
    bool alone_ = false;
};
