#pragma once
// What the window's tests share: the application on the offscreen platform,
// a window like the launcher's over the real view model with the fakes of
// the view-model tests (ViewModel/ViewModelTestSupport.hpp), and a few probes.

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMainWindow>
#include <QWidget>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Models/Implementation.hpp"
#include "ViewModel/LauncherViewModel.hpp"
#include "ViewModel/ViewModelTestSupport.hpp"
#include "Views/MainView.hpp"

namespace orvenkast::test {

/// The QApplication of the test process (made at first use, with the
/// launcher's light look), before anything makes a QCoreApplication.
QApplication& viewApplication();

/// Runs the event loop for about `duration`.
void processFor(std::chrono::milliseconds duration);
/// Lets everything already queued run, the deferred deletions included,
/// three times over (what ran may have posted more).
void processPending();

/// An implementation with a made-up enterprise name when none is given;
/// `ready` sets `isReady`.
std::shared_ptr<Implementation> makeImplementation(std::string iname, std::string environment = "PROD",
                                                   DatabaseMode mode = DatabaseMode::noDatabase, bool ready = true,
                                                   std::string enterprise = {});

/// The colour of one pixel of a widget's rendering (logical coordinates).
QColor pixel(QWidget& widget, QPoint at);
/// Whether `image` holds a pixel of exactly `colour` inside `area`.
bool containsColour(const QImage& image, const QColor& colour, QRect area);

/// Saves the rendering of `widget` as <build>/Screenshots/<name>.png and
/// answers the path.
std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name);

/// A window like the launcher's: a QMainWindow whose central widget is a
/// `MainView` over the real view model, with the view-model tests' fakes,
/// their manual timers and a real store in the test's data folder. The
/// running bundle is "/Applications/Orvenkast ERP.app"; a launched client
/// exits with 1 at once (so a start ends, not busy, without a quit), unless
/// a test sets `clients->launches` otherwise.
class ViewTest : public ViewModelTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /// No header picture, the version "1.2.3", the launcher's dialogs.
    static MainView::Settings testSettings();
    /// Makes and shows the window (exposed when it returns).
    MainView& showWindow(MainView::Settings settings = testSettings());
    /// Replaces the list, selects `selected` (an index) or nothing, and lets
    /// the rows be laid out.
    void list(std::vector<std::shared_ptr<Implementation>> implementations, std::optional<std::size_t> selected = {});
    /// The names of the implementations launched so far, in order: one for
    /// every start that got through the view model's checks.
    std::vector<std::string> launched() const;

    std::unique_ptr<QMainWindow> window;
    MainView* view = nullptr;
};

}  // namespace orvenkast::test
