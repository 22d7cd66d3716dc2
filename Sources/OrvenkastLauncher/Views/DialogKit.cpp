/*
 * Small helpers from which dialogs are put together: text conversion, labels and buttons with
 * their look already applied, palette changes and the sizing of a finished dialog. The widgets are
 * created with the given parent, which then owns them.
 */
#include "Views/DialogKit.hpp"

#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPalette>
#include <QPushButton>

#include "Views/ButtonStyles.hpp"

namespace orvenkast::dialogKit {

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string utf8(const QString& text) { return text.toStdString(); }

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool wrap) {
    auto* result = new QLabel(parent);
    // Without this QLabel would guess the format, and a text that looks like markup would be
    // rendered instead of shown literally.
    result->setTextFormat(Qt::PlainText);
    result->setText(text);
    result->setFont(font);
    result->setWordWrap(wrap);
    setTextColour(*result, colour);
    return result;
}

void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    // Labels draw with WindowText and input fields with Text, so setting both serves either kind
    // of widget.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    widget.setPalette(palette);
}

QPushButton* primaryButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    PrimaryButtonStyle::apply(*button);
    return button;
}

QPushButton* secondaryButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    SecondaryButtonStyle::apply(*button);
    return button;
}

void setBackground(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, colour);
    widget.setPalette(palette);
    widget.setAutoFillBackground(true);
}

void fitHeightToContent(QDialog& dialog, int width) {
    QLayout* layout = dialog.layout();
    if (!layout) {
        dialog.setFixedWidth(width);
        return;
    }
    // Applies pending layout changes first, so that widgets just shown or hidden count in the
    // height.
    layout->activate();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    dialog.setFixedSize(width, height);
}

}  // namespace orvenkast::dialogKit
