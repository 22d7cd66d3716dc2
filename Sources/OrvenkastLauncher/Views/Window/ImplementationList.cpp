/*
 * Keeps a column of row widgets in step with the view model and turns the rows' signals into calls
 * on it. A change of the list goes through rebuild, which replaces all rows; a change of selection
 * goes through restyle, which keeps them. Clicks only write to the model, and the highlight
 * follows when selectionChanged comes back.
 */
#include "Views/Window/ImplementationList.hpp"

#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ShellPlatform.hpp"
#include "ViewModel/LauncherViewModel.hpp"
#include "ViewModel/MainThread.hpp"
#include "Views/Widgets/LauncherStyle.hpp"
#include "Views/Window/ImplementationRow.hpp"
#include "Views/Window/KeyHandler.hpp"

namespace orvenkast {

ImplementationList::ImplementationList(LauncherViewModel& model, QWidget* parent)
    : QScrollArea(parent), model_(model), keyHandler_(new KeyHandler(model, this)) {
    setObjectName(QStringLiteral("implementationList"));
    launcherStyle::apply(*this);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::NoFocus);

    column_ = new QWidget;
    column_->setObjectName(QStringLiteral("implementationColumn"));
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(0);
    // The stretch stays last and takes the spare height, so a few rows sit at the top instead of
    // spreading out.
    columnLayout_->addStretch(1);
    setWidget(column_);

    connect(&model_, &LauncherViewModel::implementationsChanged, this, &ImplementationList::rebuild);
    connect(&model_, &LauncherViewModel::selectionChanged, this, &ImplementationList::restyle);
    rebuild();
}

// Detaches while keyHandler_ still exists; child objects are deleted later, in the base class
// destructors.
ImplementationList::~ImplementationList() { keyHandler_->attach(nullptr); }

void ImplementationList::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    // The window's QWindow exists once the window is shown.
    keyHandler_->attach(window()->windowHandle());
}

void ImplementationList::rebuild() {
    ++rebuildCount_;
    for (ImplementationRow* row : rows_) {
        // A row may be the sender of the signal that led here.
        row->hide();
        columnLayout_->removeWidget(row);
        // Deletion waits for the event loop, so a row whose signal is still being delivered stays
        // valid until its handler returns.
        row->deleteLater();
    }
    rows_.clear();
    const auto& selection = model_.selection();
    int index = 0;
    for (const auto& implementation : model_.implementations()) {
        auto* row = new ImplementationRow(implementation, selection && *selection == implementation->id(), column_);
        // The lambda holds its own shared_ptr, so the implementation lives at least as long as
        // this connection.
        connect(row, &ImplementationRow::clicked, this,
                [this, implementation](Qt::KeyboardModifiers modifiers) { rowClicked(implementation, modifiers); });
        connect(row, &ImplementationRow::doubleClicked, this, [this, implementation] { startTask(implementation); });
        connect(row, &ImplementationRow::startRequested, this, [this, implementation] { startTask(implementation); });
        // Inserting at 0, 1, 2 and so on keeps list order and leaves the stretch behind the last
        // row.
        columnLayout_->insertWidget(index++, row);
        rows_.push_back(row);
    }
}

void ImplementationList::restyle() {
    const auto& selection = model_.selection();
    for (ImplementationRow* row : rows_) {
        row->setSelected(selection && *selection == row->implementation()->id());
    }
}

void ImplementationList::rowClicked(const std::shared_ptr<Implementation>& implementation,
                                    Qt::KeyboardModifiers modifiers) {
    const Qt::KeyboardModifiers removal = Qt::ShiftModifier | shell::physicalControlModifier();
    // Both modifiers must be held: Shift alone still selects, and further keys such as Alt make no
    // difference.
    if ((modifiers & removal) == removal) {
        model_.setRemovalTarget(implementation);
    } else {
        model_.setSelection(implementation->id());
    }
}

void ImplementationList::startTask(const std::shared_ptr<Implementation>& implementation) {
    // The task runs later, when the model may be gone, so the QPointer is tested then; the
    // captured shared_ptr keeps the implementation alive even if its row has been replaced.
    QPointer<LauncherViewModel> model(&model_);
    mainthread::postTask([model, implementation] {
        if (model) model->startApp(implementation, 0);
    });
}

}  // namespace orvenkast
