#pragma once
// A small indeterminate activity indicator: twelve strokes around a centre,
// the brightest one turning while the spinner runs.

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace orvenkast {

/// Square, `diameter` pixels across (16 unless set). It turns only while it
/// is visible and running; `start()` and `stop()` do not change visibility.
/// A stopped spinner draws its strokes still, so a screenshot is the same
/// every time (tests stop it before they grab).
class Spinner : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(QWidget* parent = nullptr, int diameter = 16);

    void start();
    void stop();
    bool isRunning() const { return running_; }

    void setColour(const QColor& colour);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncTimer();

    int diameter_;
    QColor colour_;
    int step_ = 0;
    bool running_ = true;
    QTimer timer_;
};

}  // namespace orvenkast
