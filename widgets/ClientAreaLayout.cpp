/*
 * Computes the place of each control from the rectangle it was given for the start-up size and the
 * area's present size. Place and SetSwitchAlone only record a change and invalidate the layout;
 * the controls move when setGeometry runs. The slots are indexed by role and may be empty, so the
 * functions that Qt calls with an index count filled slots only.
 */
#include "widgets/ClientAreaLayout.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

ClientAreaLayout::ClientAreaLayout(QWidget* window, QSize size) : QLayout(window), size_(size)
{
    setContentsMargins(0, 0, 0, 0);
    // Ties the window's least size to minimumSize, which grows by the notice's height while the
    // notice is shown.
    setSizeConstraint(QLayout::SetMinimumSize);
}

ClientAreaLayout::~ClientAreaLayout()
{
    for (Placed& placed : placed_)
        delete placed.item;
}

void ClientAreaLayout::Place(QWidget* control, Role role, const QRect& place)
{
    addChildWidget(control);
    Placed& placed = placed_[role];
    // Frees only the layout item of a control placed earlier in this role; that widget stays a
    // child of the window.
    delete placed.item;
    placed = {new QWidgetItem(control), place};
    invalidate();
}

void ClientAreaLayout::SetSwitchAlone(bool alone)
{
    alone_ = alone;
    invalidate();
}

void ClientAreaLayout::addItem(QLayoutItem* item)
{
    // The layout owns what it is handed here, so an item without a role is freed rather than
    // leaked.
    delete item;
}

int ClientAreaLayout::count() const
{
    int items = 0;
    for (const Placed& placed : placed_)
        items += placed.item != nullptr;
    return items;
}

QLayoutItem* ClientAreaLayout::itemAt(int index) const
{
    for (const Placed& placed : placed_) {
        // The index drops only at filled slots: with just Title and Exit placed, index 1 skips the
        // empty Switch and gives Exit.
        if (placed.item && index-- == 0)
            return placed.item;
    }
    return nullptr;
}

QLayoutItem* ClientAreaLayout::takeAt(int index)
{
    for (Placed& placed : placed_) {
        // Emptying the slot passes the item to the caller, and the destructor then has nothing to
        // delete for it.
        if (placed.item && index-- == 0)
            return std::exchange(placed.item, nullptr);
    }
    return nullptr;
}

int ClientAreaLayout::NoticeHeight() const
{
    const Placed& notice = placed_[Notice];
    // A widget item counts as empty while its widget is hidden, so hiding the notice gives its
    // height back.
    return notice.item && !notice.item->isEmpty() ? notice.place.height() : 0;
}

void ClientAreaLayout::setGeometry(const QRect& whole)
{
    QLayout::setGeometry(whole);
    const int noticeHeight = NoticeHeight();
    // QRect's bottom is the last row inside, hence the + 1: in an area 200 high from 0, a notice
    // of 20 starts at 180.
    Put(Notice,
        QRect(whole.left(), whole.bottom() + 1 - noticeHeight, whole.width(), noticeHeight));
    const QRect rect = whole.adjusted(0, 0, 0, -noticeHeight);
    const QRect title = placed_[Title].place, toggle = placed_[Switch].place,
                exit = placed_[Exit].place;
    const QRect under = placed_[Under].place;
    const int underHeight = placed_[Under].item ? under.height() : 0;
    if (alone_) {
        // Title and Exit are not placed in this mode and keep the geometry they had.
        Put(Switch, rect.adjusted(0, 0, 0, -underHeight));
        Put(Under, QRect(rect.left(), rect.bottom() + 1 - underHeight, rect.width(), underHeight));
        return;
    }
    const int width = rect.width(), height = rect.height();
    // How much the area has grown, the lesser of its two directions: the margins grow so.
    const double grown = std::min(double(width) / size_.width(), double(height) / size_.height());
    const auto scaled = [grown](int length) { return int(std::lround(length * grown)); };
    const int shift = (width - size_.width()) / 2;

    const QRect titlePlace(title.x() + shift, scaled(title.y()), title.width(), title.height());
    // The margin below Exit scales, its height does not: with a start-up height of 200, Exit at
    // 160 and 30 high leaves 10 below; at twice the size that is 20, so Exit goes to 400 - 20 - 30
    // = 350.
    const QRect exitPlace(exit.x() + shift,
                          height - scaled(size_.height() - exit.bottom() - 1) - exit.height(),
                          exit.width(), exit.height());
    const int left = scaled(toggle.x());
    const int right = width - scaled(size_.width() - toggle.right() - 1);
    const int top = titlePlace.bottom() + 1 + scaled(toggle.y() - title.bottom() - 1);
    const int bottom = exitPlace.y() - scaled(exit.y() - toggle.bottom() - 1);
    Put(Title, titlePlace.translated(rect.topLeft()));
    Put(Exit, exitPlace.translated(rect.topLeft()));
    Put(Switch, QRect(left, top, right - left, bottom - top).translated(rect.topLeft()));
    // The gap between the switch and this line stays as it was at start-up, unscaled.
    Put(Under, QRect(left, bottom + under.y() - toggle.bottom() - 1, right - left, underHeight)
                   .translated(rect.topLeft()));
}

void ClientAreaLayout::Put(Role role, const QRect& place)
{
    if (QWidget* control = placed_[role].item ? placed_[role].item->widget() : nullptr)
        control->setGeometry(place);
}
