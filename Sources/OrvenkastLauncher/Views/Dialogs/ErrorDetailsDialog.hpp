#pragma once
// The sheet that shows a failure needing more than the status line: a title
// in red, a short message and a long technical record the user can read,
// select and copy for support (a migration's error record and the path of
// its log).

#include <functional>
#include <string>

#include "Views/Dialogs/Dialogs.hpp"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvenkast {

/// 520 px wide, as high as its content (the details box is always 220 px:
/// a long record scrolls inside it and never grows the sheet); padding 22,
/// spacing 12, background #F5F5F5.
///
/// - "Copiar detalles" clears the clipboard and puts exactly the details on
///   it as plain text (not the title, not the message); the sheet stays.
/// - "Cerrar", the default button, and Return (also inside the details
///   box) emit `closed`.
/// - Escape does nothing; a window close emits `closed`.
/// `closed` is emitted at most once. Main thread.
class ErrorDetailsDialog : public ClosingSheet {
    Q_OBJECT

public:
    ErrorDetailsDialog(QWidget* parent, std::string title, std::string message, std::string details);

    /// What "Copiar detalles" does.
    void copyDetails();

    QPushButton* copyButton() const { return copyButton_; }
    QPushButton* closeButton() const { return closeButton_; }
    QPlainTextEdit* detailsBox() const { return detailsBox_; }

protected:
    void cancel() override;
    bool escapeCancels() const override { return false; }

private:
    void closeSheet();

    std::string details_;
    QPlainTextEdit* detailsBox_ = nullptr;
    QPushButton* copyButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
};

}  // namespace orvenkast
