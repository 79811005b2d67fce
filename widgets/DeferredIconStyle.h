// The application's style, with the menu bar's overflow icons read only once they are shown.
// Every QMenuBar asks its style for them as it is made, and the style reads them from image
// files; reading one loads every image-format plugin to ask it about the file, which costs the
// start some milliseconds for a button that shows only when the window is too narrow for its
// menus.
#pragma once

#include <QProxyStyle>

class DeferredIconStyle final : public QProxyStyle
{
public:
    // A style of the key \a baseKey ("Fusion" and the like) under the proxy.
    explicit DeferredIconStyle(const QString& baseKey);

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};
