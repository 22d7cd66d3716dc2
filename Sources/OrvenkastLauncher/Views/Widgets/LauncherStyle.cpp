#include "Views/Widgets/LauncherStyle.hpp"

#include <QFile>
#include <QPushButton>
#include <QStyle>

namespace orvenkast {

namespace launcherStyle {

const QString& sheet() {
    static const QString text = [] {
        QFile file(QStringLiteral(":/OrvenkastLauncher/LauncherStyle.qss"));
        // The resource is compiled into the library; without it nothing
        // is styled, which every look's test shows.
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return QString();
        return QString::fromUtf8(file.readAll());
    }();
    return text;
}

void apply(QWidget& widget, const char* role) {
    if (role) widget.setProperty("role", QString::fromLatin1(role));
    if (widget.styleSheet() != sheet()) {
        widget.setStyleSheet(sheet());
        return;
    }
    // The sheet is there already: its rules are matched again for the new role.
    widget.style()->unpolish(&widget);
    widget.style()->polish(&widget);
    widget.update();
}

}  // namespace launcherStyle

void PrimaryButtonStyle::apply(QPushButton& button) { launcherStyle::apply(button, "primary"); }

void SecondaryButtonStyle::apply(QPushButton& button) { launcherStyle::apply(button, "secondary"); }

}  // namespace orvenkast
