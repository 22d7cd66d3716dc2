#pragma once
// The branch-change sheet ("Cambio de sucursal"): the user asks the maker's
// portal to move this computer's installation to another branch, then types
// the 4-digit code that a person in charge received. An accepted code
// removes the branch from the implementation's configuration, so that the
// next start asks for the new one.

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Models/ImplementationKey.hpp"
#include "Services/Databases/BranchChangeService.hpp"
#include "ViewModel/MainThread.hpp"
#include "Views/Dialogs/Dialogs.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace orvenkast {

class Spinner;

/// 400 px wide, as high as its content; padding 22, spacing 12, #F5F5F5.
/// Two steps on one form:
///
/// - Request: "Su nombre" and "Describa el cambio" ("A la sucursal " at
///   first; "De la sucursal <n> a la sucursal " once
///   `ImplementationConfig::localDatabase`, read on a worker, gives a
///   branch, unless the field was edited meanwhile; both end in a blank).
///   Return in them does nothing. "Solicitar" sends both trimmed of blanks
///   and tabs (the fields keep what was typed).
/// - Code: "Código de autorización" and a "0000" field; Return or
///   "Confirmar" sends its ASCII digits when there are exactly 4. A valid
///   code clears the branch (`clearBranch` with the check box's value) and
///   ends with `finishedWith(true)`.
///
/// While a portal call runs the whole column is disabled, "Cancelar"
/// included, and neither Escape nor a window close cancels. Idle, "Cancelar",
/// Escape and a window close end with `finishedWith(false)`. `finishedWith` is
/// called at most once; a late answer after the sheet closed is dropped.
/// Codes are never logged. Main thread; the portal calls and the
/// configuration's rewrite run on workers (`mainthread::onWorker`).
class BranchChangeDialog : public YesNoSheet {
    Q_OBJECT

public:
    BranchChangeDialog(QWidget* parent, ImplementationKey implementation,
                       std::shared_ptr<const BranchChangeService> service);

    /// The description the request step shows for `implementation` once
    /// its configuration is read. Reads config.json: a worker's call.
    static std::string prefilledDescription(const ImplementationKey& implementation);

    /// "Solicitar": the request step's action.
    mainthread::Task<> request();
    /// "Confirmar" and Return in the code field.
    mainthread::Task<> confirm();

    bool isBusy() const { return isBusy_; }
    bool isCodeStep() const { return requestId_.has_value(); }
    const std::string& statusText() const { return statusText_; }

    QLineEdit* requesterField() const { return requesterField_; }
    QLineEdit* descriptionField() const { return descriptionField_; }
    QLineEdit* codeField() const { return codeField_; }
    QCheckBox* keepDatabaseBox() const { return keepDatabase_; }
    /// The two labels beside the box; a click on them toggles it.
    QWidget* keepDatabaseLabel() const { return keepDatabaseLabel_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* primaryButton() const { return primaryButton_; }
    QWidget* column() const { return column_; }
    Spinner* spinner() const { return spinner_; }

protected:
    void cancel() override;
    bool canCancel() const override { return !isBusy_; }

private:
    /// Puts `prefilledDescription` in the field when it comes back.
    mainthread::Task<> prefillDescription();
    void setBusy(bool busy);
    void setStatusText(std::string text);
    void refresh();
    void finish(bool authorized);

    ImplementationKey implementation_;
    std::shared_ptr<const BranchChangeService> service_;
    std::optional<std::string> requestId_;
    std::string statusText_;
    bool isBusy_ = false;

    QWidget* column_ = nullptr;
    QWidget* requestStep_ = nullptr;
    QWidget* codeStep_ = nullptr;
    QLineEdit* requesterField_ = nullptr;
    QLineEdit* descriptionField_ = nullptr;
    QLineEdit* codeField_ = nullptr;
    QCheckBox* keepDatabase_ = nullptr;
    QWidget* keepDatabaseLabel_ = nullptr;
    QLabel* status_ = nullptr;
    Spinner* spinner_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* primaryButton_ = nullptr;
};

}  // namespace orvenkast
