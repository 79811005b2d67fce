#include "app/WindowSettings.h"

namespace {

const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kFullScreenKey = QStringLiteral("window/fullScreen");
const QString kStayOnTopKey = QStringLiteral("window/stayOnTop");
const QString kDarkStageKey = QStringLiteral("window/darkStage");
const QString kHotkeyKey = QStringLiteral("hotkey/key");

} // namespace

WindowSettings::WindowSettings() : settings_(QStringLiteral("Trelvo"), QStringLiteral("Trelvo")) {}

QByteArray WindowSettings::Geometry() const
{
    return settings_.value(kGeometryKey).toByteArray();
}

void WindowSettings::SetGeometry(const QByteArray& geometry)
{
    settings_.setValue(kGeometryKey, geometry);
}

bool WindowSettings::FullScreen() const
{
    return settings_.value(kFullScreenKey, false).toBool();
}

void WindowSettings::SetFullScreen(bool on)
{
    settings_.setValue(kFullScreenKey, on);
}

bool WindowSettings::StayOnTop() const
{
    return settings_.value(kStayOnTopKey, false).toBool();
}

void WindowSettings::SetStayOnTop(bool on)
{
    settings_.setValue(kStayOnTopKey, on);
}

bool WindowSettings::DarkStage() const
{
    return settings_.value(kDarkStageKey, false).toBool();
}

void WindowSettings::SetDarkStage(bool on)
{
    settings_.setValue(kDarkStageKey, on);
}

QKeySequence WindowSettings::Hotkey() const
{
    return QKeySequence(settings_.value(kHotkeyKey).toString(), QKeySequence::PortableText);
}

void WindowSettings::SetHotkey(const QKeySequence& key)
{
    settings_.setValue(kHotkeyKey, key.toString(QKeySequence::PortableText));
}
