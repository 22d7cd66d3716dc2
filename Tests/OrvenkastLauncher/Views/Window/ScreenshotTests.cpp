// The standard states of the window, written as PNG files into
// <build>/Screenshots for a person to look at (the test checks only that
// each was written and has the view's size).

#include <QImage>
#include <QProgressBar>

#include "Support/TestSupport.hpp"
#include "ViewTestSupport.hpp"
#include "Views/Window/ImplementationList.hpp"

namespace orvenkast {
namespace {

// Each test puts its rows and fakes in place, shows the window, changes the model if the state
// needs it, and calls save last, since the picture holds whatever the view shows at that moment.
class WindowScreenshots : public test::ViewTest {
protected:
    // Starts from the shared test settings and changes only the picture, which is read from the
    // source tree and not from a built bundle.
    MainView::Settings settingsWithPicture() {
        MainView::Settings settings = testSettings();
        settings.headerPicture = test::sourceDirectory() / "Sources" / "OrvenkastLauncher" / "Resources" / "header.png";
        return settings;
    }

    // Pending events run first so that the picture includes the latest model changes. The PNG is
    // then read back from disk: a missing or unreadable file gives a null image of size 0 × 0,
    // which fails the comparison too.
    void save(const std::string& name) {
        test::processPending();
        const auto file = test::saveScreenshot(*view, "MainView-" + name);
        const QImage image(QString::fromStdString(file.string()));
        EXPECT_EQ(image.size(), QSize(480, 640)) << file;
    }
};

TEST_F(WindowScreenshots, EmptyListIdle) {
    showWindow(settingsWithPicture());
    save("empty-idle");
}

TEST_F(WindowScreenshots, ThreeRowsOneSelected) {
    list({test::makeImplementation("DEMOCORP", "DEV", DatabaseMode::managedPostgres, true, "Demostraciones del Norte"),
          test::makeImplementation("ferreteria", "PROD", DatabaseMode::systemPostgres, true,
                               "Ferretería Hernández y Asociados, Sociedad Anónima de Capital Variable"),
          test::makeImplementation("papeleria", "PROD", DatabaseMode::managedPostgres, false, "Papelería La Estrella")},
         1);
    showWindow(settingsWithPicture());
    save("three-rows-selected");
}

TEST_F(WindowScreenshots, BusyWithAStatusLineAndTheProgressBar) {
    list({test::makeImplementation("ACME", "PROD", DatabaseMode::managedPostgres, true, "Aceros de México")}, 0);
    showWindow(settingsWithPicture());
    // Kept in a named variable so that it lives past save; an unnamed result would be destroyed at
    // the end of this statement.
    auto hold = model->holdBusy();
    model->setStatusText("Descargando Java 8...   45 %");
    save("busy");
}

TEST_F(WindowScreenshots, RemoteSupportConfigured) {
    rustDesk->configured = true;
    list({test::makeImplementation("ACME", "PROD", DatabaseMode::noDatabase, true, "Aceros de México")});
    showWindow(settingsWithPicture());
    model->configureRemoteSupport();
    // Set after the configuring call, so it replaces any status text that call has already left.
    model->setStatusText("Gestión remota instalada y vinculada correctamente.");
    save("remote-support-configured");
}

TEST_F(WindowScreenshots, WithoutTheHeaderPicture) {
    // No settings are passed, so the header path from settingsWithPicture is not used here.
    showWindow();
    save("text-title");
}

}  // namespace
}  // namespace orvenkast
