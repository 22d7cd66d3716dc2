#pragma once
// Stand-ins for the dialogs that this build does not carry yet: each shows
// what it was opened with and offers only the way out that reports
// "nothing" (for the error details, "Cerrar", which is all that dialog
// reports). They are `SheetDialog`s like the real ones, so the presenter
// treats them alike.

#include <QString>
#include <QStringList>

#include <functional>

#include "Views/SheetDialog.hpp"

namespace orvenkast {

class PlaceholderDialog : public SheetDialog {
    Q_OBJECT

public:
    /// `kind`: the dialog it stands for ("addImplementation", …), also its
    /// object name. `lines`: what it was opened with, one per line.
    /// `leave`: its one way out, reached by the button `buttonText`, by
    /// Escape when `escapeLeaves`, and by a window close.
    PlaceholderDialog(QWidget* parent, const QString& kind, const QString& title, const QStringList& lines,
                      const QString& buttonText, bool escapeLeaves, std::function<void()> leave);

    QString kind() const { return objectName(); }
    QStringList lines() const { return lines_; }

protected:
    void cancel() override;
    bool escapeCancels() const override { return escapeLeaves_; }

private:
    QStringList lines_;
    bool escapeLeaves_;
    std::function<void()> leave_;
};

}  // namespace orvenkast
