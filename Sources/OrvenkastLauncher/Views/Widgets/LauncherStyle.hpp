#pragma once
// The launcher's style sheet: one Qt resource, LauncherStyle.qss, for the
// looks that the palette cannot give (the two button styles, the add
// dialog's environment selector, the migration dialog's source rows, the
// list's frame, the progress bars, the error-details record). Its button
// rules are keyed on the dynamic property "role", the others on a widget's
// object name, so the sheet reaches, in the widget that has it and in that
// widget's children, only the widgets those keys name. Every styled widget
// takes the sheet itself, so it looks the same in the window, in a dialog
// and alone in a test. Main thread.

#include <QString>

class QPushButton;
class QWidget;

namespace orvenkast {

namespace launcherStyle {

/// The sheet's text, read from the resource once.
const QString& sheet();

/// Sets the widget's "role" when `role` is not null, then gives it the
/// sheet. Called again with another role, it restyles the widget.
void apply(QWidget& widget, const char* role = nullptr);

}  // namespace launcherStyle

/// The launcher's two button looks (roles "primary" and "secondary"). Both:
/// system font 13 px semibold, padding 8 px above and below and 15 px at
/// the sides (32 px high with the DejaVu fonts), a rounded rectangle of
/// radius 4 px behind the label, and the whole padded rectangle takes
/// clicks. Continuous (squircle) corners are drawn as circular arcs of the
/// same radius.
///
/// White text on `Palette::brand`, `Palette::brandHover` while pressed;
/// #888888 on #CCCCCC while disabled, also when the button is disabled
/// through a disabled ancestor (the sheet follows the effective state).
struct PrimaryButtonStyle {
    static void apply(QPushButton& button);
};

/// `Palette::ink` text on #E8EEF5, #D9E2EC while pressed. It has no
/// disabled look of its own: a disabled secondary button looks the same.
struct SecondaryButtonStyle {
    static void apply(QPushButton& button);
};

}  // namespace orvenkast
