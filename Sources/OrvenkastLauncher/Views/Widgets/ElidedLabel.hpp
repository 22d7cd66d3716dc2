#pragma once
// A label that wraps its text at word boundaries over at most a given number
// of lines and ends the last line with "…" when the text does not fit.

#include <QString>
#include <QWidget>

namespace orvenkast {

/// Draws `text()` in the widget's font and the palette's WindowText colour,
/// each line aligned by `alignment()` (horizontal part; lines start at the
/// top). Its height follows its width (height-for-width): as many lines as
/// the text needs, up to `maximumLines()`, none for an empty text. Setting
/// the text it already has does nothing (no relayout, no repaint).
class ElidedLabel : public QWidget {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    ElidedLabel(const QString& text, int maximumLines, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);

    int maximumLines() const { return maximumLines_; }
    void setMaximumLines(int lines);

    Qt::Alignment alignment() const { return alignment_; }
    void setAlignment(Qt::Alignment alignment);

    /// The lines as drawn at `width`: wrapped, at most `maximumLines()`, the
    /// last one elided with "…" when text is left over.
    QStringList displayedLines(int width) const;
    /// Whether the text, drawn at the current width, had to be cut.
    bool isElided() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Layout {
        QStringList lines;
        bool elided = false;
    };
    Layout layOut(int width) const;

    QString text_;
    int maximumLines_ = 1;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};

}  // namespace orvenkast
