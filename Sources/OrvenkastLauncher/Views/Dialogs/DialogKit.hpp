#pragma once
// Small builders that the launcher's dialogs share: labels in the palette's
// fonts and colours, the two button looks, a plain background, and a dialog
// whose width is fixed and whose height follows its content. Main thread.

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>

class QDialog;
class QLabel;
class QLayout;
class QPushButton;

namespace orvenkast::dialogKit {

/// A rounded rectangle behind its children: filled, and outlined with a
/// 1 px line when the border colour is valid. Painted, not styled, so that
/// the labels inside keep the colours of their own palettes (a style sheet
/// on an ancestor would put its own palette over theirs).
class RoundedPanel : public QWidget {
public:
    RoundedPanel(QColor fill, QColor border, int radius, QWidget* parent);
    /// An invalid colour draws no outline.
    void setBorder(const QColor& border);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    QColor border_;
    int radius_;
};

/// A UTF-8 text of ours or of a service as a QString.
QString qs(std::string_view text);
/// A QString back as UTF-8.
std::string utf8(const QString& text);

/// A plain-text label (never rich text, whatever the text holds) in `font`
/// and `colour`; `wrap` lets it break onto as many lines as it needs.
QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent, bool wrap = false);

/// Gives a label another text colour.
void setTextColour(QWidget& widget, const QColor& colour);

/// A button in `PrimaryButtonStyle` / `SecondaryButtonStyle`, named
/// `objectName`; never auto-default.
QPushButton* primaryButton(const QString& text, const QString& objectName, QWidget* parent);
QPushButton* secondaryButton(const QString& text, const QString& objectName, QWidget* parent);

/// Fills the widget's background with `colour` (its own palette, not a
/// style sheet, so nothing cascades to its children).
void setBackground(QWidget& widget, const QColor& colour);

/// Fixes the dialog at `width` and the height its layout needs at that width
/// (height-for-width, so wrapped labels count their lines). Call again after
/// anything that shows, hides or changes a text of the dialog.
void fitHeightToContent(QDialog& dialog, int width);

}  // namespace orvenkast::dialogKit
