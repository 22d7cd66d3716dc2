#pragma once
// The scrolling list of installed implementations in the main window.

#include <QScrollArea>

#include <memory>
#include <vector>

class QVBoxLayout;

namespace orvenkast {

class Implementation;
class ImplementationRow;
class KeyHandler;
class LauncherViewModel;

/// One `ImplementationRow` per element of the view model's
/// `implementations`, in that order, on #FAFAFA inside a 1 px border of
/// #DDDDDD; a vertical scroll bar only when the rows do not fit. The rows
/// are rebuilt only when the list changes (`implementationsChanged`); a
/// selection change restyles the rows, and each row follows its own
/// implementation. The list never scrolls by itself.
///
/// Mouse (the rows' signals): a click selects the row's implementation; a
/// click with Shift and the physical Control key held sets `removalTarget`
/// instead (the selection stays); a double click, and the start button,
/// start a new main-thread task that runs `startApp(implementation, 0)`.
/// The keyboard is the `KeyHandler`'s, attached to the list's window once
/// it is shown and detached when the list goes away.
class ImplementationList : public QScrollArea {
    Q_OBJECT

public:
    explicit ImplementationList(LauncherViewModel& model, QWidget* parent = nullptr);
    ~ImplementationList() override;

    /// The rows, in list order.
    const std::vector<ImplementationRow*>& rows() const { return rows_; }
    KeyHandler& keyHandler() const { return *keyHandler_; }
    /// How many times the rows were built (tests, benchmarks).
    int rebuildCount() const { return rebuildCount_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuild();
    void restyle();
    void rowClicked(const std::shared_ptr<Implementation>& implementation, Qt::KeyboardModifiers modifiers);
    void startTask(const std::shared_ptr<Implementation>& implementation);

    LauncherViewModel& model_;
    QWidget* column_ = nullptr;
    QVBoxLayout* columnLayout_ = nullptr;
    std::vector<ImplementationRow*> rows_;
    KeyHandler* keyHandler_ = nullptr;
    int rebuildCount_ = 0;
};

}  // namespace orvenkast
