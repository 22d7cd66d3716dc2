#pragma once
// Round buttons with no chrome of their own: a filled circle with a white
// glyph over it, and only the circle takes clicks.

#include <QAbstractButton>
#include <QColor>

namespace orvenkast {

/// The common part: a circle `diameter` across, centred in the widget.
/// While pressed the circle is drawn a little lighter, as the plain button
/// style does; a disabled circle button's look is the subclass's choice.
class CircleButton : public QAbstractButton {
    Q_OBJECT

public:
    CircleButton(int diameter, QSize frame, QWidget* parent = nullptr);

    int diameter() const { return diameter_; }
    /// The colour the circle has now.
    virtual QColor circleColour() const = 0;

    QSize sizeHint() const override { return frame_; }

protected:
    bool hitButton(const QPoint& position) const override;
    void paintEvent(QPaintEvent* event) override;
    /// Draws the glyph over the circle; `circle` is the circle's rectangle.
    virtual void paintGlyph(QPainter& painter, const QRectF& circle) = 0;
    /// The opacity of the whole drawing, 1 by default.
    virtual double opacity() const { return 1.0; }

    QRectF circleRect() const;

private:
    int diameter_;
    QSize frame_;
};

/// The toolbar's remote-support button: a 30 px circle in a 40 × 40 frame,
/// #2E9D61 with "✓" when remote support is configured, else
/// `Palette::accent` with "?", the glyph in the system font 19 px bold,
/// white. Its tooltip says which. Disabled (while the view model is busy)
/// it is drawn at half opacity.
class RemoteSupportButton : public CircleButton {
    Q_OBJECT

public:
    explicit RemoteSupportButton(QWidget* parent = nullptr);

    bool isConfigured() const { return configured_; }
    void setConfigured(bool configured);

    QColor circleColour() const override;
    QString glyph() const;

    static QString configuredToolTip() { return QStringLiteral("Gestión remota instalada y vinculada con Velutra"); }
    static QString unconfiguredToolTip() { return QStringLiteral("Configurar gestión remota"); }

protected:
    void paintGlyph(QPainter& painter, const QRectF& circle) override;
    double opacity() const override;

private:
    bool configured_ = false;
};

/// A row's start button: a 28 px circle, #28A745 while enabled, #8DD9A0
/// while disabled, with a white play triangle moved 1 px right of centre;
/// tooltip "Iniciar". While disabled it lets the mouse through to the row
/// (a Qt button would keep it), so a click there selects the row.
class StartButton : public CircleButton {
    Q_OBJECT

public:
    explicit StartButton(QWidget* parent = nullptr);
    QColor circleColour() const override;

protected:
    bool event(QEvent* event) override;
    void paintGlyph(QPainter& painter, const QRectF& circle) override;
};

}  // namespace orvenkast
