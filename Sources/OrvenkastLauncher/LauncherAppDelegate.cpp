#include "LauncherAppDelegate.hpp"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "AppMenu.hpp"
#include "Config/AppConfig.hpp"
#include "Services/ServiceSet.hpp"
#include "ShellPlatform.hpp"
#include "Views/Window/MainView.hpp"

namespace orvenkast {

namespace {

// The main window: closing it quits the launcher, at any moment.
class LauncherWindow final : public QMainWindow {
public:
    explicit LauncherWindow(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (onClose_) onClose_();
    }

private:
    std::function<void()> onClose_;
};

}  // namespace

LauncherAppDelegate::Settings LauncherAppDelegate::Settings::builtIn(std::vector<std::string> arguments) {
    Settings settings;
    settings.arguments = std::move(arguments);
    // The one set of services of this process: the view model and the
    // dialogs call the same instances.
    const ServiceSet services = ServiceSet::builtIn(mainthread::quitApplication);
    settings.model = LauncherViewModel::Settings::builtIn(services);
    settings.centralWidget = [dialogs = DialogFactories::builtIn(
                                  DialogServices::of(services, settings.model.remoteSupportLog))](
                                 LauncherViewModel& model, QWidget* parent) -> QWidget* {
        return new MainView(model, MainView::Settings::builtIn(dialogs), parent);
    };
    settings.quit = mainthread::quitApplication;
    settings.version = AppConfig::appVersion();
    return settings;
}

LauncherAppDelegate::CentralWidgetFactory LauncherAppDelegate::placeholderContent() {
    return [](LauncherViewModel& model, QWidget* parent) -> QWidget* {
        auto* content = new QWidget(parent);
        content->setObjectName("placeholderContent");
        auto* layout = new QVBoxLayout(content);
        auto* title = new QLabel(QString::fromUtf8(appName), content);
        title->setAlignment(Qt::AlignCenter);
        auto* status = new QLabel(content);
        status->setObjectName("placeholderStatus");
        status->setAlignment(Qt::AlignCenter);
        status->setWordWrap(true);
        layout->addStretch();
        layout->addWidget(title);
        layout->addWidget(status);
        layout->addStretch();
        LauncherViewModel* observed = &model;
        QObject::connect(observed, &LauncherViewModel::statusTextChanged, status,
                         [status, observed] { status->setText(QString::fromStdString(observed->statusText())); });
        return content;
    };
}

LauncherAppDelegate::LauncherAppDelegate(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)),
      model_(std::make_unique<LauncherViewModel>(settings_.arguments, settings_.model)) {}

LauncherAppDelegate::~LauncherAppDelegate() = default;

void LauncherAppDelegate::scheduleFinishLaunching() {
    QTimer::singleShot(0, this, [this] { finishLaunching(); });
}

void LauncherAppDelegate::finishLaunching() {
    if (launched_) return;
    launched_ = true;
    // Another copy opens and this instance ends: no menu, no window.
    if (model_->settings().selfUpdater->moveToInstalledLocationIfNeeded()) return;

    window_ = std::make_unique<LauncherWindow>(settings_.quit);
    window_->setWindowTitle(QString::fromUtf8(windowTitle));
    // Titled, closable, minimisable; never resized or maximised.
    window_->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);

    installMenus();
    qApp->installEventFilter(this);

    QWidget* content = settings_.centralWidget(*model_, window_.get());
    content->setFixedSize(contentWidth, contentHeight);
    window_->setCentralWidget(content);
    // The window takes exactly the content and the menu bar.
    window_->layout()->setSizeConstraint(QLayout::SetFixedSize);

    window_->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
    window_->show();
    window_->raise();
    window_->activateWindow();

    // The start-up begins once the main thread is free, with the window on screen.
    LauncherViewModel* model = model_.get();
    mainthread::postTask([model] { model->start(); });
}

void LauncherAppDelegate::installMenus() {
    QMainWindow* window = window_.get();
    auto* branchChange = new QAction(QString::fromUtf8("Cambiar sucursal…"), window);
    branchChange->setShortcut(QKeyCombination(shell::physicalControlModifier() | Qt::ShiftModifier, Qt::Key_B));
    branchChange->setMenuRole(QAction::NoRole);
    connect(branchChange, &QAction::triggered, model_.get(), &LauncherViewModel::requestBranchChange);
    auto* migration = new QAction(QString::fromUtf8("Migrar base de datos…"), window);
    migration->setShortcut(QKeyCombination(shell::physicalControlModifier() | Qt::AltModifier, Qt::Key_M));
    migration->setMenuRole(QAction::NoRole);
    connect(migration, &QAction::triggered, model_.get(), &LauncherViewModel::requestMigration);

    const AppMenu::Actions actions = AppMenu::build(*window->menuBar(), appName, {branchChange, migration});
    connect(actions.about, &QAction::triggered, this, &LauncherAppDelegate::showAbout);
    connect(actions.hide, &QAction::triggered, window, [window] { shell::hideApplication(*window); });
    connect(actions.quit, &QAction::triggered, this, [this] {
        if (settings_.quit) settings_.quit();
    });
    connect(actions.minimize, &QAction::triggered, window, &QWidget::showMinimized);
    connect(actions.close, &QAction::triggered, window, &QWidget::close);
    quitAction_ = actions.quit;
}

bool LauncherAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // A press reaches a widget only when no shortcut took it: with the main
    // window active "Salir" took it already, so this never quits twice.
    if (event->type() == QEvent::KeyPress && quitAction_ && quitAction_->isEnabled()) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const QKeySequence pressed(
            QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, static_cast<Qt::Key>(key->key())));
        if (!quitAction_->shortcut().isEmpty() && pressed == quitAction_->shortcut()) {
            quitAction_->trigger();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void LauncherAppDelegate::showAbout() {
    auto* about = new QMessageBox(window_.get());
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->setWindowTitle(QString::fromUtf8("Acerca de ") + QString::fromUtf8(appName));
    about->setText(QString::fromUtf8(appName));
    about->setInformativeText(QString::fromUtf8("Versión ") + QString::fromStdString(settings_.version));
    about->setStandardButtons(QMessageBox::Ok);
    // open(), never exec(): a nested event loop would run the main queue
    // inside this call.
    about->open();
}

}  // namespace orvenkast
