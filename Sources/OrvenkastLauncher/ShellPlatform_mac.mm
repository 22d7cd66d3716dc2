#include "ShellPlatform.hpp"

#import <AppKit/AppKit.h>

#include <QApplication>
#include <QWidget>

namespace orvenkast::shell {

std::jthread startLoadingFontConfiguration() { return {}; }

std::jthread startLoadingImagePlugins() { return {}; }

std::jthread startConnectingSessionBus() { return {}; }

void applyLightAppearance(QApplication&) {
    // The named light appearance, whatever the system's dark-mode setting.
    [NSApp setAppearance:[NSAppearance appearanceNamed:NSAppearanceNameAqua]];
}

QString applicationMenuTitle(const QString& appName) { return appName; }

Qt::KeyboardModifier physicalControlModifier() { return Qt::MetaModifier; }

void hideApplication(QWidget&) { [NSApp hide:nil]; }

}  // namespace orvenkast::shell
