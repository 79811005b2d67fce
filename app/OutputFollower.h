// Has the output's owner look at its output on the window's thread: every quarter second
// while it runs, so that a missing output is looked for that often, and whenever the MIDI
// service's threads wake it.
#pragma once

#include <QObject>
#include <QTimer>

class OutputOwner;

class OutputFollower final : public QObject
{
public:
    // Follows \a output on the thread this is made on; wakes are taken from now until the end.
    explicit OutputFollower(OutputOwner& output, QObject* parent = nullptr);
    ~OutputFollower() override;

    // Starts and stops the regular looks; wakes are taken all the same.
    void Start();
    void Stop();

private:
    OutputOwner& output_;
    QTimer timer_;
};
