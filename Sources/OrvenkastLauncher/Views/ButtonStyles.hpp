#pragma once
// The launcher's two button looks, for every view: a QPushButton styled by a
// style sheet scoped to the button's object name, so that nothing cascades
// into other widgets. Both: system font 13 px semibold, padding 8 px above
// and below and 15 px at the sides (32 px high with the DejaVu fonts), a
// rounded rectangle of radius 4 px behind the label, and the whole padded
// rectangle takes clicks. Continuous (squircle) corners are drawn as
// circular arcs of the same radius.

#include <QString>

class QPushButton;

namespace orvenkast {

/// White text on `Palette::brand`, `Palette::brandHover` while pressed;
/// #888888 on #CCCCCC while disabled, also when the button is disabled
/// through a disabled ancestor (the sheet follows the effective state).
struct PrimaryButtonStyle {
    /// Gives the button the style; a button without an object name is named
    /// "primaryButton" first. Call again after renaming the button.
    static void apply(QPushButton& button);
    /// The sheet for a button of that object name.
    static QString styleSheet(const QString& objectName);
};

/// `Palette::ink` text on #E8EEF5, #D9E2EC while pressed. It has no
/// disabled look of its own: a disabled secondary button looks the same.
struct SecondaryButtonStyle {
    /// As `PrimaryButtonStyle::apply`; the default name is "secondaryButton".
    static void apply(QPushButton& button);
    static QString styleSheet(const QString& objectName);
};

}  // namespace orvenkast
