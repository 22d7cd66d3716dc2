// The implementation list: its rows, the mouse and the keyboard, driven
// through the main window's QWindow as the platform delivers them.

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QStyleHints>
#include <QTest>

#include "ShellPlatform.hpp"
#include "ViewTestSupport.hpp"
#include "Views/Widgets/CircleButton.hpp"
#include "Views/Widgets/ElidedLabel.hpp"
#include "Views/Widgets/Palette.hpp"
#include "Views/Window/ImplementationList.hpp"
#include "Views/Window/ImplementationRow.hpp"
#include "Views/Window/KeyHandler.hpp"

namespace orvenkast {
namespace {

using test::containsColour;
using test::pixel;

/// The window's focus widget in these tests: it counts the keys that reach it.
class KeySpy : public QWidget {
public:
    explicit KeySpy(QWidget* parent) : QWidget(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setGeometry(0, 0, 1, 1);
    }
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // QTest presses the modifier keys themselves first; they are not the key.
        switch (event->key()) {
        case Qt::Key_Shift:
        case Qt::Key_Control:
        case Qt::Key_Alt:
        case Qt::Key_Meta:
            break;
        default:
            ++keys;
        }
        event->accept();
    }
};

class ImplementationListTest : public test::ViewTest {
protected:
    std::vector<std::shared_ptr<Implementation>> three() {
        return {test::makeImplementation("ALFA"), test::makeImplementation("BRAVO"), test::makeImplementation("CHARLIE")};
    }

    void showWithSpy() {
        showWindow();
        spy = new KeySpy(window.get());
        spy->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        spy->setFocus();
        test::processPending();
        ASSERT_EQ(QApplication::focusWidget(), spy);
    }

    QWindow* mainWindow() { return window->windowHandle(); }
    ImplementationList& listView() { return *view->list(); }
    ImplementationRow& row(std::size_t index) { return *listView().rows().at(index); }

    /// A point on a row, in the main window's coordinates, away from its button.
    QPoint onRow(std::size_t index) { return row(index).mapTo(window.get(), QPoint(120, row(index).height() / 2)); }

    /// Waits for `count` launches in all, then for the view model to be idle;
    /// the names launched.
    std::vector<std::string> startsAfter(std::size_t count) {
        if (count > 0) test::runUntil([&] { return launched().size() >= count; });
        test::runUntil([&] { return !model->isBusy(); });
        test::processPending();
        return launched();
    }

    std::optional<std::size_t> selectedIndex() const {
        const auto& list = model->implementations();
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (model->selection() == list[i]->id()) return i;
        }
        return std::nullopt;
    }

    static int interval() { return QGuiApplication::styleHints()->mouseDoubleClickInterval(); }

    KeySpy* spy = nullptr;
};

