#pragma once
// The add-implementation sheet ("Instalar sistema") over its model: the
// name field and "Buscar", the hidden environment selector, the one result
// row, the status line with its spinner and "Cancelar".

#include <QAbstractButton>

#include <functional>
#include <memory>
#include <vector>

#include "Views/Dialogs/AddImplementationModel.hpp"
#include "Views/Dialogs/Dialogs.hpp"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QShortcut;
class QVBoxLayout;
class QWidget;

namespace orvenkast {

class Implementation;
class Spinner;

/// One result: the enterprise name, "iname · city", and "Instalar" (brand)
/// or "Instalada" (muted). White, 12 px of padding; the whole row takes
/// clicks; disabled when the implementation is installed.
class AddImplementationResultRow : public QAbstractButton {
    Q_OBJECT

public:
    AddImplementationResultRow(std::shared_ptr<Implementation> implementation, QWidget* parent);
    const std::shared_ptr<Implementation>& implementation() const { return implementation_; }
    /// "Instalar" or "Instalada".
    QString actionText() const;
    QString detailText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<Implementation> implementation_;
    QLabel* detail_ = nullptr;
    QLabel* action_ = nullptr;
};

/// 420 px wide, as high as its content; padding 22, spacing 14, #F5F5F5.
///
/// - Return in the name field searches (never "Cancelar": no button is
///   auto-default); the field and "Buscar" are disabled while a search runs.
/// - Control+Shift+Return (the physical Control key; a shortcut of the
///   window, so it fires inside the field) shows or hides the "Ambiente"
///   selector ("Producción" / "Demo"), busy or not.
/// - A click on a row that is not installed: `finishedWith(implementation)`;
///   "Cancelar", Escape or a window close: `finishedWith(nullptr)`, also while a
///   search runs, whose answer is then dropped.
/// `finishedWith` is emitted at most once. Main thread.
class AddImplementationDialog : public AddImplementationSheet {
    Q_OBJECT

public:

    AddImplementationDialog(QWidget* parent, std::vector<std::shared_ptr<Implementation>> installed,
                            std::shared_ptr<const ImplementationCheck> check);

    AddImplementationModel& model() { return *model_; }

    QLineEdit* nameField() const { return nameField_; }
    QPushButton* searchButton() const { return searchButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QPushButton* productionButton() const { return productionButton_; }
    QPushButton* demoButton() const { return demoButton_; }
    QWidget* environmentSelector() const { return selector_; }
    QShortcut* environmentShortcut() const { return shortcut_; }
    QLabel* statusLabel() const { return status_; }
    Spinner* spinner() const { return spinner_; }
    /// The rows shown now (at most one).
    std::vector<AddImplementationResultRow*> rows() const;

protected:
    void cancel() override;

private:
    void startSearch();
    void refresh();
    void finish(std::shared_ptr<Implementation> implementation);

    AddImplementationModel* model_ = nullptr;
    QShortcut* shortcut_ = nullptr;
    QWidget* selector_ = nullptr;
    QPushButton* productionButton_ = nullptr;
    QPushButton* demoButton_ = nullptr;
    QButtonGroup* environments_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QPushButton* searchButton_ = nullptr;
    QWidget* resultFrame_ = nullptr;
    QVBoxLayout* resultRows_ = nullptr;
    std::vector<AddImplementationResultRow*> rows_;
    QLabel* status_ = nullptr;
    Spinner* spinner_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

}  // namespace orvenkast
