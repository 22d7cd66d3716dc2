#pragma once
// What the application shell does differently on each platform:
// ShellPlatform_linux.cpp and ShellPlatform_mac.mm.

#include <QString>
#include <QtCore/qnamespace.h>

#include <thread>

class QApplication;
class QWidget;

namespace orvenkast::shell {

/// Starts loading, on a thread of its own, the system's font configuration
/// that the window's first text needs, while the application object
/// connects to the display. Linux: fontconfig's configuration and font
/// caches, the same that Qt's font database loads at its first use; macOS:
/// nothing, the returned thread is empty. Joined before the first window
/// is made, so that Qt never loads it a second time beside it.
std::jthread startLoadingFontConfiguration();

/// Starts loading, on a thread of its own, Qt's image-format plugins once
/// the application object exists. Linux: the menu bar reads its overflow
/// button's icon when it is made, and reading a picture of unnamed format
/// loads every plugin to ask it; macOS: nothing (the menu bar is the
/// system's), the returned thread is empty. Joined before the first window
/// is made.
std::jthread startLoadingImagePlugins();

/// Starts connecting, on a thread of its own, to the desktop's session bus,
/// once the application object exists (Qt's bus needs it). Linux: Qt's
/// accessibility bridge (at the event loop's start) and its menu bar
/// (asking for a global menu) connect to it on the main thread before the
/// window is mapped; where no session bus is named, the connection is an
/// attempt to start one, a child process. Qt keeps the one connection for
/// the process, so the main thread waits at most for the rest of this one.
/// macOS: nothing, the returned thread is empty.
std::jthread startConnectingSessionBus();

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
