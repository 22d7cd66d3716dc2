#pragma once
// The application delegate: owns the view model made from the process's
// arguments, and when the event loop first runs lets the self-updater hand
// over to the copy in the user's Applications folder, or else builds the
// menus and the one window and posts the view model's start-up to the main
// queue. Main thread; one per process, living as long as the application.

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ViewModel/LauncherViewModel.hpp"

class QAction;

namespace orvenkast {

class LauncherAppDelegate : public QObject {
    Q_OBJECT

public:
    /// Makes the window's content: a widget of exactly 480 × 640 for the
    /// view model, with `parent` as its parent.
    using CentralWidgetFactory = std::function<QWidget*(LauncherViewModel& model, QWidget* parent)>;

    static constexpr int contentWidth = 480;
    static constexpr int contentHeight = 640;
    static constexpr const char* appName = "Orvenkast ERP";
    static constexpr const char* windowTitle = "Orvenkast ERP - Software para gestión empresarial";

    struct Settings {
        /// The process's arguments, the program path included.
        std::vector<std::string> arguments;
        LauncherViewModel::Settings model;
        CentralWidgetFactory centralWidget;
        /// The orderly quit ("Salir", closing the window).
        std::function<void()> quit;
        /// Shown by "Acerca de".
        std::string version;

        /// One `ServiceSet::builtIn` for the whole process, whose services
        /// go to the view model's built-in settings and to the main view's
        /// built-in dialogs; `mainthread::quitApplication` and
        /// `AppConfig::appVersion()`.
        static Settings builtIn(std::vector<std::string> arguments);
    };

    /// A plain content with the application's name and the status line,
    /// for tests of the shell that need no main view.
    static CentralWidgetFactory placeholderContent();

    /// Makes the view model (which creates the base folders).
    explicit LauncherAppDelegate(Settings settings, QObject* parent = nullptr);
    ~LauncherAppDelegate() override;

    LauncherViewModel& model() { return *model_; }
    /// The window once launching has finished; null before, and when the
    /// launcher handed over to its installed copy.
    QMainWindow* window() const { return window_.get(); }

    /// Runs `finishLaunching` on the event loop's first turn.
    void scheduleFinishLaunching();
    /// The relocation check (true: nothing more), the menus, the window,
    /// the quit shortcut made application-wide, then `start()` posted to
    /// the main queue. Returns before the start-up has run.
    void finishLaunching();

protected:
    /// Application-wide filter for the quit shortcut. A dialog or alert is
    /// window-modal over the main window, so the menu bar's shortcuts, the
    /// application-wide ones included, do not fire while it is open; the key
    /// press then reaches the dialog, and here it chooses "Salir" all the
    /// same. Swallows that press; every other event passes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    /// "Acerca de": the name and the version in a window-modal box.
    void showAbout();

private:
    /// The main menu in the window's menu bar, each item connected to what
    /// it does; the application menu's two launcher commands,
    /// "Cambiar sucursal…" (Control-Shift-B) and "Migrar base de datos…"
    /// (Control-Option-M), go to the view model's `requestBranchChange` and
    /// `requestMigration`.
    void installMenus();

    Settings settings_;
    std::unique_ptr<LauncherViewModel> model_;
    std::unique_ptr<QMainWindow> window_;
    /// "Salir" in the menu bar, once launching has made it.
    QPointer<QAction> quitAction_;
    bool launched_ = false;
};

}  // namespace orvenkast
