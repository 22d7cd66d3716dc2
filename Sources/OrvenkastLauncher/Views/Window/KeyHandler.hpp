#pragma once
// The keyboard of the implementation list: Down and Up move the selection,
// Return and the keypad's Enter start the selected implementation.

#include <QObject>
#include <QPointer>
#include <QWindow>

class QKeyEvent;

namespace orvenkast {

class LauncherViewModel;

/// An event filter on the main window's QWindow, which sees every key press
/// of that window once, before the focus widget. It acts only while no
/// dialog is open (`QApplication::activeModalWidget()` empty; a
/// window-modal dialog also keeps the main window's keys from it) and no
/// text field has the focus (QLineEdit, QTextEdit, QPlainTextEdit,
/// QAbstractSpinBox); a key with Control, Alt or Meta held passes, while
/// Shift and the keypad flag do not count. Then:
/// - Down: the first row when nothing (or a stale id) is selected, else the
///   next one, staying on the last; swallowed. Passed on an empty list.
/// - Up: the last row when nothing is selected, else the previous one,
///   staying on the first; swallowed. Passed on an empty list.
/// - Return, keypad Enter: with a selected implementation, a new
///   main-thread task runs `startApp(selected, 0)` and the key is
///   swallowed; with none, passed.
/// Auto-repeated presses count like the first. Main thread.
class KeyHandler : public QObject {
    Q_OBJECT

public:
    explicit KeyHandler(LauncherViewModel& model, QObject* parent = nullptr);
    /// Removes the filter from the window it was attached to.
    ~KeyHandler() override;

    /// Filters `window`'s key presses from now on (detached from any
    /// earlier window first). A null window detaches.
    void attach(QWindow* window);
    QWindow* window() const { return window_; }

    /// The decision for one key press; true: swallowed. Acts on the view
    /// model as described above.
    bool handle(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LauncherViewModel& model_;
    QPointer<QWindow> window_;
};

}  // namespace orvenkast
