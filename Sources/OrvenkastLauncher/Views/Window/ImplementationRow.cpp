/*
 * Builds one row of the list, paints its background and separator, and tells single clicks from
 * double clicks. The row watches its implementation's signals and refreshes the start button and
 * migration marker through applyState, while selection comes from outside through setSelected. A
 * single click is held back by clickTimer_ until a double click is no longer possible, so one
 * gesture never emits both clicked and doubleClicked. The start button's click skips that wait.
 */
#include "Views/Window/ImplementationRow.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QVBoxLayout>

#include "Models/Implementation.hpp"
#include "Views/Widgets/CircleButton.hpp"
#include "Views/Widgets/ElidedLabel.hpp"
#include "Views/Widgets/Palette.hpp"

namespace orvenkast {

namespace {

/// The 5 px bar, as high as the row's content, radius 3.
class AccentBar : public QWidget {
public:
    explicit AccentBar(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("accentBar"));
        setFixedWidth(5);
        // Expanding vertically makes the bar as high as the row's margins allow, whatever the
        // height of the texts.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::accent);
        painter.drawRoundedRect(QRectF(rect()), 3.0, 3.0);
    }
};

// Changes one role in a copy of the widget's palette and leaves the other roles as they were. Both
// QLabel and ElidedLabel draw their text in WindowText by default.
void setTextColour(QWidget& widget, const QColor& colour) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, colour);
    widget.setPalette(palette);
}

}  // namespace

CapsuleBadge::CapsuleBadge(const QString& text, const QColor& fill, const QFont& font, QWidget* parent)
    : QWidget(parent), text_(text), fill_(fill) {
    setFont(font);
    // The font must be set first, because sizeHint measures the text with font().
    setFixedSize(sizeHint());
}

QSize CapsuleBadge::sizeHint() const {
    const QFontMetrics metrics(font());
    // 7 px at each side and 2 px above and below: a text 30 px wide and 11 px high gives a badge
    // of 44 by 15.
    return {metrics.horizontalAdvance(text_) + 2 * 7, metrics.lineSpacing() + 2 * 2};
}

void CapsuleBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    // Half the height as radius turns the short sides into half circles.
    const double radius = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    painter.setPen(Palette::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text_);
}

