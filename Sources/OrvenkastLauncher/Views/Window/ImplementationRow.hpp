#pragma once
// One row of the implementation list: the accent bar, the enterprise name,
// the implementation's name with its "DEMO" and "(Migración)" marks, and the
// start button.

#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;

namespace orvenkast {

class ElidedLabel;
class Implementation;
class StartButton;

/// A badge: white text on a filled capsule, 7 px of padding at the sides
/// and 2 px above and below.
class CapsuleBadge : public QWidget {
    Q_OBJECT

public:
    CapsuleBadge(const QString& text, const QColor& fill, const QFont& font, QWidget* parent = nullptr);
    QString text() const { return text_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor fill_;
};

/// The row of one implementation, 63 px high with the DejaVu fonts (13 px of
/// padding above and below the content, then the 1 px line #E2E8F0 along the
/// bottom), white or, while selected, #E3EDFB with the texts in
/// `Palette::brand`.
///
/// It follows its implementation's signals itself: the start button is
/// enabled only while the implementation `isReady` and not `isStartBlocked`
/// (#28A745, else the pale #8DD9A0); "(Migración)" shows only while its mode
/// is `systemPostgres`. "DEMO" shows only for the environment "DEV", exactly.
///
/// Mouse: a left click is reported by `clicked` once the platform's
/// double-click interval has passed without a second click, with the
/// modifiers of the click's release; a double click cancels that pending
/// click, is reported once by `doubleClicked`, and the press and release
/// that belong to it report nothing. A click on the enabled start button is
/// the button's (`startRequested`); one on the disabled button reaches the
/// row.
class ImplementationRow : public QWidget {
    Q_OBJECT

public:
    ImplementationRow(std::shared_ptr<Implementation> implementation, bool selected, QWidget* parent = nullptr);

    const std::shared_ptr<Implementation>& implementation() const { return implementation_; }

    bool isSelected() const { return selected_; }
    /// Restyles the row (colours only; nothing is rebuilt).
    void setSelected(bool selected);

    StartButton* startButton() const { return startButton_; }
    ElidedLabel* nameLabel() const { return nameLabel_; }
    QLabel* inameLabel() const { return inameLabel_; }
    /// Null for a row that is not "DEV".
    CapsuleBadge* demoBadge() const { return demoBadge_; }
    QLabel* migrationMarker() const { return migrationMarker_; }
    /// The bar at the leading edge.
    QWidget* accentBar() const { return accentBar_; }

    /// Whether a single click waits for the double-click interval to pass.
    bool hasPendingClick() const { return clickTimer_.isActive(); }

Q_SIGNALS:
    void clicked(Qt::KeyboardModifiers modifiers);
    void doubleClicked();
    void startRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void applyState();
    void applyColours();

    std::shared_ptr<Implementation> implementation_;
    bool selected_ = false;
    QWidget* accentBar_ = nullptr;
    ElidedLabel* nameLabel_ = nullptr;
    QLabel* inameLabel_ = nullptr;
    CapsuleBadge* demoBadge_ = nullptr;
    QLabel* migrationMarker_ = nullptr;
    StartButton* startButton_ = nullptr;

    QTimer clickTimer_;
    Qt::KeyboardModifiers pendingModifiers_;
    bool pressed_ = false;
    bool inDoubleClick_ = false;
};

}  // namespace orvenkast
