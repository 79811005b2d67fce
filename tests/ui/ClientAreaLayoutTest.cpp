// The client area's layout alone, on a plain widget with three controls.
#include "widgets/ClientAreaLayout.h"

#include <QApplication>
#include <QtTest>

#include <cmath>
#include <cstdlib>

namespace {

// The start-up area and the controls' places in it: a title above, the switch, Exit below.
const QSize kStart(200, 180);
const QRect kTitle(50, 10, 100, 16);
const QRect kSwitch(12, 36, 176, 100);
const QRect kExit(60, 150, 80, 22);

struct Window
{
    Window()
    {
        layout = new ClientAreaLayout(&widget, kStart);
        for (QWidget*& control : controls)
            control = new QWidget(&widget);
        layout->Place(controls[ClientAreaLayout::Title], ClientAreaLayout::Title, kTitle);
        layout->Place(controls[ClientAreaLayout::Switch], ClientAreaLayout::Switch, kSwitch);
        layout->Place(controls[ClientAreaLayout::Exit], ClientAreaLayout::Exit, kExit);
    }

    // Lays out an area of \a size.
    void Resize(QSize size)
    {
        widget.resize(size);
        layout->setGeometry(QRect(QPoint(0, 0), size));
    }

    QRect Place(ClientAreaLayout::Role role) const { return controls[role]->geometry(); }

    QWidget widget;
    ClientAreaLayout* layout = nullptr;
    QWidget* controls[ClientAreaLayout::Roles] = {};
};

// How far the middle of \a place lies from the middle of an area \a width wide.
int OffCentre(const QRect& place, int width)
{
    return place.center().x() - (width - 1) / 2;
}

} // namespace

class ClientAreaLayoutTest : public QObject
{
    Q_OBJECT

private slots:
    void theStartUpSizePlacesEachControlWhereGiven();
    void aLargerAreaGoesToTheSwitch_data();
    void aLargerAreaGoesToTheSwitch();
    void theSwitchAloneFillsTheArea();
};

void ClientAreaLayoutTest::theStartUpSizePlacesEachControlWhereGiven()
{
    Window window;
    QCOMPARE(window.layout->minimumSize(), kStart);
    QCOMPARE(window.layout->sizeHint(), kStart);
    QCOMPARE(window.layout->count(), 3);
    window.Resize(kStart);
    QCOMPARE(window.Place(ClientAreaLayout::Title), kTitle);
    QCOMPARE(window.Place(ClientAreaLayout::Switch), kSwitch);
    QCOMPARE(window.Place(ClientAreaLayout::Exit), kExit);
}

void ClientAreaLayoutTest::aLargerAreaGoesToTheSwitch_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("wider") << QSize(600, 180);
    QTest::newRow("taller") << QSize(200, 540);
    QTest::newRow("both") << QSize(601, 363);
    QTest::newRow("one pixel") << QSize(201, 181);
}

void ClientAreaLayoutTest::aLargerAreaGoesToTheSwitch()
{
    QFETCH(QSize, size);
    Window window;
    window.Resize(size);
    const QRect title = window.Place(ClientAreaLayout::Title);
    const QRect toggle = window.Place(ClientAreaLayout::Switch);
    const QRect exit = window.Place(ClientAreaLayout::Exit);
    const QRect area(QPoint(0, 0), size);

    // The title and Exit keep their size and their place across the middle.
    QCOMPARE(title.size(), kTitle.size());
    QCOMPARE(exit.size(), kExit.size());
    QVERIFY(std::abs(OffCentre(title, size.width()) - OffCentre(kTitle, kStart.width())) <= 1);
    QVERIFY(std::abs(OffCentre(exit, size.width()) - OffCentre(kExit, kStart.width())) <= 1);
    // Exit stays at the bottom, the title at the top, the switch between them, all inside.
    for (const QRect& place : {title, toggle, exit})
        QVERIFY(area.contains(place));
    QVERIFY(title.bottom() < toggle.top());
    QVERIFY(toggle.bottom() < exit.top());
    // Every margin around the switch grows as the area does in its lesser direction, to
    // within a pixel; the switch takes the rest.
    const double grown =
        std::min(double(size.width()) / kStart.width(), double(size.height()) / kStart.height());
    const auto grew = [grown](int now, int atStart) {
        return std::abs(now - atStart * grown) <= 1.0;
    };
    QVERIFY(grew(toggle.left(), kSwitch.left()));
    QVERIFY(grew(area.right() - toggle.right(), kStart.width() - 1 - kSwitch.right()));
    // The rows of pixels between the title and the switch, and between the switch and Exit.
    const auto between = [](const QRect& above, const QRect& below) {
        return below.top() - above.bottom() - 1;
    };
    QVERIFY(grew(between(title, toggle), between(kTitle, kSwitch)));
    QVERIFY(grew(between(toggle, exit), between(kSwitch, kExit)));
    QVERIFY(grew(title.top(), kTitle.top()));
    QVERIFY(grew(area.bottom() - exit.bottom(), kStart.height() - 1 - kExit.bottom()));

    // Back at the start-up size, everything is where it was.
    window.Resize(kStart);
    QCOMPARE(window.Place(ClientAreaLayout::Title), kTitle);
    QCOMPARE(window.Place(ClientAreaLayout::Switch), kSwitch);
    QCOMPARE(window.Place(ClientAreaLayout::Exit), kExit);
}

void ClientAreaLayoutTest::theSwitchAloneFillsTheArea()
{
    Window window;
    window.layout->SetSwitchAlone(true);
    for (const QSize size : {kStart, QSize(1024, 768)}) {
        window.Resize(size);
        QCOMPARE(window.Place(ClientAreaLayout::Switch), QRect(QPoint(0, 0), size));
    }
    window.layout->SetSwitchAlone(false);
    window.Resize(kStart);
    QCOMPARE(window.Place(ClientAreaLayout::Switch), kSwitch);
    QCOMPARE(window.Place(ClientAreaLayout::Exit), kExit);
}

QTEST_MAIN(ClientAreaLayoutTest)
#include "ClientAreaLayoutTest.moc"