ImplementationRow::ImplementationRow(std::shared_ptr<Implementation> implementation, bool selected, QWidget* parent)
    : QWidget(parent), implementation_(std::move(implementation)), selected_(selected) {
    setObjectName(QStringLiteral("implementationRow"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* row = new QHBoxLayout(this);
    // 13 px of padding below the content, then the 1 px line.
    row->setContentsMargins(15, 13, 15, 13 + 1);
    row->setSpacing(0);

    accentBar_ = new AccentBar(this);
    row->addWidget(accentBar_);
    row->addSpacing(12);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    nameLabel_ = new ElidedLabel(QString::fromStdString(implementation_->ienterprisename()), 1, this);
    nameLabel_->setObjectName(QStringLiteral("enterpriseName"));
    nameLabel_->setFont(Fonts::system(15, QFont::DemiBold));
    // Ignored makes the layout disregard the text's width, so a long name is elided instead of
    // widening the row.
    nameLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Measured after setFont, since the height depends on the font just given.
    nameLabel_->setFixedHeight(QFontMetrics(nameLabel_->font()).lineSpacing());
    column->addWidget(nameLabel_);

    auto* details = new QHBoxLayout;
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(8);
    inameLabel_ = new QLabel(QString::fromStdString(implementation_->iname()), this);
    inameLabel_->setObjectName(QStringLiteral("iname"));
    inameLabel_->setFont(Fonts::system(12));
    // Plain text shows a name containing markup characters literally; QLabel would otherwise guess
    // the format.
    inameLabel_->setTextFormat(Qt::PlainText);
    details->addWidget(inameLabel_, 0, Qt::AlignVCenter);
    // Read once, here: no signal adds or removes the badge later, so it lasts as long as the row.
    if (implementation_->environment() == "DEV") {
        demoBadge_ = new CapsuleBadge(QStringLiteral("DEMO"), Palette::accent, Fonts::system(9, QFont::Bold), this);
        demoBadge_->setObjectName(QStringLiteral("demoBadge"));
        details->addWidget(demoBadge_, 0, Qt::AlignVCenter);
    }
    migrationMarker_ = new QLabel(QStringLiteral("(Migración)"), this);
    migrationMarker_->setObjectName(QStringLiteral("migrationMarker"));
    migrationMarker_->setFont(Fonts::system(11, QFont::Bold));
    setTextColour(*migrationMarker_, Palette::migrationMarker);
    details->addWidget(migrationMarker_, 0, Qt::AlignVCenter);
    details->addStretch(1);
    column->addLayout(details);
    row->addLayout(column, 1);

    // 12 px, the flexible space (at least 0), 12 px.
    row->addSpacing(24);
    startButton_ = new StartButton(this);
    row->addWidget(startButton_, 0, Qt::AlignVCenter);

    clickTimer_.setSingleShot(true);
    connect(&clickTimer_, &QTimer::timeout, this, [this] { Q_EMIT clicked(pendingModifiers_); });
    connect(startButton_, &StartButton::clicked, this, &ImplementationRow::startRequested);

    const Implementation* observed = implementation_.get();
    // With the row as receiver, Qt drops these connections when the row is destroyed, even if the
    // implementation lives on.
    connect(observed, &Implementation::databaseModeChanged, this, &ImplementationRow::applyState);
    connect(observed, &Implementation::isReadyChanged, this, &ImplementationRow::applyState);
    connect(observed, &Implementation::isStartBlockedChanged, this, &ImplementationRow::applyState);

    // The signals report only changes, so the starting state and colours are applied by hand.
    applyState();
    applyColours();
}

void ImplementationRow::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    applyColours();
    // The palette changes cover the labels; the row's own background needs this repaint.
    update();
}

void ImplementationRow::applyState() {
    startButton_->setEnabled(implementation_->isReady() && !implementation_->isStartBlocked());
    migrationMarker_->setVisible(implementation_->databaseMode() == DatabaseMode::systemPostgres);
}

void ImplementationRow::applyColours() {
    setTextColour(*nameLabel_, selected_ ? Palette::brand : Palette::ink);
    setTextColour(*inameLabel_, selected_ ? Palette::brand : Palette::muted);
}

void ImplementationRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), selected_ ? Palette::selectedRow : Palette::white);
    // Drawn after the fill, over its lowest pixel line, which the extra 1 px of bottom margin
    // keeps free of content.
    painter.fillRect(QRect(0, height() - 1, width(), 1), Palette::rowSeparator);
}

// A double click arrives as press, release, double click, release: Qt sends the double-click event
// in place of the second press. Accepting the event keeps it from the parent widget.
void ImplementationRow::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton || inDoubleClick_) return;
    pressed_ = true;
}

void ImplementationRow::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    if (inDoubleClick_) {
        // The release of the double click's second press.
        inDoubleClick_ = false;
        pressed_ = false;
        return;
    }
    if (!pressed_) return;
    pressed_ = false;
    // A press dragged off the row and released outside is no click.
    if (!rect().contains(event->position().toPoint())) return;
    // Kept from the moment of release, because the keys may be up again when the timer fires.
    pendingModifiers_ = event->modifiers();
    // With an interval of 400 ms, clicked comes 400 ms after the release. Another release within
    // that time restarts the wait, so only one signal follows.
    clickTimer_.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void ImplementationRow::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton) return;
    // Cancels the click pending from the first release; inDoubleClick_ then makes the second
    // release end the gesture without starting the timer again.
    clickTimer_.stop();
    inDoubleClick_ = true;
    pressed_ = false;
    Q_EMIT doubleClicked();
}

}  // namespace orvenkast
