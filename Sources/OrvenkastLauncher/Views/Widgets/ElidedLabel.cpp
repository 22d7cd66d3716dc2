/*
 * Breaks a text into the lines that fit a width and paints them. layOut does the work for
 * displayedLines, isElided, heightForWidth and paintEvent alike, so the height reported and the
 * lines painted come from the same wrapping. No result is cached: each call wraps the text again
 * with the current font. Setters therefore only store a value and ask for a new geometry, a
 * repaint or both.
 */
#include "Views/Widgets/ElidedLabel.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>

namespace orvenkast {

ElidedLabel::ElidedLabel(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

ElidedLabel::ElidedLabel(const QString& text, int maximumLines, QWidget* parent) : ElidedLabel(parent) {
    text_ = text;
    maximumLines_ = std::max(1, maximumLines);
}

void ElidedLabel::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    update();
}

void ElidedLabel::setMaximumLines(int lines) {
    lines = std::max(1, lines);
    if (lines == maximumLines_) return;
    maximumLines_ = lines;
    updateGeometry();
    update();
}

// Alignment moves lines sideways but never changes where they break, so a repaint is enough.
void ElidedLabel::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

// An empty text or a width of 0 or less gives no lines, hence height 0 and nothing painted.
ElidedLabel::Layout ElidedLabel::layOut(int width) const {
    Layout result;
    if (text_.isEmpty() || width <= 0) return result;
    const QFontMetrics metrics(font());
    // A line feed in the text breaks the line, as a label shows it.
    QString text = text_;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const int start = line.textStart();
        // With maximumLines_ at 2, the first pass sees 0 + 1 and stores a wrapped line; the second
        // sees 1 + 1 and takes the rest of the text.
        if (result.lines.size() + 1 == maximumLines_) {
            // The last line that may be drawn takes all the rest, elided.
            const QString simplified = text.mid(start).replace(QChar::LineSeparator, QLatin1Char(' '));
            const QString elided = metrics.elidedText(simplified, Qt::ElideRight, width);
            result.elided = elided != simplified;
            result.lines.append(elided);
            break;
        }
        // Trimming drops the space or line separator at the break, which would otherwise shift
        // centred or right-aligned text.
        result.lines.append(text.mid(start, line.textLength()).trimmed());
    }
    layout.endLayout();
    return result;
}

QStringList ElidedLabel::displayedLines(int width) const { return layOut(width).lines; }

bool ElidedLabel::isElided() const { return layOut(width()).elided; }

int ElidedLabel::heightForWidth(int width) const {
    const auto lines = static_cast<int>(layOut(width).lines.size());
    return lines * QFontMetrics(font()).lineSpacing();
}

// Asks for the whole text on one unwrapped line; the height for a narrower width comes from
// heightForWidth.
QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int width = std::max(1, metrics.horizontalAdvance(text_));
    return {width, text_.isEmpty() ? 0 : metrics.lineSpacing()};
}

QSize ElidedLabel::minimumSizeHint() const { return {0, 0}; }

void ElidedLabel::paintEvent(QPaintEvent*) {
    const Layout layout = layOut(width());
    if (layout.lines.isEmpty()) return;
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QFontMetrics metrics(font());
    int y = 0;
    for (const QString& line : layout.lines) {
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()),
                         static_cast<int>((alignment_ & Qt::AlignHorizontal_Mask) | Qt::AlignTop | Qt::TextSingleLine),
                         line);
        y += metrics.lineSpacing();
    }
}

void ElidedLabel::changeEvent(QEvent* event) {
    // A new font changes both the wrapping and the line height, so the parent layout must ask
    // again.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QWidget::changeEvent(event);
}

}  // namespace orvenkast
