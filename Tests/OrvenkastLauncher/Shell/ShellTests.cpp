// The application shell on Qt's offscreen platform: the menus with their
// shortcuts and roles, the window, the launcher's two commands, what each
// standard item does, and the quit when the window closes.

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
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

QApplication& application() {
    // QApplication takes argc by reference and goes on using argc and argv for as long as it
    // lives, so these are static and not locals of the first call.
    static int argc = 1;
    static char name[] = "ShellTests";
    static char* argv[] = {name, nullptr};
    // A static initialiser runs once, so the first caller makes the application with its light
    // look and later callers get the same object. Qt allows one QApplication per process. It is
    // not deleted here and stays until the process ends.
    static QApplication* instance = [] {
        auto* made = new QApplication(argc, argv);
        shell::applyLightAppearance(*made);
        return made;
    }();
    return *instance;
}

// What a menu shows: one row per entry, a separator as an empty row.
struct MenuRow {
    std::string title;
    QKeySequence shortcut;
    // An expected row that gives no role demands NoRole. Qt starts a new action with
    // TextHeuristicRole, so an item whose role was never set would not match.
    QAction::MenuRole role = QAction::NoRole;
    bool operator==(const MenuRow&) const = default;
};

// GoogleTest finds this operator for its failure messages; without it a mismatch would be printed
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const MenuRow& row) {
    return out << '"' << row.title << "\" " << row.shortcut.toString().toStdString() << " role "
               << static_cast<int>(row.role);
}

struct MenuRows {
    std::string title;
    std::vector<MenuRow> rows;
    bool operator==(const MenuRows&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MenuRows& menu) {
    out << '"' << menu.title << "\":";
    for (const auto& row : menu.rows) out << " [" << row << ']';
    return out;
}

// Copies the bar into plain values, in display order, so that a whole menu bar can be compared
// with one EXPECT_EQ. Each entry of the bar must carry a menu, since the result of menu() is used
// directly.
std::vector<MenuRows> menuRows(const QMenuBar& bar) {
    std::vector<MenuRows> menus;
    for (const QAction* entry : bar.actions()) {
        MenuRows menu{entry->text().toStdString(), {}};
        for (const QAction* action : entry->menu()->actions()) {
            if (action->isSeparator()) {
                // The separator's own shortcut and role are left out: a default row is pushed,
                // which equals the `{}` written in the expected lists.
                menu.rows.push_back({});
            } else {
                menu.rows.push_back({action->text().toStdString(), action->shortcut(), action->menuRole()});
            }
        }
        menus.push_back(std::move(menu));
    }
    return menus;
}

/// The item titled `title` in any of the bar's menus.
QAction* menuItem(const QMenuBar& bar, const std::string& title) {
    for (const QAction* entry : bar.actions()) {
        for (QAction* action : entry->menu()->actions()) {
            // The first match in menu order wins, so a title has to be unique across the menus for
            // a test to reach the item it means.
            if (action->text().toStdString() == title) return action;
        }
    }
    // ADD_FAILURE marks the test as failed and carries on. The ASSERT macros return without a
    // value and do not compile in a function that returns a pointer.
    ADD_FAILURE() << "no menu item " << title;
    return nullptr;
}

QKeySequence keys(Qt::KeyboardModifiers modifiers, Qt::Key key) { return QKeySequence(QKeyCombination(modifiers, key)); }

// On Linux the physical Control key and Command are both Ctrl.
const MenuRow aboutItem{"Acerca de Orvenkast ERP", QKeySequence(), QAction::AboutRole};
// Carries no role, unlike the About and Quit items, so it is expected with NoRole.
const MenuRow hideItem{"Ocultar Orvenkast ERP", keys(Qt::ControlModifier, Qt::Key_H)};
const MenuRow quitItem{"Salir de Orvenkast ERP", keys(Qt::ControlModifier, Qt::Key_Q), QAction::QuitRole};
// The empty third row is the separator between the undo pair and the clipboard items.
const MenuRows editMenu{"Edición",
                    {{"Deshacer", keys(Qt::ControlModifier, Qt::Key_Z)},
                     {"Rehacer", keys(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z)},
                     {},
                     {"Cortar", keys(Qt::ControlModifier, Qt::Key_X)},
                     {"Copiar", keys(Qt::ControlModifier, Qt::Key_C)},
                     {"Pegar", keys(Qt::ControlModifier, Qt::Key_V)},
                     {"Seleccionar todo", keys(Qt::ControlModifier, Qt::Key_A)}}};
const MenuRows windowMenu{"Ventana",
                      {{"Minimizar", keys(Qt::ControlModifier, Qt::Key_M)},
                       {"Cerrar", keys(Qt::ControlModifier, Qt::Key_W)}}};

// An empty extras list must leave four rows: About, one separator, hide and quit. With extras
// there is a second separator after them, as the test of the launched window shows, and two
// separators in a row would be wrong here.
TEST(AppMenu, WithoutExtraItemsNeitherTheyNorTheSecondSeparator) {
    application();
    QMenuBar bar;
    AppMenu::build(bar, "Orvenkast ERP", {});
    EXPECT_EQ(menuRows(bar), (std::vector<MenuRows>{{"Orvenkast ERP", {aboutItem, {}, hideItem, quitItem}}, editMenu, windowMenu}));
}

// Launches the delegate over the fixture's fake updater and settings. A test sets up the fakes
// first, calls launch(), and then drives the window through choose() or press().
class Shell : public test::ViewModelTest {
protected:
    void SetUp() override {
        // Comes first because Qt needs the application object before any widget is made.
        application();
        test::ViewModelTest::SetUp();
    }
    void TearDown() override {
        // The delegate goes first: it was built from the fixture's settings, and its quit callback
        // holds `this`, so it must not outlive what the base class takes down.
        delegate.reset();
        test::ViewModelTest::TearDown();
    }

