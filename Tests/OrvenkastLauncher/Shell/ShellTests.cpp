// The application shell on Qt's offscreen platform: the menu description
// and its shortcuts, the window, the launcher's two commands, the standard
// items, and the quit when the window closes.

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QStyle>
#include <QTest>
#include <QWindow>

#include "AppMenu.hpp"
#include "LauncherAppDelegate.hpp"
#include "ShellPlatform.hpp"
#include "ViewModelTestSupport.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;
using Item = AppMenu::Item;

QApplication& application() {
    static int argc = 1;
    static char name[] = "ShellTests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        auto* made = new QApplication(argc, argv);
        shell::applyLightAppearance(*made);
        return made;
    }();
    return *instance;
}

TEST(AppMenuDescription, TheMenusInTheirOrder) {
    struct Case {
        const char* name;
        std::vector<Item> extras;
        std::vector<Item> applicationItems;
    };
    const Item about{"Acerca de Orvenkast ERP", "orderFrontStandardAboutPanel:", "", 0};
    const Item hide{"Ocultar Orvenkast ERP", "hide:", "h", AppMenu::command};
    const Item quit{"Salir de Orvenkast ERP", "terminate:", "q", AppMenu::command};
    const auto extras = LauncherAppDelegate::extraItems();
    const std::vector<Case> cases = {
        {"the launcher's two commands", extras, {about, Item::separator(), extras[0], extras[1], Item::separator(), hide, quit}},
        {"no extra items: neither they nor the second separator", {}, {about, Item::separator(), hide, quit}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto menus = AppMenu::build("Orvenkast ERP", c.extras);
        ASSERT_EQ(menus.size(), 3u);
        EXPECT_EQ(menus[0].title, "");
        EXPECT_EQ(menus[0].items, c.applicationItems);
        EXPECT_EQ(menus[1], (AppMenu::Menu{"Edición",
                                           {{"Deshacer", "undo:", "z", AppMenu::command},
                                            {"Rehacer", "redo:", "Z", AppMenu::command},
                                            Item::separator(),
                                            {"Cortar", "cut:", "x", AppMenu::command},
                                            {"Copiar", "copy:", "c", AppMenu::command},
                                            {"Pegar", "paste:", "v", AppMenu::command},
                                            {"Seleccionar todo", "selectAll:", "a", AppMenu::command}}}));
        EXPECT_EQ(menus[2], (AppMenu::Menu{"Ventana",
                                           {{"Minimizar", "performMiniaturize:", "m", AppMenu::command},
                                            {"Cerrar", "performClose:", "w", AppMenu::command}}}));
    }
    EXPECT_EQ(extras, (std::vector<Item>{
                          {"Cambiar sucursal…", "requestBranchChange", "b", AppMenu::control | AppMenu::shift},
                          {"Migrar base de datos…", "requestMigration", "m", AppMenu::control | AppMenu::option},
                      }));
}

TEST(AppMenuDescription, TheShortcutsInQt) {
    struct Case {
        Item item;
        QKeySequence expected;
    };
    // On Linux the physical Control key and Command are both Ctrl.
    const std::vector<Case> cases = {
        {{"Deshacer", "undo:", "z", AppMenu::command}, QKeySequence(Qt::ControlModifier | Qt::Key_Z)},
        {{"Rehacer", "redo:", "Z", AppMenu::command}, QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Z)},
        {LauncherAppDelegate::extraItems()[0], QKeySequence(Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_B)},
        {LauncherAppDelegate::extraItems()[1], QKeySequence(Qt::ControlModifier | Qt::AltModifier | Qt::Key_M)},
        {{"Minimizar", "performMiniaturize:", "m", AppMenu::command}, QKeySequence(Qt::ControlModifier | Qt::Key_M)},
        {{"Acerca de", "orderFrontStandardAboutPanel:", "", 0}, QKeySequence()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.title);
        EXPECT_EQ(AppMenu::keySequence(c.item), c.expected) << AppMenu::keySequence(c.item).toString().toStdString();
    }
}

class Shell : public test::ViewModelTest {
protected:
    void SetUp() override {
        application();
        test::ViewModelTest::SetUp();
    }
    void TearDown() override {
        delegate.reset();
        test::ViewModelTest::TearDown();
    }

    LauncherAppDelegate& launch(LauncherAppDelegate::CentralWidgetFactory content = {}) {
        LauncherAppDelegate::Settings settings;
        settings.arguments = {"OrvenkastLauncher"};
        settings.model = this->settings();
        settings.centralWidget = content ? content : LauncherAppDelegate::placeholderContent();
        settings.quit = [this] { ++quitRequests; };
        settings.version = "1.2.3";
        delegate = std::make_unique<LauncherAppDelegate>(std::move(settings));
        delegate->scheduleFinishLaunching();
        EXPECT_TRUE(test::runUntil([&] { return updater->moveChecks > 0; }));
        test::settle();
        if (QMainWindow* window = delegate->window()) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            window->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        }
        return *delegate;
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        // Through the QWindow, as a real key press arrives.
        QTest::keyClick(delegate->window()->windowHandle(), key, modifiers);
        test::settle();
    }

    std::unique_ptr<LauncherAppDelegate> delegate;
    int quitRequests = 0;
};

