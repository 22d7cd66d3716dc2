/*
 * Animates a ring of strokes by advancing a step counter on a timer and repainting. The timer runs
 * only while the spinner is both running and visible; start, stop, showEvent and hideEvent all
 * leave that decision to syncTimer. Since running_ begins true, a new spinner turns as soon as it
 * is shown.
 */
#include "Views/Widgets/Spinner.hpp"

#include <QPainter>
#include <QPen>

#include <algorithm>

#include "Views/Widgets/Palette.hpp"

namespace orvenkast {

namespace {
constexpr int kStrokes = 12;
constexpr int kStepMilliseconds = 80;
}  // namespace

Spinner::Spinner(QWidget* parent, int diameter) : QWidget(parent), diameter_(diameter), colour_(Palette::muted) {
    setFixedSize(diameter_, diameter_);
    timer_.setInterval(kStepMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make one turn in 960 ms.
        step_ = (step_ + 1) % kStrokes;
        update();
    });
}

void Spinner::start() {
    running_ = true;
    syncTimer();
}

void Spinner::stop() {
    running_ = false;
    // Back to step 0, so a stopped spinner has one fixed picture; hiding keeps the step instead.
    step_ = 0;
    syncTimer();
    update();
}

void Spinner::setColour(const QColor& colour) {
    colour_ = colour;
    update();
}

QSize Spinner::sizeHint() const { return {diameter_, diameter_}; }

void Spinner::syncTimer() {
    if (running_ && isVisible()) {
        if (!timer_.isActive()) timer_.start();
    } else {
        timer_.stop();
    }
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    syncTimer();
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    syncTimer();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const double outer = diameter_ / 2.0;
    const double inner = outer * 0.45;
    QPen pen;
    pen.setWidthF(std::max(1.5, diameter_ / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    for (int i = 0; i < kStrokes; ++i) {
        // The stroke at the current step is fully opaque; the ones behind it fade.
        const int age = (step_ - i + kStrokes) % kStrokes;
        QColor colour = colour_;
        // Age 0 gives alpha 1.0 and age 11 gives 0.2. At step 0, stroke 1 has age (0 - 1 + 12) %
        // 12 = 11, the faintest.
        colour.setAlphaF(1.0 - 0.8 * age / (kStrokes - 1.0));
        pen.setColor(colour);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / kStrokes);
        // Half the pen width is left for the round cap: at diameter 16 the line ends at 7.2 and
        // its cap reaches 8, the widget's edge.
        painter.drawLine(QPointF(0, -inner), QPointF(0, -outer + pen.widthF() / 2.0));
        painter.restore();
    }
}

}  // namespace orvenkast