TEST_F(ImplementationListTest, TheKeyboardMovesTheSelectionAndStartsThroughTheMainWindow) {
    showWithSpy();
    constexpr int none = -1;
    constexpr int stale = -2;
    struct Case {
        const char* name;
        int rows;
        int selection;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int expected;
        bool swallowed;
        int starts;
    };
    const Case cases[] = {
        {"no selection: Down gives the first row", 3, none, Qt::Key_Down, {}, 0, true, 0},
        {"no selection: Up gives the last row", 3, none, Qt::Key_Up, {}, 2, true, 0},
        {"a stale selection counts as none for Down", 3, stale, Qt::Key_Down, {}, 0, true, 0},
        {"a stale selection counts as none for Up", 3, stale, Qt::Key_Up, {}, 2, true, 0},
        {"Down moves to the next row", 3, 1, Qt::Key_Down, {}, 2, true, 0},
        {"Up moves to the previous row", 3, 1, Qt::Key_Up, {}, 0, true, 0},
        {"Down on the last row stays and is swallowed", 3, 2, Qt::Key_Down, {}, 2, true, 0},
        {"Up on the first row stays and is swallowed", 3, 0, Qt::Key_Up, {}, 0, true, 0},
        {"an empty list passes Down", 0, none, Qt::Key_Down, {}, none, false, 0},
        {"an empty list passes Up", 0, none, Qt::Key_Up, {}, none, false, 0},
        {"Shift with an arrow still moves", 3, 0, Qt::Key_Down, Qt::ShiftModifier, 1, true, 0},
        {"the keypad flag does not count", 3, 0, Qt::Key_Down, Qt::KeypadModifier, 1, true, 0},
        {"Control with an arrow passes", 3, 0, Qt::Key_Down, Qt::ControlModifier, 0, false, 0},
        {"Alt with an arrow passes", 3, 1, Qt::Key_Up, Qt::AltModifier, 1, false, 0},
        {"Meta with an arrow passes", 3, 1, Qt::Key_Down, Qt::MetaModifier, 1, false, 0},
        {"Return with a selection starts it", 3, 1, Qt::Key_Return, {}, 1, true, 1},
        {"keypad Enter with a selection starts it", 3, 2, Qt::Key_Enter, Qt::KeypadModifier, 2, true, 1},
        {"Shift with Return still starts", 3, 0, Qt::Key_Return, Qt::ShiftModifier, 0, true, 1},
        {"Return with no selection passes", 3, none, Qt::Key_Return, {}, none, false, 0},
        {"Return with a stale selection passes", 3, stale, Qt::Key_Return, {}, stale, false, 0},
        {"Control with Return passes", 3, 1, Qt::Key_Return, Qt::ControlModifier, 1, false, 0},
        {"Alt with Return passes", 3, 1, Qt::Key_Return, Qt::AltModifier, 1, false, 0},
        {"another key passes", 3, 1, Qt::Key_Space, {}, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto implementations = three();
        implementations.resize(std::size_t(c.rows));
        model->setImplementations(implementations);
        model->setSelection(c.selection >= 0 ? std::optional<std::string>(implementations[std::size_t(c.selection)]->id())
                            : c.selection == stale ? std::optional<std::string>("PROD/gone")
                                                   : std::nullopt);
        const std::size_t launchesBefore = launched().size();
        spy->keys = 0;

        QTest::keyClick(mainWindow(), c.key, c.modifiers);
        EXPECT_EQ(spy->keys, c.swallowed ? 0 : 1);
        if (c.expected == stale) {
            EXPECT_EQ(model->selection(), std::optional<std::string>("PROD/gone"));
        } else if (c.expected == none) {
            EXPECT_EQ(model->selection(), std::nullopt);
        } else {
            EXPECT_EQ(model->selection(), implementations[std::size_t(c.expected)]->id());
        }
        auto starts = startsAfter(launchesBefore + std::size_t(c.starts));
        starts.erase(starts.begin(), starts.begin() + std::ptrdiff_t(launchesBefore));
        ASSERT_EQ(starts.size(), std::size_t(c.starts));
        if (c.starts == 1) {
            EXPECT_EQ(starts[0], implementations[std::size_t(c.expected)]->iname());
        }
    }
}

TEST_F(ImplementationListTest, AutoRepeatedArrowsMoveLikePresses) {
    showWithSpy();
    list(three());
    for (int i = 0; i < 4; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), i > 0);
        QCoreApplication::sendEvent(mainWindow(), &press);
    }
    EXPECT_EQ(selectedIndex(), 2u);
    EXPECT_EQ(spy->keys, 0);
}

TEST_F(ImplementationListTest, WhileADialogIsOpenTheKeysChangeNothing) {
    showWithSpy();
    list(three(), 1);
    model->setShowAddImplementation(true);
    ASSERT_NE(QApplication::activeModalWidget(), nullptr);
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Return}) {
        QTest::keyClick(mainWindow(), key);
        // Sent straight to the main window's QWindow, as a dialog window never would.
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(mainWindow(), &press);
    }
    EXPECT_EQ(selectedIndex(), 1u);
    EXPECT_TRUE(startsAfter(0).empty());
    // Return inside the dialog is the dialog's.
    QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
    EXPECT_TRUE(startsAfter(0).empty());
    EXPECT_TRUE(model->showAddImplementation());
}

