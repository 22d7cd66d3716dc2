#pragma once
// The launcher's colours and fonts, used by the main window, the list and
// every dialog. Colours are sRGB with full opacity; sizes are logical pixels,
// the same on both platforms (a point on macOS is one logical pixel).

#include <QColor>
#include <QFont>

namespace orvenkast {

/// The five named colours and the fixed colours of the window and its list.
/// The style sheet (LauncherStyle.qss) writes the ones it needs out, with
/// their names beside them.
struct Palette {
    /// Primary buttons, the header's text title, the progress bar, selected-row texts.
    static constexpr QColor brand{0x21, 0x55, 0xA3};
    /// Primary buttons while pressed.
    static constexpr QColor brandHover{0x1A, 0x44, 0x82};
    /// Main text: the toolbar title, unselected enterprise names, secondary-button text.
    static constexpr QColor ink{0x10, 0x2A, 0x43};
    /// Secondary text: unselected implementation names.
    static constexpr QColor muted{0x62, 0x7D, 0x98};
    /// The remote-support button while not configured, the row bar, the "DEMO" badge.
    static constexpr QColor accent{0xD9, 0x77, 0x06};

    static constexpr QColor white{0xFF, 0xFF, 0xFF};
    static constexpr QColor windowBackground{0xF5, 0xF5, 0xF5};
    static constexpr QColor footerText{0xAA, 0xAA, 0xAA};
    static constexpr QColor toolbarSubtitle{0x82, 0x9A, 0xB1};
    static constexpr QColor statusText{0x88, 0x88, 0x88};
    static constexpr QColor remoteSupportConfigured{0x2E, 0x9D, 0x61};

    static constexpr QColor primaryDisabledBackground{0xCC, 0xCC, 0xCC};
    static constexpr QColor primaryDisabledText{0x88, 0x88, 0x88};
    static constexpr QColor secondaryBackground{0xE8, 0xEE, 0xF5};
    static constexpr QColor secondaryPressed{0xD9, 0xE2, 0xEC};

    static constexpr QColor listBackground{0xFA, 0xFA, 0xFA};
    static constexpr QColor listBorder{0xDD, 0xDD, 0xDD};
    static constexpr QColor selectedRow{0xE3, 0xED, 0xFB};
    static constexpr QColor rowSeparator{0xE2, 0xE8, 0xF0};
    static constexpr QColor migrationMarker{0xB4, 0x23, 0x18};
    static constexpr QColor startEnabled{0x28, 0xA7, 0x45};
    static constexpr QColor startDisabled{0x8D, 0xD9, 0xA0};
};

/// The system font at a pixel size. Semibold is QFont::DemiBold (600); a
/// family without a 600 face (DejaVu) draws it bold.
struct Fonts {
    static QFont system(int pixelSize, QFont::Weight weight = QFont::Normal);
    /// The system's fixed-pitch font at a pixel size.
    static QFont monospaced(int pixelSize, QFont::Weight weight = QFont::Normal);
};

}  // namespace orvenkast
