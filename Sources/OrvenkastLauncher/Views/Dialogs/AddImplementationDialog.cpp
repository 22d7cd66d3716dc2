/*
 * Builds the sheet once in the constructor and afterwards keeps it in step with its model. Input
 * goes from the widgets into the model's setters or search(); the model answers with changed, and
 * refresh() rewrites the widgets, the result rows and the height from the model's state. A click
 * on a result row or a cancel ends in finish(), which closes the model before it emits
 * finishedWith. The loop between field and model stops because the model ignores an equal name and
 * refresh() writes the field only when it differs.
 */
#include "Views/Dialogs/AddImplementationDialog.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

#include "Models/Implementation.hpp"
#include "ShellPlatform.hpp"
#include "Views/Dialogs/DialogKit.hpp"
#include "Views/Widgets/LauncherStyle.hpp"
#include "Views/Widgets/Palette.hpp"
#include "Views/Widgets/Spinner.hpp"

namespace orvenkast {

using dialogKit::qs;
using dialogKit::utf8;

namespace {

constexpr int kWidth = 420;
constexpr int kPadding = 22;
constexpr int kSpacing = 14;
constexpr const char* kProduction = "PROD";
constexpr const char* kDemo = "DEV";

/// A two-choice segmented control: the pair of buttons on a light track,
/// the chosen one raised in white.
}  // namespace

// --- The result row ---

AddImplementationResultRow::AddImplementationResultRow(std::shared_ptr<Implementation> implementation,
                                                       QWidget* parent)
    : QAbstractButton(parent), implementation_(std::move(implementation)) {
    setObjectName(QStringLiteral("addImplementationResult"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // Long names wrap onto more lines rather than run under "Instalar".
    auto* enterprise = dialogKit::label(qs(implementation_->ienterprisename()), Fonts::system(14, QFont::DemiBold),
                                        Palette::ink, this, true);
    detail_ = dialogKit::label(qs(AddImplementationModel::detailLine(*implementation_)), Fonts::system(11),
                               Palette::muted, this, true);
    texts->addWidget(enterprise);
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    // Read once, when the row is built: the wording, the colour and the enabled state below follow
    // this value and are not updated later.
    const bool installed = implementation_->isInstalled();
    action_ = dialogKit::label(installed ? QStringLiteral("Instalada") : QStringLiteral("Instalar"),
                               Fonts::system(12, QFont::DemiBold), installed ? Palette::muted : Palette::brand, this);
    row->addWidget(action_, 0, Qt::AlignVCenter);
    // Mouse events pass through the labels, so that a click on the text reaches the row, which is
    // the actual button.
    for (QLabel* label : {enterprise, detail_, action_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    setEnabled(!installed);
}

QString AddImplementationResultRow::actionText() const { return action_->text(); }

QString AddImplementationResultRow::detailText() const { return detail_->text(); }

// QAbstractButton leaves painting to its subclass. Only the white ground is drawn here; the labels
// are child widgets and paint themselves on top.
void AddImplementationResultRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Palette::white);
}

// --- The dialog ---

AddImplementationDialog::AddImplementationDialog(QWidget* parent,
                                                 std::vector<std::shared_ptr<Implementation>> installed,
                                                 std::shared_ptr<const ImplementationCheck> check)
    : AddImplementationSheet(parent),
      model_(new AddImplementationModel(std::move(installed), std::move(check), this)) {
    setObjectName(QStringLiteral("addImplementationDialog"));
    setWindowTitle(QStringLiteral("Instalar sistema"));
    dialogKit::setBackground(*this, Palette::windowBackground);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    column->addWidget(
        dialogKit::label(QStringLiteral("Instalar sistema"), Fonts::system(17, QFont::Bold), Palette::ink, this));
    // The only way to the environment selector: a shortcut of the whole
    // sheet, so that it also fires while the name field has the focus.
    shortcut_ = new QShortcut(
        QKeySequence(QKeyCombination(shell::physicalControlModifier() | Qt::ShiftModifier, Qt::Key_Return)),
        this);
    connect(shortcut_, &QShortcut::activated, model_, &AddImplementationModel::toggleEnvironmentSelector);

    column->addWidget(dialogKit::label(
        QStringLiteral("Ingrese el nombre de la empresa tal como está registrada en Orvenkast ERP."), Fonts::system(12),
        Palette::muted, this, true));

    selector_ = new QWidget(this);
    selector_->setObjectName(QStringLiteral("environmentSelector"));
    auto* selectorRow = new QHBoxLayout(selector_);
    selectorRow->setContentsMargins(0, 0, 0, 0);
    selectorRow->setSpacing(10);
    selectorRow->addWidget(dialogKit::label(QStringLiteral("Ambiente"), Fonts::system(12), Palette::ink, selector_));
    auto* track = new QWidget(selector_);
    track->setObjectName(QStringLiteral("environmentTrack"));
    track->setAttribute(Qt::WA_StyledBackground);
    auto* segments = new QHBoxLayout(track);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(2);
    productionButton_ = new QPushButton(QStringLiteral("Producción"), track);
    productionButton_->setObjectName(QStringLiteral("productionButton"));
    demoButton_ = new QPushButton(QStringLiteral("Demo"), track);
    demoButton_->setObjectName(QStringLiteral("demoButton"));
    environments_ = new QButtonGroup(this);
    environments_->setExclusive(true);
    for (QPushButton* button : {productionButton_, demoButton_}) {
        button->setCheckable(true);
        button->setAutoDefault(false);
        // A click on a segment leaves the keyboard focus where it was, for instance in the name
        // field.
        button->setFocusPolicy(Qt::NoFocus);
        environments_->addButton(button);
        segments->addWidget(button, 1);
        launcherStyle::apply(*button, "segment");
    }
    launcherStyle::apply(*track);
    selectorRow->addWidget(track, 1);
    column->addWidget(selector_);
    // Connected to clicked rather than toggled: setChecked() does not emit clicked, so refresh()
    // can set the check marks without calling back into the model.
    connect(productionButton_, &QPushButton::clicked, this, [this] { model_->setEnvironment(kProduction); });
    connect(demoButton_, &QPushButton::clicked, this, [this] { model_->setEnvironment(kDemo); });

    auto* searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    nameField_ = new QLineEdit(this);
    nameField_->setObjectName(QStringLiteral("implementationNameField"));
    nameField_->setPlaceholderText(QStringLiteral("Nombre de la empresa"));
    searchButton_ = dialogKit::primaryButton(QStringLiteral("Buscar"), QStringLiteral("searchButton"), this);
    searchRow->addWidget(nameField_, 1);
    searchRow->addWidget(searchButton_);
    column->addLayout(searchRow);
    connect(nameField_, &QLineEdit::textChanged, this, [this](const QString& text) { model_->setIname(utf8(text)); });
    connect(nameField_, &QLineEdit::returnPressed, this, &AddImplementationDialog::startSearch);
    connect(searchButton_, &QPushButton::clicked, this, &AddImplementationDialog::startSearch);

    resultFrame_ = new dialogKit::RoundedPanel(Palette::white, Palette::listBorder, 4, this);
    resultFrame_->setObjectName(QStringLiteral("resultFrame"));
    resultRows_ = new QVBoxLayout(resultFrame_);
    resultRows_->setContentsMargins(1, 1, 1, 1);
    resultRows_->setSpacing(0);
    column->addWidget(resultFrame_);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    // The offline text is longer than the row: it wraps rather than being cut.
    status_ = dialogKit::label({}, Fonts::system(12), Palette::statusText, this, true);
    status_->setObjectName(QStringLiteral("addImplementationStatus"));
    spinner_ = new Spinner(this, 16);
    cancelButton_ = dialogKit::secondaryButton(QStringLiteral("Cancelar"), QStringLiteral("cancelButton"), this);
    statusRow->addWidget(status_);
    statusRow->addWidget(spinner_);
    statusRow->addStretch(1);
    statusRow->addWidget(cancelButton_);
    column->addLayout(statusRow);
    connect(cancelButton_, &QPushButton::clicked, this, &AddImplementationDialog::requestCancel);

    connect(model_, &AddImplementationModel::changed, this, &AddImplementationDialog::refresh);
    // Shows the model's starting state. It has to come after the widgets above are created, since
    // refresh() uses them without null checks.
    refresh();
    nameField_->setFocus();
}

std::vector<AddImplementationResultRow*> AddImplementationDialog::rows() const { return rows_; }

// Shared by Return and "Buscar". The busy test keeps a second search from starting beside a
// running one, as search() makes no such test itself. The returned task is not awaited; progress
// arrives through changed.
void AddImplementationDialog::startSearch() {
    if (hasFinished() || model_->isBusy()) return;
    model_->search();
}

void AddImplementationDialog::cancel() { finish(nullptr); }

void AddImplementationDialog::finish(std::shared_ptr<Implementation> implementation) {
    // Lets the first ending through and turns later ones away, such as a cancel after a row was
    // clicked. The model is closed before the signal goes out, so an answer that arrives
    // afterwards is dropped.
    if (!beginFinish()) return;
    model_->close();
    Q_EMIT finishedWith(implementation);
}

void AddImplementationDialog::refresh() {
    const AddImplementationModel& model = *model_;

    selector_->setVisible(model.showEnvironmentSelector());
    // The buttons follow the model, also when hiding the selector put the
    // environment back to "PROD"; another environment checks neither.
    const bool production = model.environment() == kProduction;
    const bool demo = model.environment() == kDemo;
    // An exclusive group refuses to uncheck its checked button, so with an environment that is
    // neither "PROD" nor "DEV" one segment would stay lit. Exclusivity is lifted for the two calls
    // and then restored for the user's clicks.
    environments_->setExclusive(false);
    productionButton_->setChecked(production);
    demoButton_->setChecked(demo);
    environments_->setExclusive(true);

    // Rewriting an equal text would move the cursor to the end at each keystroke, because typing
    // itself leads here through setIname() and changed.
    if (utf8(nameField_->text()) != model.iname()) nameField_->setText(qs(model.iname()));
    nameField_->setEnabled(!model.isBusy());
    searchButton_->setEnabled(!model.isBusy());

    // Rows are compared by pointer, not by content. Typing after a search emits changed with the
    // same result object, so its row stays; a new search clears the results and creates a new
    // object, so the row is rebuilt.
    bool sameRows = rows_.size() == model.results().size();
    for (std::size_t i = 0; sameRows && i < rows_.size(); ++i) {
        sameRows = rows_[i]->implementation() == model.results()[i];
    }
    if (!sameRows) {
        for (AddImplementationResultRow* row : rows_) {
            resultRows_->removeWidget(row);
            // deleteLater() destroys the row only once control is back in the event loop, which
            // lets a row finish handling its own event. Until then it is still a child of the
            // frame, so it is hidden at once.
            row->hide();
            row->deleteLater();
        }
        rows_.clear();
        for (const std::shared_ptr<Implementation>& result : model.results()) {
            auto* row = new AddImplementationResultRow(result, resultFrame_);
            resultRows_->addWidget(row);
            // The captured pointer keeps the implementation alive independently of the model's
            // results. The installed flag is read again at the click, since the row's enabled
            // state dates from its construction.
            connect(row, &QAbstractButton::clicked, this, [this, result] {
                if (!result->isInstalled()) finish(result);
            });
            rows_.push_back(row);
        }
    }
    resultFrame_->setVisible(!rows_.empty());

    status_->setText(qs(model.statusText()));
    spinner_->setVisible(model.isBusy());
    // One line while the text fits beside "Cancelar" (a wrapping label
    // would break earlier than it must), more lines only when it does not.
    const int room = kWidth - 2 * kPadding - cancelButton_->sizeHint().width() - 8 -
                     (model.isBusy() ? spinner_->sizeHint().width() + 8 : 0);
    // With a "Cancelar" 80 px wide the room is 420 - 44 - 80 - 8 = 288, and with a 16 px spinner
    // 24 less, 264. A text of 150 px then gets a minimum of 150 and stays on one line; one of 450
    // px gets 264 and wraps.
    status_->setMinimumWidth(std::min(status_->fontMetrics().horizontalAdvance(status_->text()), room));

    // Comes last, because the visibility, rows and status text set above decide the height.
    dialogKit::fitHeightToContent(*this, kWidth);
}

}  // namespace orvenkast
