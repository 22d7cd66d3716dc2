#include "Views/Window/MainView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "Config/AppConfig.hpp"
#include "Foundation/Bundle.hpp"
#include "ViewModel/LauncherViewModel.hpp"
#include "Views/Dialogs/DialogPresenter.hpp"
#include "Views/Widgets/CircleButton.hpp"
#include "Views/Widgets/ElidedLabel.hpp"
#include "Views/Widgets/LauncherStyle.hpp"
#include "Views/Widgets/Palette.hpp"
#include "Views/Window/ImplementationList.hpp"

namespace orvenkast {

namespace {

constexpr int kMargin = 25;
constexpr int kHeaderHeight = 75;

QLabel* textLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

HeaderView::HeaderView(const std::optional<std::filesystem::path>& picture, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("header"));
    setFixedHeight(kHeaderHeight);
    if (picture) {
        QImage image;
        if (image.load(QString::fromStdString(picture->string())) && !image.isNull()) picture_ = image;
    }
}

void HeaderView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_.isNull()) {
        painter.setFont(Fonts::system(28, QFont::Bold));
        painter.setPen(Palette::brand);
        painter.drawText(rect(), Qt::AlignCenter, titleText());
        return;
    }
    // Scaled once per size and pixel ratio, not per paint.
    const qreal ratio = devicePixelRatioF();
    const QSize target = (picture_.size().scaled(size(), Qt::KeepAspectRatio).toSizeF() * ratio).toSize();
    if (scaled_.isNull() || scaled_.size() != target) {
        scaled_ = QPixmap::fromImage(picture_.scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        scaled_.setDevicePixelRatio(ratio);
    }
    const QSizeF logical = scaled_.deviceIndependentSize();
    const QPointF origin((width() - logical.width()) / 2.0, (height() - logical.height()) / 2.0);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(origin, scaled_);
}

MainView::Settings MainView::Settings::builtIn(DialogFactories dialogs) {
    Settings settings;
    if (const auto bundle = bundle::mainBundlePath()) settings.headerPicture = *bundle / "Contents" / "Resources" / "header.png";
    settings.version = AppConfig::appVersion();
    settings.dialogs = std::move(dialogs);
    return settings;
}

MainView::MainView(LauncherViewModel& model, Settings settings, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("mainView"));
    setFixedSize(contentWidth, contentHeight);
    // The background as the palette's window colour, which the children
    // inherit: what they leave unpainted shows it, also in a grab of one of them.
    QPalette background = palette();
    background.setColor(QPalette::Window, Palette::windowBackground);
    setPalette(background);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(0);

    header_ = new HeaderView(settings.headerPicture, this);
    column->addWidget(header_);
    column->addSpacing(5);
    column->addSpacing(30);
    toolbar_ = makeToolbar();
    column->addWidget(toolbar_);
    column->addSpacing(15);
    list_ = new ImplementationList(model_, this);
    column->addWidget(list_, 1);
    column->addSpacing(15);
    statusArea_ = makeStatusArea();
    column->addWidget(statusArea_);

    footer_ = textLabel(QStringLiteral("version ") + QString::fromStdString(settings.version), Fonts::system(10),
                        Palette::footerText, this);
    footer_->setObjectName(QStringLiteral("footer"));
    footer_->adjustSize();
    placeFooter();

    presenter_ = new DialogPresenter(model_, std::move(settings.dialogs), this);

    connect(&model_, &LauncherViewModel::statusTextChanged, this, &MainView::applyStatusText);
    connect(&model_, &LauncherViewModel::statusChanged, this, &MainView::applyStatus);
    connect(&model_, &LauncherViewModel::busyChanged, this, &MainView::applyBusy);
    connect(&model_, &LauncherViewModel::remoteSupportConfiguredChanged, remoteSupportButton_,
            &RemoteSupportButton::setConfigured);
    applyStatusText();
    applyStatus();
    applyBusy();
    remoteSupportButton_->setConfigured(model_.isRemoteSupportConfigured());
}

QWidget* MainView::makeToolbar() {
    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("toolbar"));
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    auto* titles = new QVBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(2);
    auto* title = textLabel(QStringLiteral("Implementaciones"), Fonts::system(17, QFont::Bold), Palette::ink, toolbar);
    title->setObjectName(QStringLiteral("toolbarTitle"));
    auto* subtitle = textLabel(QStringLiteral("Tus sistemas disponibles"), Fonts::system(11), Palette::toolbarSubtitle,
                               toolbar);
    subtitle->setObjectName(QStringLiteral("toolbarSubtitle"));
    titles->addWidget(title);
    titles->addWidget(subtitle);
    row->addLayout(titles);
    row->addStretch(1);

    installButton_ = new QPushButton(QStringLiteral("+ Instalar Sistema"), toolbar);
    installButton_->setObjectName(QStringLiteral("installButton"));
    installButton_->setFocusPolicy(Qt::NoFocus);
    PrimaryButtonStyle::apply(*installButton_);
    row->addWidget(installButton_, 0, Qt::AlignVCenter);
    connect(installButton_, &QPushButton::clicked, this, [this] { model_.setShowAddImplementation(true); });

    remoteSupportButton_ = new RemoteSupportButton(toolbar);
    row->addWidget(remoteSupportButton_, 0, Qt::AlignVCenter);
    connect(remoteSupportButton_, &RemoteSupportButton::clicked, this, [this] { model_.configureRemoteSupport(); });
    return toolbar;
}

QWidget* MainView::makeStatusArea() {
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("statusArea"));
    area->setMinimumHeight(36);
    QSizePolicy policy = area->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    policy.setVerticalPolicy(QSizePolicy::Minimum);
    area->setSizePolicy(policy);

    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    statusLabel_ = new ElidedLabel(QString(), 3, area);
    statusLabel_->setObjectName(QStringLiteral("statusText"));
    statusLabel_->setFont(Fonts::system(12));
    statusLabel_->setAlignment(Qt::AlignHCenter);
    QPalette palette = statusLabel_->palette();
    palette.setColor(QPalette::WindowText, Palette::statusText);
    statusLabel_->setPalette(palette);
    column->addWidget(statusLabel_);

    progressBar_ = new QProgressBar(area);
    progressBar_->setObjectName(QStringLiteral("statusProgress"));
    progressBar_->setRange(0, 0);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedHeight(2);
    launcherStyle::apply(*progressBar_);
    column->addWidget(progressBar_);
    column->addStretch(1);
    return area;
}

void MainView::applyStatusText() { statusLabel_->setText(QString::fromStdString(model_.statusText())); }

void MainView::applyStatus() { statusArea_->setVisible(model_.showStatus()); }

void MainView::applyBusy() {
    const bool busy = model_.isBusy();
    progressBar_->setVisible(busy);
    installButton_->setEnabled(!busy);
    remoteSupportButton_->setEnabled(!busy);
    applyStatus();
}

void MainView::placeFooter() {
    footer_->move(contentWidth - 8 - footer_->width(), contentHeight - 6 - footer_->height());
    footer_->raise();
}

void MainView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeFooter();
}

void MainView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeFooter();
    if (!shown_) {
        shown_ = true;
        // Fields set before the window was shown open their dialog now.
        presenter_->refresh();
    }
}

}  // namespace orvenkast