TEST_F(ImplementationListTest, WhileATextFieldHasTheFocusTheKeysGoToIt) {
    showWithSpy();
    list(three(), 0);
    auto* field = new QLineEdit(window.get());
    field->setGeometry(0, 0, 50, 20);
    field->show();
    field->setFocus();
    test::processPending();
    ASSERT_EQ(QApplication::focusWidget(), field);
    QTest::keyClick(mainWindow(), Qt::Key_Down);
    QTest::keyClick(mainWindow(), Qt::Key_Return);
    EXPECT_EQ(selectedIndex(), 0u);
    EXPECT_TRUE(startsAfter(0).empty());
}

TEST_F(ImplementationListTest, AClickSelectsOnceTheDoubleClickIntervalHasPassed) {
    showWithSpy();
    list(three());
    QTest::mouseClick(mainWindow(), Qt::LeftButton, {}, onRow(1));
    EXPECT_EQ(model->selection(), std::nullopt) << "not before the interval";
    EXPECT_TRUE(row(1).hasPendingClick());
    EXPECT_TRUE(test::runUntil([&] { return selectedIndex() == 1u; }));
    EXPECT_TRUE(startsAfter(0).empty());
}

TEST_F(ImplementationListTest, ShiftAndControlTogetherAskForTheRemovalAndKeepTheSelection) {
    showWithSpy();
    const Qt::KeyboardModifiers control = shell::physicalControlModifier();
    struct Case {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        bool removal;
    };
    const Case cases[] = {
        {"Shift and Control", Qt::ShiftModifier | control, true},
        {"Shift, Control and Alt", Qt::ShiftModifier | control | Qt::AltModifier, true},
        {"Shift alone", Qt::ShiftModifier, false},
        {"Control alone", control, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list(three(), 0);
        model->setRemovalTarget(nullptr);
        QTest::mouseClick(mainWindow(), Qt::LeftButton, c.modifiers, onRow(2));
        if (c.removal) {
            EXPECT_TRUE(test::runUntil([&] { return model->removalTarget() != nullptr; }));
            EXPECT_EQ(model->removalTarget(), model->implementations()[2]);
            EXPECT_EQ(selectedIndex(), 0u);
            // The alert it opens: cancel it.
            QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape);
            test::processPending();
        } else {
            EXPECT_TRUE(test::runUntil([&] { return selectedIndex() == 2u; }));
            EXPECT_EQ(model->removalTarget(), nullptr);
        }
        EXPECT_EQ(model->implementations().size(), 3u);
    }
}

TEST_F(ImplementationListTest, ADoubleClickStartsOnceAndLeavesTheSelection) {
    showWithSpy();
    list(three(), 0);
    QTest::mouseDClick(mainWindow(), Qt::LeftButton, {}, onRow(1));
    EXPECT_FALSE(row(1).hasPendingClick());
    const auto starts = startsAfter(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], "BRAVO");
    test::processFor(std::chrono::milliseconds(interval() + 100));
    EXPECT_EQ(selectedIndex(), 0u);
    EXPECT_EQ(launched().size(), 1u);
}

TEST_F(ImplementationListTest, ADoubleClickOnARowThatIsNotReadyOnlySaysSo) {
    showWithSpy();
    list({test::makeImplementation("ALFA", "PROD", DatabaseMode::noDatabase, false)});
    QTest::mouseDClick(mainWindow(), Qt::LeftButton, {}, onRow(0));
    EXPECT_TRUE(test::runUntil([&] { return model->statusText() == "La implementación todavía se está verificando."; }));
    EXPECT_TRUE(startsAfter(0).empty());
    EXPECT_EQ(java->ensureCalls, 0);
}

TEST_F(ImplementationListTest, TheStartButtonStartsItsRowAndADisabledOneLetsTheClickSelect) {
    showWithSpy();
    list({test::makeImplementation("ALFA"), test::makeImplementation("BRAVO", "PROD", DatabaseMode::noDatabase, false)});
    StartButton& start = *row(0).startButton();
    EXPECT_EQ(start.toolTip(), "Iniciar");
    QTest::mouseClick(mainWindow(), Qt::LeftButton, {}, start.mapTo(window.get(), QPoint(14, 14)));
    const auto starts = startsAfter(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], "ALFA");
    EXPECT_FALSE(row(0).hasPendingClick());

    StartButton& pale = *row(1).startButton();
    ASSERT_FALSE(pale.isEnabled());
    QTest::mouseClick(mainWindow(), Qt::LeftButton, {}, pale.mapTo(window.get(), QPoint(14, 14)));
    EXPECT_TRUE(test::runUntil([&] { return selectedIndex() == 1u; }));
    EXPECT_EQ(launched().size(), 1u);
}

