#pragma once
// The base of every dialog of the main window. A dialog never closes
// itself: it reports through its signal, and the main window's
// presenter, which created it for a field of the view model, clears that
// field and dismisses it.

#include <QDialog>

class QCloseEvent;
class QKeyEvent;
class QShowEvent;

namespace orvenkast {

/// A window-modal dialog attached to the main window: a sheet on macOS, a
/// dialog window with a title and no close button of its own elsewhere.
///
/// - Shown with `present()` (QDialog::open()), never exec(): a nested event
///   loop would break the main thread's one queue of work.
/// - No push button is auto-default: Return in a text field never clicks a
///   button behind it. Return clicks only a button made default with
///   `setDefault(true)` (when it is visible and enabled).
/// - Escape, a window-manager close and reject() are routed to the dialog's
///   own `cancel()`, and only while `canCancel()`; Escape only when
///   `escapeCancels()`. None of them hides the dialog.
/// - `beginFinish()` is the finish-once guard: a dialog emits its result
///   signal only when it answers true, which it does once, and never after
///   `dismiss()`.
/// - `dismiss()` hides the dialog and deletes it later (deleteLater): the
///   slot that led to it is still running inside the dialog's emission.
///
/// Main thread only. Work that the dialog awaits off the main thread uses
/// the dialog as its context, so results that come back after it is gone
/// are dropped.
class SheetDialog : public QDialog {
    Q_OBJECT

public:
    /// `parent`: the main window or any widget in it; the dialog belongs to
    /// that widget's window.
    explicit SheetDialog(QWidget* parent);

    /// Shows the dialog, window-modal over its window.
    void present();

    /// Closes the dialog for good: its result signal cannot fire any more,
    /// it is hidden now and deleted on a later turn of the event loop.
    void dismiss();
    bool isDismissed() const { return dismissed_; }

    /// Whether the result signal has fired (or the dialog was dismissed).
    bool hasFinished() const { return finished_; }

    /// What Escape and the window's close do: `cancel()` when `canCancel()`
    /// (and for Escape `escapeCancels()`) and the dialog has not finished.
    void requestCancel();

    /// Turns auto-default off on every push button inside the dialog.
    /// `present()` and every show call it; call it after adding buttons to
    /// a dialog already shown.
    void disableAutoDefaults();

    /// Routed to `requestCancel()`; never hides the dialog.
    void reject() override;

protected:
    /// The dialog's own cancel handler (commonly: finish with "nothing").
    virtual void cancel() = 0;
    /// Whether cancelling is possible now (false while an operation that
    /// must not be interrupted runs).
    virtual bool canCancel() const { return true; }
    /// Whether Escape cancels; a window close cancels regardless.
    virtual bool escapeCancels() const { return true; }

    /// True the first time only, and never once dismissed: emit the result
    /// signal only then.
    bool beginFinish();

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool finished_ = false;
    bool dismissed_ = false;
};

}  // namespace orvenkast
