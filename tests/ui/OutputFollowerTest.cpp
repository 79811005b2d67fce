// The output's owner followed on the window's thread when the MIDI service's threads wake it.
#include "app/OutputFollower.h"
#include "SessionFixture.h"

#include <QCoreApplication>
#include <QThread>
#include <QtTest>

#include <optional>
#include <thread>

class OutputFollowerTest : public QObject
{
    Q_OBJECT

private slots:
    void aWakeFromAnotherThreadIsFollowedHereUntilTheEnd();
};

void OutputFollowerTest::aWakeFromAnotherThreadIsFollowedHereUntilTheEnd()
{
    SessionFixture fixture;
    fixture.output.Count();
    fixture.ChooseAt(0);
    fixture.output.Open();
    QCOMPARE(fixture.output.State(), OutputState::Reachable);
    std::optional<OutputFollower> follower(std::in_place, fixture.output);
    Qt::HANDLE followedOn = nullptr;
    fixture.output.SetListener([&] { followedOn = QThread::currentThreadId(); });

    // The service's thread finds the output gone and wakes the owner.
    std::thread([&] { fixture.midi.SetReachable(false); }).join();
    QTRY_COMPARE(fixture.output.State(), OutputState::Unreachable);
    QCOMPARE(followedOn, QThread::currentThreadId());

    // Once the follower has gone, a wake asks for nothing.
    follower.reset();
    std::thread([&] { fixture.midi.SetReachable(true); }).join();
    QCoreApplication::processEvents();
    QCOMPARE(fixture.output.State(), OutputState::Unreachable);
}

QTEST_GUILESS_MAIN(OutputFollowerTest)
#include "OutputFollowerTest.moc"