TEST_F(ImplementationListTest, TheDemoBadgeOnlyForDevAndTheMigrationMarkOnlyForSystemPostgres) {
    showWindow();
    struct Case {
        const char* name;
        std::string environment;
        DatabaseMode mode;
        bool demo;
        bool migration;
    };
    const Case cases[] = {
        {"DEV, managed", "DEV", DatabaseMode::managedPostgres, true, false},
        {"dev in lower case", "dev", DatabaseMode::managedPostgres, false, false},
        {"PROD, system PostgreSQL", "PROD", DatabaseMode::systemPostgres, false, true},
        {"DEV, system PostgreSQL", "DEV", DatabaseMode::systemPostgres, true, true},
        {"external PostgreSQL", "PROD", DatabaseMode::externalPostgres, false, false},
        {"no database", "PROD", DatabaseMode::noDatabase, false, false},
        {"DEVELOP", "DEVELOP", DatabaseMode::noDatabase, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list({test::makeImplementation("ACME", c.environment, c.mode)});
        test::processPending();
        ImplementationRow& shown = row(0);
        ASSERT_EQ(shown.demoBadge() != nullptr, c.demo);
        if (c.demo) {
            EXPECT_EQ(shown.demoBadge()->text(), "DEMO");
            EXPECT_TRUE(shown.demoBadge()->isVisible());
            EXPECT_EQ(pixel(*shown.demoBadge(), {shown.demoBadge()->width() / 2, 1}), Palette::accent);
        }
        EXPECT_EQ(shown.migrationMarker()->isVisible(), c.migration);
        EXPECT_EQ(shown.migrationMarker()->text(), "(Migración)");
    }
    // A mode that changes later shows at once, without a rebuild.
    const auto acme = model->implementations()[0];
    const int builds = listView().rebuildCount();
    acme->setDatabaseMode(DatabaseMode::systemPostgres);
    EXPECT_TRUE(row(0).migrationMarker()->isVisible());
    EXPECT_EQ(listView().rebuildCount(), builds);
}

TEST_F(ImplementationListTest, TheStartButtonIsPaleWhenNotReadyBlockedOrBusy) {
    showWindow();
    struct Case {
        const char* name;
        bool ready;
        bool blocked;
        bool busy;
        bool enabled;
    };
    const Case cases[] = {
        {"ready", true, false, false, true},
        {"not ready", false, false, false, false},
        {"blocked", true, true, false, false},
        {"while the view model is busy", true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto implementation = test::makeImplementation("ACME", "PROD", DatabaseMode::noDatabase, c.ready);
        implementation->setStartBlocked(c.blocked);
        list({implementation});
        BusyHold hold;
        if (c.busy) hold = model->holdBusy();
        test::processPending();
        StartButton& start = *row(0).startButton();
        EXPECT_EQ(start.isEnabled(), c.enabled);
        EXPECT_EQ(start.size(), QSize(28, 28));
        const QColor expected = c.enabled ? Palette::startEnabled : Palette::startDisabled;
        // Left of the play triangle, inside the circle.
        EXPECT_EQ(pixel(row(0), start.geometry().topLeft() + QPoint(5, 14)), expected);
        EXPECT_TRUE(containsColour(row(0).grab().toImage(), Palette::white, start.geometry()));
    }
}

TEST_F(ImplementationListTest, ARowHasItsGeometryAndTheSelectedOneItsColours) {
    list({test::makeImplementation("ALFA"), test::makeImplementation("BRAVO")}, 1);
    showWindow();
    ImplementationRow& plain = row(0);
    ImplementationRow& selected = row(1);
    EXPECT_EQ(plain.height(), 63);
    EXPECT_EQ(plain.width(), 428);
    EXPECT_EQ(plain.mapTo(&listView(), QPoint(0, 0)), QPoint(1, 1));
    EXPECT_EQ(plain.accentBar()->geometry(), QRect(15, 13, 5, 36));
    EXPECT_EQ(plain.nameLabel()->x(), 32);
    EXPECT_EQ(plain.startButton()->geometry().right() + 1, 428 - 15);
    EXPECT_EQ(plain.nameLabel()->text(), "ALFA S.A. de C.V.");
    EXPECT_EQ(plain.inameLabel()->text(), "ALFA");

    EXPECT_EQ(pixel(plain, {300, 5}), Palette::white);
    EXPECT_EQ(pixel(plain, {300, 62}), Palette::rowSeparator);
    EXPECT_EQ(pixel(plain, {17, 30}), Palette::accent);
    EXPECT_EQ(plain.nameLabel()->palette().color(QPalette::WindowText), Palette::ink);
    EXPECT_EQ(plain.inameLabel()->palette().color(QPalette::WindowText), Palette::muted);

    EXPECT_EQ(pixel(selected, {300, 5}), Palette::selectedRow);
    EXPECT_EQ(pixel(selected, {17, 30}), Palette::accent);
    EXPECT_EQ(selected.nameLabel()->palette().color(QPalette::WindowText), Palette::brand);
    EXPECT_EQ(selected.inameLabel()->palette().color(QPalette::WindowText), Palette::brand);
    EXPECT_TRUE(containsColour(selected.grab().toImage(), Palette::brand, selected.nameLabel()->geometry()));
}

TEST_F(ImplementationListTest, TheListHasItsBackgroundAndBorder) {
    list({test::makeImplementation("ALFA")});
    MainView& shown = showWindow();
    ImplementationList& list = *shown.list();
    EXPECT_EQ(pixel(list, {0, 0}), Palette::listBorder);
    EXPECT_EQ(pixel(list, {429, 200}), Palette::listBorder);
    EXPECT_EQ(pixel(list, {200, 373}), Palette::listBorder);
    EXPECT_EQ(pixel(list, {200, 200}), Palette::listBackground);
    EXPECT_FALSE(list.verticalScrollBar()->isVisible());
}

TEST_F(ImplementationListTest, ManyRowsScrollAndTheSelectionDoesNotScrollTheList) {
    std::vector<std::shared_ptr<Implementation>> many;
    for (int i = 0; i < 12; ++i) many.push_back(test::makeImplementation("IMPL" + std::to_string(10 + i)));
    list(many);
    showWithSpy();
    EXPECT_TRUE(listView().verticalScrollBar()->isVisible());
    EXPECT_LT(row(0).width(), 428);
    QTest::keyClick(mainWindow(), Qt::Key_Up);
    EXPECT_EQ(selectedIndex(), 11u);
    EXPECT_EQ(listView().verticalScrollBar()->value(), 0);
    // Return starts the selected row even out of view.
    QTest::keyClick(mainWindow(), Qt::Key_Return);
    const auto starts = startsAfter(1);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], "IMPL21");
}

