#include "Views/Dialogs/SheetDialog.hpp"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

#include "Views/Dialogs/ViewPlatform.hpp"

namespace orvenkast {

SheetDialog::SheetDialog(QWidget* parent)
    : QDialog(parent ? parent->window() : nullptr, ViewPlatform::sheetWindowFlags()) {
    setWindowModality(Qt::WindowModal);
}

void SheetDialog::present() {
    disableAutoDefaults();
    open();
}

void SheetDialog::dismiss() {
    if (dismissed_) return;
    dismissed_ = true;
    finished_ = true;
    hide();
    deleteLater();
}

bool SheetDialog::beginFinish() {
    if (finished_) return false;
    finished_ = true;
    return true;
}

void SheetDialog::requestCancel() {
    if (finished_ || !canCancel()) return;
    cancel();
}

void SheetDialog::disableAutoDefaults() {
    for (QPushButton* button : findChildren<QPushButton*>()) button->setAutoDefault(false);
}

void SheetDialog::reject() { requestCancel(); }

void SheetDialog::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
        if (modifiers == Qt::NoModifier) {
            if (escapeCancels()) requestCancel();
            event->accept();
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (modifiers == Qt::NoModifier) {
            // Only an explicit default button answers Return; QDialog would
            // otherwise click the focused or first auto-default one.
            for (QPushButton* button : findChildren<QPushButton*>()) {
                if (button->isDefault() && button->isVisible()) {
                    if (button->isEnabled()) button->click();
                    event->accept();
                    return;
                }
            }
            event->ignore();
            return;
        }
        break;
    default:
        break;
    }
    QDialog::keyPressEvent(event);
}

void SheetDialog::closeEvent(QCloseEvent* event) {
    // The dialog stays until the presenter dismisses it; a close from the
    // window manager is a request to cancel.
    event->ignore();
    if (!dismissed_) requestCancel();
}

void SheetDialog::showEvent(QShowEvent* event) {
    disableAutoDefaults();
    QDialog::showEvent(event);
}

}  // namespace orvenkast