TEST_F(Shell, TheLightLookOnLinux) {
    EXPECT_EQ(application().style()->name().toLower(), "fusion");
    EXPECT_EQ(application().palette().color(QPalette::Window), QColor(0xEF, 0xEF, 0xEF));
    EXPECT_EQ(application().palette().color(QPalette::WindowText), QColor(0, 0, 0));
}

TEST_F(Shell, TheWindowIsFixedTitledAndRunsTheStartUp) {
    auto& launched = launch();
    QMainWindow* window = launched.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "Orvenkast ERP - Software para gestión empresarial");
    EXPECT_EQ(window->centralWidget()->size(), QSize(480, 640));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    window->resize(900, 900);
    test::settle();
    EXPECT_EQ(window->centralWidget()->size(), QSize(480, 640));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(updater->updates, 1) << "the start-up ran from the main queue";
    EXPECT_TRUE(launched.model().hasStarted());

    // The Linux application menu carries the name; three menus in all.
    const auto menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 3);
    EXPECT_EQ(menus[0]->text().toStdString(), "Orvenkast ERP");
    EXPECT_EQ(menus[1]->text().toStdString(), "Edición");
    EXPECT_EQ(menus[2]->text().toStdString(), "Ventana");
}

TEST_F(Shell, AHandOverToTheInstalledCopyShowsNothing) {
    updater->moves = true;
    auto& launched = launch();
    EXPECT_EQ(launched.window(), nullptr);
    EXPECT_EQ(updater->updates, 0) << "no start-up";
    EXPECT_FALSE(launched.model().hasStarted());
}

TEST_F(Shell, ClosingTheWindowQuits) {
    auto& launched = launch();
    launched.window()->close();
    test::settle();
    EXPECT_EQ(quitRequests, 1);
}

TEST_F(Shell, TheLaunchersCommandsByTheirKeys) {
    auto& launched = launch();
    LauncherViewModel& model = launched.model();
    const auto managed = implementation("ACME", "PROD", DatabaseMode::managedPostgres);
    model.setImplementations({managed});

    // Nothing selected: neither command does anything.
    press(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    press(Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(model.branchChangeTarget(), nullptr);
    EXPECT_EQ(model.migrationTarget(), nullptr);

    // Busy: nothing either.
    model.setSelection(managed->id());
    BusyHold busy = model.holdBusy();
    press(Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    press(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model.migrationTarget(), nullptr);
    EXPECT_EQ(model.branchChangeTarget(), nullptr);
    busy.release();

    press(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model.branchChangeTarget(), managed);
    press(Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(model.migrationTarget(), managed);
}

TEST_F(Shell, CommandMMinimisesAndHideMinimisesOnLinux) {
    auto& launched = launch();
    QMainWindow* window = launched.window();
    press(Qt::Key_M, Qt::ControlModifier);
    EXPECT_TRUE(test::runUntil([&] { return window->isMinimized(); }, 5s));
    window->showNormal();
    test::settle();
    EXPECT_FALSE(window->isMinimized());
    launched.perform("hide:");
    EXPECT_TRUE(test::runUntil([&] { return window->isMinimized(); }, 5s));
}

TEST_F(Shell, AboutShowsTheNameAndVersion) {
    auto& launched = launch();
    launched.perform("orderFrontStandardAboutPanel:");
    test::settle();
    const auto boxes = launched.window()->findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_EQ(boxes[0]->text().toStdString(), "Orvenkast ERP");
    EXPECT_EQ(boxes[0]->informativeText().toStdString(), "Versión 1.2.3");
    EXPECT_EQ(boxes[0]->windowTitle().toStdString(), "Acerca de Orvenkast ERP");
    boxes[0]->accept();
}

TEST_F(Shell, TheEditItemsActOnTheFocusWidget) {
    QLineEdit* field = nullptr;
    auto& launched = launch([&field](LauncherViewModel&, QWidget* parent) -> QWidget* {
        auto* content = new QWidget(parent);
        field = new QLineEdit(content);
        return content;
    });
    field->setFocus();
    field->setText("hola");
    launched.perform("selectAll:");
    EXPECT_EQ(field->selectedText().toStdString(), "hola");
    launched.perform("cut:");
    EXPECT_EQ(field->text().toStdString(), "");
    launched.perform("undo:");
    EXPECT_EQ(field->text().toStdString(), "hola");
    launched.perform("redo:");
    EXPECT_EQ(field->text().toStdString(), "");
}

TEST_F(Shell, SalirAndCerrarQuit) {
    auto& launched = launch();
    launched.perform("terminate:");
    EXPECT_EQ(quitRequests, 1);
    launched.perform("performClose:");
    test::settle();
    EXPECT_EQ(quitRequests, 2);
}

}  // namespace
}  // namespace orvenkast