    // Without a factory the window gets the placeholder content. The returned reference is valid
    // until TearDown or another launch() replaces the delegate.
    LauncherAppDelegate& launch(LauncherAppDelegate::CentralWidgetFactory content = {}) {
        LauncherAppDelegate::Settings settings;
        settings.arguments = {"OrvenkastLauncher"};
        settings.model = this->settings();
        settings.centralWidget = content ? content : LauncherAppDelegate::placeholderContent();
        // Quitting is counted and not carried out, so the process and the window survive a quit
        // request and the test can go on.
        settings.quit = [this] { ++quitRequests; };
        settings.version = "1.2.3";
        delegate = std::make_unique<LauncherAppDelegate>(std::move(settings));
        delegate->scheduleFinishLaunching();
        // scheduleFinishLaunching() only queues the work, so the event loop has to turn before
        // anything can be checked. The updater's move check is the sign that the launch has got
        // going; settle() then lets the rest of it run.
        EXPECT_TRUE(test::runUntil([&] { return updater->moveChecks > 0; }));
        test::settle();
        // After a hand-over to the installed copy there is no window, and the waits are skipped.
        if (QMainWindow* window = delegate->window()) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            // Window shortcuts and keyboard focus work in the active window, so press() and the
            // focus tests depend on this wait.
            window->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        }
        return *delegate;
    }

    /// Chooses the menu item titled `title` of the launched window.
    void choose(const std::string& title) {
        if (QAction* action = menuItem(*delegate->window()->menuBar(), title)) action->trigger();
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        // Through the QWindow, as a real key press arrives.
        QTest::keyClick(delegate->window()->windowHandle(), key, modifiers);
        test::settle();
    }

    std::unique_ptr<LauncherAppDelegate> delegate;
    // Raised by the quit callback given in launch(), once per request.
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
    // The central widget is measured and not the window, because the window also has to hold the
    // menu bar.
    EXPECT_EQ(window->centralWidget()->size(), QSize(480, 640));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    // resize() is bounded by the minimum and maximum size, so asking for 900 by 900 has to leave
    // the content at 480 by 640.
    window->resize(900, 900);
    test::settle();
    EXPECT_EQ(window->centralWidget()->size(), QSize(480, 640));
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(updater->updates, 1) << "the start-up ran from the main queue";
    EXPECT_TRUE(launched.model().hasStarted());

    // The Linux application menu carries the name; three menus in all, the
    // launcher's two commands between the About item and Ocultar.
    const MenuRow branchChange{"Cambiar sucursal…", keys(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_B)};
    const MenuRow migration{"Migrar base de datos…", keys(Qt::ControlModifier | Qt::AltModifier, Qt::Key_M)};
    EXPECT_EQ(menuRows(*window->menuBar()),
              (std::vector<MenuRows>{
                  {"Orvenkast ERP", {aboutItem, {}, branchChange, migration, {}, hideItem, quitItem}}, editMenu, windowMenu}));
}

