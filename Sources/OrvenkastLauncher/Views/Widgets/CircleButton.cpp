#include "Views/Widgets/CircleButton.hpp"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include "Views/Widgets/Palette.hpp"

namespace orvenkast {

CircleButton::CircleButton(int diameter, QSize frame, QWidget* parent)
    : QAbstractButton(parent), diameter_(diameter), frame_(frame) {
    setFixedSize(frame_);
    setFocusPolicy(Qt::NoFocus);
}

QRectF CircleButton::circleRect() const {
    return {(width() - diameter_) / 2.0, (height() - diameter_) / 2.0, double(diameter_), double(diameter_)};
}

bool CircleButton::hitButton(const QPoint& position) const {
    const QPointF centre = circleRect().center();
    const double dx = position.x() + 0.5 - centre.x();
    const double dy = position.y() + 0.5 - centre.y();
    const double radius = diameter_ / 2.0;
    return dx * dx + dy * dy <= radius * radius;
}

void CircleButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity());
    QColor colour = circleColour();
    if (isDown()) colour = colour.lighter(115);
    const QRectF circle = circleRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(circle);
    paintGlyph(painter, circle);
}

RemoteSupportButton::RemoteSupportButton(QWidget* parent) : CircleButton(30, QSize(40, 40), parent) {
    setObjectName(QStringLiteral("remoteSupportButton"));
    setToolTip(unconfiguredToolTip());
}

void RemoteSupportButton::setConfigured(bool configured) {
    if (configured == configured_) return;
    configured_ = configured;
    setToolTip(configured_ ? configuredToolTip() : unconfiguredToolTip());
    update();
}

QColor RemoteSupportButton::circleColour() const {
    return configured_ ? Palette::remoteSupportConfigured : Palette::accent;
}

QString RemoteSupportButton::glyph() const { return configured_ ? QStringLiteral("✓") : QStringLiteral("?"); }

double RemoteSupportButton::opacity() const { return isEnabled() ? 1.0 : 0.5; }

void RemoteSupportButton::paintGlyph(QPainter& painter, const QRectF& circle) {
    painter.setPen(Palette::white);
    painter.setFont(Fonts::system(19, QFont::Bold));
    painter.drawText(circle, Qt::AlignCenter, glyph());
}

StartButton::StartButton(QWidget* parent) : CircleButton(28, QSize(28, 28), parent) {
    setObjectName(QStringLiteral("startButton"));
    setToolTip(QStringLiteral("Iniciar"));
}

QColor StartButton::circleColour() const { return isEnabled() ? Palette::startEnabled : Palette::startDisabled; }

bool StartButton::event(QEvent* event) {
    if (!isEnabled()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
            // Unhandled: Qt hands it to the row.
            event->ignore();
            return false;
        default:
            break;
        }
    }
    return CircleButton::event(event);
}

void StartButton::paintGlyph(QPainter& painter, const QRectF& circle) {
    // A play triangle 8 px wide and 10 px high, its box centred and then
    // moved 1 px right: a triangle pointing right has its weight left of its
    // box's centre, so a centred box looks off to the left.
    const QPointF centre = circle.center() + QPointF(1.0, 0.0);
    QPainterPath triangle;
    triangle.moveTo(centre.x() - 4.0, centre.y() - 5.0);
    triangle.lineTo(centre.x() + 4.0, centre.y());
    triangle.lineTo(centre.x() - 4.0, centre.y() + 5.0);
    triangle.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::white);
    painter.drawPath(triangle);
}

}  // namespace orvenkast
