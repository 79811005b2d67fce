#include "widgets/ScreenAwake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

#include <chrono>
#include <optional>

namespace {

const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
// The screen savers that say when they come on and go off: the desktops' common interface,
// and GNOME's and Xfce's own.
const char* const kWatched[][2] = {
    {"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
    {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"},
    {"/org/xfce/ScreenSaver", "org.xfce.ScreenSaver"},
};
// How long after the screen saver went off a press is still taken for the one that ended it.
// That press's own input ends the screen saver, and its signal comes within a few tens of
// milliseconds; a person who sees the screen come back and then presses takes longer.
constexpr std::chrono::milliseconds kWakeWindow(750);
// The longest the end waits for the screen saver to take its inhibition back.
constexpr int kReleaseTimeoutMs = 250;
// How often the bus is looked for until it has answered, and for how long.
constexpr int kBusLookMs = 250;
constexpr int kBusLooks = 120;

QDBusMessage Call(const QString& method, const QVariantList& arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kService, method);
    message.setArguments(arguments);
    return message;
}

} // namespace

// The desktop's screen saver on the session bus: its inhibition, held by a cookie while the
// screen is kept on, and the last it said of its state. Nothing is asked of it before the bus
// has answered, and no call waits on it but the last.
struct ScreenAwake::Platform : QObject
{
    Q_OBJECT

public:
    explicit Platform(std::function<bool()> busReady) : busReady_(std::move(busReady))
    {
        if (LookForBus())
            return;
        auto* look = new QTimer(this);
        look->setInterval(kBusLookMs);
        connect(look, &QTimer::timeout, this, [this, look, looks = 0]() mutable {
            if (LookForBus() || ++looks >= kBusLooks)
                look->deleteLater();
        });
        look->start();
    }

    // Whether the bus has answered; once it has, follows the screen saver's state, and asks
    // for the inhibition if it is wanted by then.
    bool LookForBus()
    {
        if (bus_)
            return true;
        if (!busReady_ || !busReady_())
            return false;
        bus_ = true;
        QDBusConnection bus = QDBusConnection::sessionBus();
        // From any sender: naming the service would have Qt ask the bus for its owner, and wait.
        for (const auto& [path, interface] : kWatched)
            bus.connect(QString(), QString::fromLatin1(path), QString::fromLatin1(interface),
                        QStringLiteral("ActiveChanged"), this, SLOT(FollowActive(bool)));
        if (wanted_)
            Keep(true);
        return true;
    }

    // Asks for the inhibition (\a on), its cookie coming later, or gives it back; \a wait, at
    // the end, until the screen saver has it back.
    void Keep(bool on, bool wait = false)
    {
        wanted_ = on;
        if (!bus_)
            return;
        if (on && !pending_ && !cookie_) {
            const QDBusMessage message = Call(
                QStringLiteral("Inhibit"),
                {QStringLiteral("Trelvo"), QStringLiteral("The switch is shown full screen")});
            auto* watcher = new QDBusPendingCallWatcher(
                QDBusConnection::sessionBus().asyncCall(message), this);
            pending_ = true;
            connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
                watcher->deleteLater();
                pending_ = false;
                const QDBusPendingReply<uint> reply = *watcher;
                if (reply.isError())
                    return;
                cookie_ = reply.value();
                // Left full screen while the screen saver answered.
                if (!wanted_)
                    Keep(false);
            });
        } else if (!on && cookie_) {
            const QDBusMessage message = Call(QStringLiteral("UnInhibit"), {cookie_});
            cookie_ = 0;
            if (wait)
                QDBusConnection::sessionBus().call(message, QDBus::Block, kReleaseTimeoutMs);
            else
                QDBusConnection::sessionBus().asyncCall(message);
        }
    }

    bool Waking() const
    {
        return active_ || (wentOff_ && std::chrono::steady_clock::now() - *wentOff_ < kWakeWindow);
    }

private slots:
    void FollowActive(bool active)
    {
        if (active_ && !active)
            wentOff_ = std::chrono::steady_clock::now();
        active_ = active;
    }

private:
    std::function<bool()> busReady_;
    bool bus_ = false;
    uint cookie_ = 0;
    bool wanted_ = false;
    bool pending_ = false;
    bool active_ = false;
    std::optional<std::chrono::steady_clock::time_point> wentOff_;
};

ScreenAwake::ScreenAwake(std::function<bool()> serviceReady, QObject* parent)
    : QObject(parent), platform_(std::make_unique<Platform>(std::move(serviceReady)))
{
}

ScreenAwake::~ScreenAwake()
{
    platform_->Keep(false, true);
}

void ScreenAwake::Keep(bool on)
{
    if (on == kept_)
        return;
    kept_ = on;
    platform_->Keep(on);
}

bool ScreenAwake::Waking() const
{
    return platform_->Waking();
}

#include "ScreenAwake_dbus.moc"