TEST_F(ImplementationListTest, RowsAreRebuiltOnlyWhenTheListChanges) {
    list(three());
    showWithSpy();
    const int builds = listView().rebuildCount();
    const ImplementationRow* first = &row(0);
    model->setSelection(model->implementations()[1]->id());
    QTest::keyClick(mainWindow(), Qt::Key_Down);
    model->implementations()[0]->setReady(false);
    model->setStatusText("Verificando...");
    EXPECT_EQ(listView().rebuildCount(), builds);
    EXPECT_EQ(&row(0), first);
    EXPECT_FALSE(row(0).startButton()->isEnabled());
    EXPECT_TRUE(row(2).isSelected());
    EXPECT_FALSE(row(1).isSelected());

    model->remove(*model->implementations()[1]);
    EXPECT_EQ(listView().rebuildCount(), builds + 1);
    EXPECT_EQ(listView().rows().size(), 2u);
}

TEST_F(ImplementationListTest, TheKeyHandlerFiltersTheMainWindowAndLetsGoOfItWithTheList) {
    showWithSpy();
    EXPECT_EQ(listView().keyHandler().window(), mainWindow());
    list(three());
    delete view->list();
    QTest::keyClick(mainWindow(), Qt::Key_Down);
    EXPECT_EQ(model->selection(), std::nullopt);
    EXPECT_EQ(spy->keys, 1);
}

}  // namespace
}  // namespace orvenkast
