// Keeps the screen on while the window asks it to (full screen), through the desktop's own
// means, and tells whether a press now is the one that only wakes a blanked screen.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

class ScreenAwake : public QObject
{
    Q_OBJECT

public:
    // \a serviceReady says whether the desktop's service may be asked now without waiting (on
    // Linux, whether the session bus has answered); until it does, nothing is asked of it.
    explicit ScreenAwake(std::function<bool()> serviceReady, QObject* parent = nullptr);
    // Lets the screen blank again, if it was kept on.
    ~ScreenAwake() override;

    // Keeps the screen from blanking (\a on), or lets it blank as the desktop's settings say.
    void Keep(bool on);
    bool Kept() const { return kept_; }

    // Whether a press that comes now is the one that wakes the screen: the screen saver is on,
    // or went off a moment ago, as that press's own input ends it.
    bool Waking() const;

    // The platform's part: what it holds while the screen is kept on.
    struct Platform;

private:
    std::unique_ptr<Platform> platform_;
    bool kept_ = false;
};
