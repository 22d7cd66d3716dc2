/*
 * Puts three slow parts of Qt's start-up on threads of their own and gives the application its
 * fixed look on Linux. Each of the three starters makes one library call for what it leaves behind
 * in the process; the thread hands no result back, and joining it is how the caller learns that
 * the work is done. The caller must keep the returned std::jthread, whose destructor joins:
 * dropped at once, it would block right there and the head start would be lost.
 */
#include "ShellPlatform.hpp"

#include <QApplication>
#include <QColor>
#include <QDBusConnection>
#include <QImageReader>
#include <QPalette>
#include <QStyleFactory>
#include <QWidget>

#include <fontconfig/fontconfig.h>

namespace orvenkast::shell {

std::jthread startLoadingFontConfiguration() {
    return std::jthread([] { FcInit(); });
}

std::jthread startLoadingImagePlugins() {
    // Listing the formats loads each plugin, as the menu bar's icon would;
    // Qt's plugin loader serves any thread.
    return std::jthread([] { QImageReader::supportedImageFormats(); });
}

std::jthread startConnectingSessionBus() {
    return std::jthread([] { QDBusConnection::sessionBus(); });
}

void applyLightAppearance(QApplication& application) {
    // setStyle takes ownership of the style object, so nothing here deletes it.
    application.setStyle(QStyleFactory::create("Fusion"));
    // A fixed light palette: the desktop's colour scheme (a dark theme
    // included) does not reach the window.
    QPalette palette;
    const QColor window(0xEF, 0xEF, 0xEF);
    const QColor text(0x00, 0x00, 0x00);
    const QColor disabledText(0x8C, 0x8C, 0x8C);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::AlternateBase, QColor(0xF7, 0xF7, 0xF7));
    palette.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xDC));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, QColor(0x7F, 0x7F, 0x7F));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(0xFF, 0x00, 0x00));
    palette.setColor(QPalette::Light, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::Midlight, QColor(0xE3, 0xE3, 0xE3));
    palette.setColor(QPalette::Mid, QColor(0xA0, 0xA0, 0xA0));
    palette.setColor(QPalette::Dark, QColor(0xA0, 0xA0, 0xA0));
    palette.setColor(QPalette::Shadow, QColor(0x69, 0x69, 0x69));
    palette.setColor(QPalette::Highlight, QColor(0x30, 0x8C, 0xC6));
    palette.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
    palette.setColor(QPalette::Link, QColor(0x00, 0x00, 0xFF));
    palette.setColor(QPalette::LinkVisited, QColor(0xFF, 0x00, 0xFF));
    // Must follow the colours above: setColor without a group writes the active, inactive and
    // disabled groups alike, so an earlier grey would be overwritten with black.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    // Handed over once complete, so that the application changes its palette a single time.
    application.setPalette(palette);
}

QString applicationMenuTitle(const QString& appName) { return appName; }

Qt::KeyboardModifier physicalControlModifier() { return Qt::ControlModifier; }

void hideApplication(QWidget& window) { window.showMinimized(); }

}  // namespace orvenkast::shell
