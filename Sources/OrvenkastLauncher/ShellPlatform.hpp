#pragma once
// What the application shell does differently on each platform:
// ShellPlatform_linux.cpp and ShellPlatform_mac.mm.

#include <QString>
#include <QtCore/qnamespace.h>

class QApplication;
class QWidget;

namespace orvenkast::shell {

/// The launcher looks the same whatever the system's dark-mode setting:
/// Linux: the Fusion style with a fixed light palette; macOS: the light
/// ("aqua") appearance.
void applyLightAppearance(QApplication& application);

/// The title of the application menu: the name on Linux, where the menu bar
/// sits in the window; macOS titles it with the application's own name.
QString applicationMenuTitle(const QString& appName);

/// The physical Control key: Qt::MetaModifier on macOS (where
/// Qt::ControlModifier is Command), Qt::ControlModifier elsewhere.
Qt::KeyboardModifier physicalControlModifier();

/// "Ocultar": hides the application on macOS, minimises the window elsewhere.
void hideApplication(QWidget& window);

}  // namespace orvenkast::shell
