/*
 * Implements the dialogs' shared builders on palettes, fonts and layout hints; colours are set on
 * each widget's own palette, and heights are measured from the layout.
 */
#include "Views/Dialogs/DialogKit.hpp"

#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPalette>
#include <QPushButton>

#include "Views/Widgets/LauncherStyle.hpp"

namespace orvenkast::dialogKit {

RoundedPanel::RoundedPanel(QColor fill, QColor border, int radius, QWidget* parent)
    : QWidget(parent), fill_(fill), border_(border), radius_(radius) {}

void RoundedPanel::setBorder(const QColor& border) {
    border_ = border;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1 px line is centred on its path, so the path is inset by half a pixel. In a widget 100 px
    // wide it runs from 0.5 to 99.5, and the line fills the outermost pixels instead of being cut
    // off.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(border_.isValid() ? QPen(border_, 1) : QPen(Qt::NoPen));
    painter.setBrush(fill_);
    painter.drawRoundedRect(area, radius_, radius_);
}

// The length is passed because a `string_view` need not end in a zero byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string utf8(const QString& text) { return text.toStdString(); }

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool wrap) {
    auto* result = new QLabel(parent);
    // Set before the text, so that markup in it is never taken for rich text.
    result->setTextFormat(Qt::PlainText);
    result->setText(text);
    result->setFont(font);
    result->setWordWrap(wrap);
    setTextColour(*result, colour);
    return result;
}

void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    // A widget inside a button draws with the button's foreground role,
    // ButtonText: the colour goes to every role a text is drawn with.
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    palette.setColor(QPalette::ButtonText, colour);
    widget.setPalette(palette);
}

QPushButton* primaryButton(const QString& text, const QString& objectName, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    // Push buttons in a `QDialog` are auto-default unless told otherwise, and Return in a text
    // field would then click one.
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
    // Without this a child widget does not paint its Window colour.
    widget.setAutoFillBackground(true);
}

void fitHeightToContent(QDialog& dialog, int width) {
    QLayout* layout = dialog.layout();
    if (!layout) {
        dialog.setFixedWidth(width);
        return;
    }
    // Brings the layout up to date first, so that widgets just shown or hidden count in the
    // measure.
    layout->activate();
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    // Replaces the previous fixed height, so the dialog can shrink as well as grow.
    dialog.setFixedSize(width, height);
}

}  // namespace orvenkast::dialogKit