TEST_F(Shell, AHandOverToTheInstalledCopyShowsNothing) {
    // Has to be set before launch(), which is where the updater is asked.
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
    // The model counts as busy until release(). A target is selected by now, so being busy is the
    // one reason left for the two presses to do nothing.
    BusyHold busy = model.holdBusy();
    press(Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    press(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model.migrationTarget(), nullptr);
    EXPECT_EQ(model.branchChangeTarget(), nullptr);
    busy.release();

    // The same presses on the same selection now take effect, which shows that the earlier silence
    // came from the missing selection and the busy state and not from keys that never arrived.
    press(Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(model.branchChangeTarget(), managed);
    press(Qt::Key_M, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(model.migrationTarget(), managed);
}

TEST_F(Shell, CommandMMinimisesAndHideMinimisesOnLinux) {
    auto& launched = launch();
    QMainWindow* window = launched.window();
    press(Qt::Key_M, Qt::ControlModifier);
    // The minimised state may arrive a little after the key press, so it is waited for, up to 5 s.
    EXPECT_TRUE(test::runUntil([&] { return window->isMinimized(); }, 5s));
    // The window has to be back to normal first, or the second wait would pass at once on the
    // state that Ctrl+M left behind.
    window->showNormal();
    test::settle();
    EXPECT_FALSE(window->isMinimized());
    choose("Ocultar Orvenkast ERP");
    EXPECT_TRUE(test::runUntil([&] { return window->isMinimized(); }, 5s));
}

TEST_F(Shell, AboutShowsTheNameAndVersion) {
    auto& launched = launch();
    choose("Acerca de Orvenkast ERP");
    test::settle();
    // The box is looked up among the window's children, so it must be parented to the window. It
    // must also be shown without blocking, since choose() has to return while it is still open.
    const auto boxes = launched.window()->findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->isVisible());
    EXPECT_EQ(boxes[0]->text().toStdString(), "Orvenkast ERP");
    EXPECT_EQ(boxes[0]->informativeText().toStdString(), "Versión 1.2.3");
    EXPECT_EQ(boxes[0]->windowTitle().toStdString(), "Acerca de Orvenkast ERP");
    // Closes the box so that it is not left open when TearDown destroys the window.
    boxes[0]->accept();
}

TEST_F(Shell, TheEditItemsActOnTheFocusWidget) {
    QLineEdit* line = nullptr;
    QPlainTextEdit* plain = nullptr;
    QLineEdit* other = nullptr;
    // The factory runs inside launch(), so the three pointers are set once it returns. The fields
    // belong to `content`, which is parented to the widget passed in, and nothing here deletes
    // them.
    launch([&](LauncherViewModel&, QWidget* parent) -> QWidget* {
        auto* content = new QWidget(parent);
        line = new QLineEdit(content);
        plain = new QPlainTextEdit(content);
        other = new QLineEdit(content);
        return content;
    });
    // The selection is looked at only where the field kinds agree on it.
    struct Step {
        const char* item;
        std::string text;
        // No value means the selection is not compared after this step; an empty string means that
        // nothing may be selected.
        std::optional<std::string> selected;
    };
    // The order matters, as each step starts from what the last one left: with "hola" selected,
    // copying fills the clipboard, cutting empties the field, undo brings the text back, redo
    // removes it again, and pasting returns it from the clipboard.
    const std::vector<Step> steps = {
        {"Seleccionar todo", "hola", "hola"},
        {"Copiar", "hola", "hola"},
        {"Cortar", "", ""},
        {"Deshacer", "hola", std::nullopt},
        {"Rehacer", "", std::nullopt},
        {"Pegar", "hola", ""},
    };
    const auto textOf = [&](QWidget* field) {
        return field == line ? line->text().toStdString() : plain->toPlainText().toStdString();
    };
    const auto selectionOf = [&](QWidget* field) {
        return field == line ? line->selectedText().toStdString() : plain->textCursor().selectedText().toStdString();
    };
    for (QWidget* field : {static_cast<QWidget*>(line), static_cast<QWidget*>(plain)}) {
        SCOPED_TRACE(field == line ? "a line field" : "a plain-text field");
        // A second field with its own text shows that the menu items leave fields without the
        // focus alone.
        other->setText("ajeno");
        field->setFocus();
        // Setting the text this way also clears the field's undo history, so Deshacer has just the
        // cut to take back.
        if (field == line) {
            line->setText("hola");
        } else {
            plain->setPlainText("hola");
        }
        // The clipboard is shared by the whole process. Without this the second field could paste
        // the "hola" that the first one had copied.
        QApplication::clipboard()->clear();
        for (const auto& step : steps) {
            SCOPED_TRACE(step.item);
            choose(step.item);
            EXPECT_EQ(textOf(field), step.text);
            if (step.selected) {
                EXPECT_EQ(selectionOf(field), *step.selected);
            }
        }
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "hola");
        EXPECT_EQ(other->text().toStdString(), "ajeno") << "only the focus widget";
    }
}

TEST_F(Shell, SalirAndCerrarQuit) {
    launch();
    choose("Salir de Orvenkast ERP");
    // Salir reaches the quit callback directly, before any settle(). As the callback merely
    // counts, the window is still there for Cerrar, whose request comes from the closing window
    // and makes two.
    EXPECT_EQ(quitRequests, 1);
    choose("Cerrar");
    test::settle();
    EXPECT_EQ(quitRequests, 2);
}

}  // namespace
}  // namespace orvenkast
