#include "ShellPlatform.hpp"

#import <AppKit/AppKit.h>

#include <QApplication>
#include <QWidget>

namespace orvenkast::shell {

void applyLightAppearance(QApplication&) {
    // The named light appearance, whatever the system's dark-mode setting.
    [NSApp setAppearance:[NSAppearance appearanceNamed:NSAppearanceNameAqua]];
}

QString applicationMenuTitle(const QString& appName) { return appName; }

Qt::KeyboardModifier physicalControlModifier() { return Qt::MetaModifier; }

QAction::MenuRole menuRole(std::string_view action) {
    if (action == "orderFrontStandardAboutPanel:") return QAction::AboutRole;
    if (action == "terminate:") return QAction::QuitRole;
    return QAction::NoRole;
}

void hideApplication(QWidget&) { [NSApp hide:nil]; }

}  // namespace orvenkast::shell
