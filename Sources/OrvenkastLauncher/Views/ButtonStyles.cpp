/*
 * Turns palette colours into style sheet text for a push button and installs it there. Both apply
 * functions hand their own styleSheet function to applyNamed, which settles the object name before
 * calling it, because the selector "QPushButton#name" is built from that name. A sheet is one base
 * rule plus state rules that restate just the properties that change.
 */
#include "Views/ButtonStyles.hpp"

#include <QPushButton>

#include "Views/Palette.hpp"

namespace orvenkast {

namespace {

QString common(const QString& selector, const QColor& background, const QColor& text) {
    // One arg() call with three values fills the markers in a single pass, so a "%2" inside an
    // object name stays as it is.
    return QStringLiteral("%1{background-color:%2;color:%3;border:none;border-radius:4px;padding:8px 15px;"
                          "font-size:13px;font-weight:600;}")
        .arg(selector, Palette::hex(background), Palette::hex(text));
}

void applyNamed(QPushButton& button, const QString& defaultName, QString (*sheet)(const QString&)) {
    // Must come before the sheet is built: an empty name would give the selector "QPushButton#"
    // with nothing after the hash.
    if (button.objectName().isEmpty()) button.setObjectName(defaultName);
    button.setStyleSheet(sheet(button.objectName()));
}

}  // namespace

QString PrimaryButtonStyle::styleSheet(const QString& objectName) {
    const QString selector = QStringLiteral("QPushButton#") + objectName;
    return common(selector, Palette::brand, Palette::white) +
           QStringLiteral("%1:pressed{background-color:%2;}").arg(selector, Palette::hex(Palette::brandHover)) +
           QStringLiteral("%1:disabled{background-color:%2;color:%3;}")
               .arg(selector, Palette::hex(Palette::primaryDisabledBackground),
                    Palette::hex(Palette::primaryDisabledText));
}

void PrimaryButtonStyle::apply(QPushButton& button) {
    applyNamed(button, QStringLiteral("primaryButton"), &PrimaryButtonStyle::styleSheet);
}

QString SecondaryButtonStyle::styleSheet(const QString& objectName) {
    const QString selector = QStringLiteral("QPushButton#") + objectName;
    // No disabled rule: the sheet's colours hold in every state.
    return common(selector, Palette::secondaryBackground, Palette::ink) +
           QStringLiteral("%1:pressed{background-color:%2;}").arg(selector, Palette::hex(Palette::secondaryPressed));
}

void SecondaryButtonStyle::apply(QPushButton& button) {
    applyNamed(button, QStringLiteral("secondaryButton"), &SecondaryButtonStyle::styleSheet);
}

}  // namespace orvenkast
