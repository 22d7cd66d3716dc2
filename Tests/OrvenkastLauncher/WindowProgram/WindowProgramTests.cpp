// The bundle's launcher as its users start it, on a real X server: Debian's
// Xvfb with the xcb platform (and no window manager), a data folder holding a
// small list, keys sent with xdotool (real XTEST input) and the screen read
// back with ImageMagick's import. Without those programs the test is skipped.
// The dialogs that only a server opens come from the LauncherWithDialog
// helper: the same application path with one dialog opened from its argument.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Text.hpp"
#include "Process/ChildSpawn.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/FileLockHolder.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTitle = "Orvenkast ERP - Software para gestión empresarial";

std::optional<fs::path> program(const std::string& name) {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const fs::path candidate = fs::path(folder) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

/// A child of the test that is ended (SIGTERM, then SIGKILL) and reaped
/// when the value goes away, unless it was reaped already.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        if (!waitFor(3s)) {
            kill(pid_, SIGKILL);
            waitFor(3s);
        }
    }
    pid_t pid() const { return pid_; }
    /// Reaps the child when it ends within `limit`; its exit code then
    /// (128 + n for a signal n).
    std::optional<int> waitFor(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(20ms);
        }
        return exitCode_;
    }

private:
    pid_t pid_;
    std::optional<int> exitCode_;
};

class LauncherOnXServer : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (!program(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-dependencies.sh)";
        }
        // Qt refuses a runtime folder that others may read.
        fs::permissions(runtime_.path(), fs::perms::owner_all);
        startXServer();
    }

    /// Xvfb on the first free display, which it names through -displayfd.
    void startXServer() {
        int pipe[2];
        ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
        ChildSpawnRequest request;
        request.executable = *program("Xvfb");
        request.arguments = {"-displayfd", "1", "-screen", "0", "800x800x24", "-nolisten", "tcp", "-noreset"};
        request.standardOutput = pipe[1];
        xServer_ = std::make_unique<Child>(spawnChild(request));
        close(pipe[1]);
        std::string number;
        char c = 0;
        while (read(pipe[0], &c, 1) == 1 && c != '\n') number += c;
        close(pipe[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb named no display";
        display_ = ":" + number;
    }

    Environment xEnvironment() const {
        return Environment{{"DISPLAY", display_}, {"PATH", "/usr/bin:/bin"}, {"XDG_RUNTIME_DIR", runtime_.path().string()}};
    }

    /// Runs an X client (xdotool, import) to its end; its output.
    std::string x(const std::string& tool, const std::vector<std::string>& arguments,
                  std::chrono::milliseconds timeout = 20s) {
        ProcessOptions options;
        options.environment = xEnvironment();
        options.timeout = timeout;
        options.operation = tool;
        const ProcessResult result = ProcessRunner::runBlocking(*program(tool), arguments, options);
        EXPECT_EQ(result.exitCode, 0) << tool << ": " << result.errorSummary();
        return result.standardOutput;
    }

    /// The screen as import takes it.
    QImage screen(const std::string& name = "") {
        const fs::path file = name.empty() ? scratch_ / "screen.png"
                                           : fs::path(ORVENKAST_BINARY_DIR) / "Screenshots" / (name + ".png");
        fs::create_directories(file.parent_path());
        x("import", {"-window", "root", file.string()});
        return QImage(QString::fromStdString(file.string()));
    }

    /// Polls the screen until `test` holds of it.
    bool screenUntil(const std::function<bool(const QImage&)>& test, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (test(screen())) return true;
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }

    /// The name of the window that has the keyboard focus; none when no
    /// window of a program has it (the root, or nothing).
    std::optional<std::string> focusedWindowName() {
        ProcessOptions options;
        options.environment = xEnvironment();
        options.timeout = 20s;
        options.operation = "xdotool";
        const ProcessResult result =
            ProcessRunner::runBlocking(*program("xdotool"), {"getwindowfocus", "getwindowname"}, options);
        const std::string name = text::trim(result.standardOutput);
        if (result.exitCode != 0 || name.empty()) return std::nullopt;
        return name;
    }

    /// A window's X, Y, WIDTH and HEIGHT as xdotool gives them.
    std::map<std::string, int> geometryOf(const std::string& window) {
        std::map<std::string, int> geometry;
        for (const auto& line : text::split(x("xdotool", {"getwindowgeometry", "--shell", window}), "\n")) {
            const auto equals = line.find('=');
            if (equals != std::string::npos) geometry[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
        }
        return geometry;
    }

    /// Polls until the window named `name` has the keyboard focus.
    bool focusUntil(const std::string& name, std::chrono::milliseconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (focusedWindowName() == name) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    /// The ids of the windows named `kTitle` once there is one, polled while
    /// `launcher` runs; empty (with the launcher's output and diagnostic log
    /// as the failure) when it ended first or no window came within `limit`.
    std::vector<std::string> mainWindows(Child& launcher, const fs::path& home, std::chrono::milliseconds limit = 30s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            ProcessOptions options;
            options.environment = xEnvironment();
            options.timeout = 10s;
            options.operation = "xdotool";
            const ProcessResult found =
                ProcessRunner::runBlocking(*program("xdotool"), {"search", "--name", "^" + kTitle + "$"}, options);
            const std::string ids = text::trim(found.standardOutput);
            if (found.exitCode == 0 && !ids.empty()) return text::split(ids, "\n");
            if (const auto ended = launcher.waitFor(0ms)) {
                ADD_FAILURE() << "the launcher ended with " << *ended << " before its window showed\n"
                              << launcherOutput(home);
                return {};
            }
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "no window named \"" << kTitle << "\" within the time limit\n" << launcherOutput(home);
        return {};
    }

    /// What the launcher started by `start` wrote to its standard streams and
    /// to its diagnostic log.
    static std::string launcherOutput(const fs::path& home) {
        return "output:\n" + test::readFile(home.parent_path() / "launcher-output.txt") + "\ndiagnostic log:\n" +
               test::readFile(home / ".orvenkast" / "launcher-diag.log");
    }

    /// A data folder below `folder`: two implementations without a local
    /// database whose client files are present (so the check at start-up
    /// marks them ready), and the bundle installed in the user's
    /// Applications folder, where it does not relocate. Answers the home.
    static fs::path prepareHome(const test::TemporaryDirectory& folder) {
        const fs::path home = folder / "home";
        const fs::path root = home / ".orvenkast";
        test::writeFile(root / "implementations.json",
                        R"([{"Iname": "ACME", "Ienterprisename": "Aceros de México", "Icity": "Monterrey",
                             "DatabaseMode": 3, "Environment": "PROD"},
                            {"Iname": "BETA", "Ienterprisename": "Bebidas del Bajío", "Icity": "León",
                             "DatabaseMode": 3, "Environment": "PROD"}])");
        test::writeFile(root / "erp-legacy" / "target" / "orvenkast-erp-client.jar", "not a real client");
        const fs::path bundle = installedLauncher(home).parent_path().parent_path().parent_path();
        fs::create_directories(bundle.parent_path());
        EXPECT_EQ(ProcessRunner::runBlocking("/bin/cp", {"-a", "--", test::appBundle().string(), bundle.string()},
                                             ProcessOptions{})
                      .exitCode,
                  0);
        return home;
    }

    /// The launcher of the bundle that `prepareHome` installed.
    static fs::path installedLauncher(const fs::path& home) {
        return home / "Applications" / "Orvenkast ERP.app" / "Contents" / "MacOS" / "OrvenkastLauncher";
    }

    /// Starts `executable` on the X server with the data folder `home`.
    std::unique_ptr<Child> start(const fs::path& executable, const fs::path& home,
                                 const std::vector<std::string>& arguments = {}) {
        ChildSpawnRequest request;
        request.executable = executable;
        request.arguments = arguments;
        Environment environment = xEnvironment();
        environment["QT_QPA_PLATFORM"] = "xcb";
        environment["ORVENKAST_HOME"] = home.string();
        // The launcher's own update goes nowhere: a closed loopback port.
        environment["ORVENKAST_DOWNLOAD_BASE_URL"] = "http://127.0.0.1:9/";
        environment["LANG"] = "C.UTF-8";
        request.environment = environment;
        request.currentDirectory = home.parent_path();
        const int output =
            ::open((home.parent_path() / "launcher-output.txt").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        request.standardOutput = output;
        request.standardError = output;
        auto child = std::make_unique<Child>(spawnChild(request));
        ::close(output);
        return child;
    }

    test::TemporaryDirectory runtime_;
    test::TemporaryDirectory scratch_;
    std::unique_ptr<Child> xServer_;
    std::string display_;
};

TEST_F(LauncherOnXServer, ShowsItsWindowListsTheImplementationsTakesKeysAndQuitsOnItsShortcut) {
    test::TemporaryDirectory folder;
    const fs::path home = prepareHome(folder);
    ASSERT_FALSE(HasFailure());
    const fs::path root = home / ".orvenkast";
    const auto launcher = start(installedLauncher(home), home);

    // One window with the title, whose content is 480 × 640 below the menu bar.
    const auto windows = mainWindows(*launcher, home);
    ASSERT_EQ(windows.size(), 1u);
    const std::string window = windows[0];
    std::map<std::string, int> geometry = geometryOf(window);
    EXPECT_EQ(geometry["WIDTH"], 480);
    ASSERT_GT(geometry["HEIGHT"], 640) << "the menu bar sits above the content";
    EXPECT_EQ(text::trim(x("xdotool", {"getwindowname", window})), kTitle);
    // The content's corner on the screen.
    const QPoint content(geometry["X"], geometry["Y"] + geometry["HEIGHT"] - 640);
    const auto at = [&](const QImage& image, int x, int y) { return image.pixelColor(content + QPoint(x, y)).rgb(); };
    const QRgb background = QColor(0xF5, 0xF5, 0xF5).rgb();
    const QRgb accent = QColor(0xD9, 0x77, 0x06).rgb();
    const QRgb listBackground = QColor(0xFA, 0xFA, 0xFA).rgb();
    const QRgb selected = QColor(0xE3, 0xED, 0xFB).rgb();
    const QRgb startReady = QColor(0x28, 0xA7, 0x45).rgb();
    // Rows start at y 191 (the list at 190 and its border), 63 px each; the
    // accent bar at x 41 to 45; the start button's circle around x 425.
    const auto rowY = [](int index) { return 191 + 63 * index; };

    // The list: two rows and nothing after them; both become ready.
    EXPECT_TRUE(screenUntil([&](const QImage& image) {
        return at(image, 2, 2) == background && at(image, 477, 637) == background && at(image, 43, rowY(0) + 30) == accent &&
               at(image, 43, rowY(1) + 30) == accent && at(image, 43, rowY(2) + 30) == listBackground &&
               at(image, 418, rowY(0) + 31) == startReady && at(image, 418, rowY(1) + 31) == startReady;
    })) << "the window never showed two ready rows";

    // Down selects the first row.
    x("xdotool", {"windowfocus", "--sync", window});
    x("xdotool", {"key", "Down"});
    EXPECT_TRUE(screenUntil([&](const QImage& image) {
        return at(image, 300, rowY(0) + 5) == selected && at(image, 300, rowY(1) + 5) == QColor(Qt::white).rgb();
    })) << "Down did not select the first row";

    // Return starts it: this machine has no Java 8 and no download server,
    // so the start fails at its first step and says so in the diagnostic log.
    x("xdotool", {"key", "Return"});
    const fs::path diagnostic = root / "launcher-diag.log";
    bool started = false;
    for (int i = 0; i < 150 && !started; ++i) {
        started = test::readFile(diagnostic).find("StartApp(ACME) failed: ") != std::string::npos;
        if (!started) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(started) << test::readFile(diagnostic);
    EXPECT_EQ(test::readFile(diagnostic).find("StartApp(BETA)"), std::string::npos);
    screen("WindowProgram-Xvfb");

    // The application's quit shortcut ends it with 0.
    x("xdotool", {"key", "ctrl+q"});
    EXPECT_EQ(launcher->waitFor(20s), std::optional<int>(0));
}

TEST_F(LauncherOnXServer, SalirEndsItWhateverDialogOrAlertIsOpen) {
    // Each dialog window-modal over the main window, with the keyboard focus;
    // Control-Q ends the launcher as closing the window does, with 0.
    struct Case {
        std::string name;
        std::string dialog;  // LauncherWithDialog's --open
        std::string title;   // the dialog's window title
    };
    const std::vector<Case> cases = {
        {"the add-implementation dialog", "add-implementation", "Instalar sistema"},
        {"the remote-support dialog", "remote-support", "Gestión remota"},
        {"the branch-change dialog", "branch-change", "Cambio de sucursal"},
        {"the migration dialog", "migration", "Migrar a PostgreSQL administrado"},
        {"the PC approval dialog", "pc-approval", "Aprobación de esta PC"},
        {"the error details", "error-details", "No se completó la migración"},
        {"the update alert", "update-alert", "Actualización instalada"},
        {"the removal alert", "removal-alert", "Quitar implementación"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        test::TemporaryDirectory folder;
        const fs::path home = folder / "home";
        fs::create_directories(home);
        const auto launcher = start(test::helperProgram("LauncherWithDialog"), home, {"--open=" + row.dialog});
        if (!focusUntil(row.title)) {
            ADD_FAILURE() << "the dialog never had the keyboard focus; it is on "
                          << focusedWindowName().value_or("no window");
            continue;
        }
        screen("WindowProgram-Quit-" + row.dialog);
        x("xdotool", {"key", "ctrl+q"});
        EXPECT_EQ(launcher->waitFor(20s), std::optional<int>(0)) << "Control-Q left the launcher running";
    }
}

TEST_F(LauncherOnXServer, AfterADialogClosesTheMainWindowTakesTheNextShortcutAtItsFirstPress) {
    test::TemporaryDirectory folder;
    const fs::path home = prepareHome(folder);
    ASSERT_FALSE(HasFailure());
    const auto launcher = start(installedLauncher(home), home);
    const auto windows = mainWindows(*launcher, home);
    ASSERT_EQ(windows.size(), 1u);
    const std::string window = windows[0];
    std::map<std::string, int> geometry = geometryOf(window);
    const QPoint content(geometry["X"], geometry["Y"] + geometry["HEIGHT"] - 640);
    const std::string migration = "Migrar a PostgreSQL administrado";
    const auto at = [&](const QImage& image, int x, int y) { return image.pixelColor(content + QPoint(x, y)).rgb(); };
    const QRgb startReady = QColor(0x28, 0xA7, 0x45).rgb();
    // The start-up's preparation holds the launcher busy, where the menu's
    // items do nothing, and it may begin after a first dialog has opened:
    // the shortcuts below are pressed once both rows are ready.
    ASSERT_TRUE(screenUntil([&](const QImage& image) {
        return at(image, 418, 191 + 31) == startReady && at(image, 418, 191 + 63 + 31) == startReady;
    })) << "the start-up never ended with two ready rows";

    // A selected row and the start-up's work over: Control-Option-M opens
    // the migration dialog (pressed again until the first Down has
    // selected a row).
    x("xdotool", {"windowfocus", "--sync", window});
    bool opened = false;
    for (int attempt = 0; attempt < 30 && !opened; ++attempt) {
        x("xdotool", {"key", "Down"});
        x("xdotool", {"key", "ctrl+alt+m"});
        opened = focusUntil(migration, 1s);
    }
    ASSERT_TRUE(opened) << "Control-Option-M never opened the migration dialog";
    const auto closeWithEscape = [&](const std::string& title) {
        x("xdotool", {"key", "Escape"});
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (focusedWindowName() == title && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
        EXPECT_NE(focusedWindowName(), title) << "Escape did not close it";
        // The main window takes the focus back; on a loaded machine the X
        // server may report it a moment after the dialog's window went.
        // Without the window taking it back the focus stays on no window.
        while (focusedWindowName() != kTitle && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(focusedWindowName(), kTitle) << "the main window did not take the focus back";
    };
    closeWithEscape(migration);

    // Each is closed with Escape; the very next key press is Control-Option-M,
    // which reaches the main window's menu and opens the migration dialog.
    struct Case {
        std::string name;
        std::string title;
        std::function<void()> open;
    };
    const std::vector<Case> cases = {
        {"the migration dialog", migration, [&] { x("xdotool", {"key", "ctrl+alt+m"}); }},
        {"the removal alert, opened by Shift-Control-click on the second row", "Quitar implementación",
         [&] {
             const QPoint row = content + QPoint(300, 191 + 63 + 30);
             x("xdotool", {"mousemove", text::fromInteger(row.x()), text::fromInteger(row.y())});
             x("xdotool", {"keydown", "ctrl+shift"});
             x("xdotool", {"click", "1"});
             x("xdotool", {"keyup", "ctrl+shift"});
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        row.open();
        if (!focusUntil(row.title)) {
            ADD_FAILURE() << "it never opened; the focus is on " << focusedWindowName().value_or("no window");
            continue;
        }
        closeWithEscape(row.title);
        x("xdotool", {"key", "ctrl+alt+m"});
        EXPECT_TRUE(focusUntil(migration, 10s))
            << "the first Control-Option-M after it closed went nowhere; the focus is on "
            << focusedWindowName().value_or("no window");
        if (focusedWindowName() == migration) closeWithEscape(migration);
    }

    // And with a dialog open, the bundle's launcher ends on Control-Q too.
    x("xdotool", {"key", "ctrl+alt+m"});
    ASSERT_TRUE(focusUntil(migration, 10s));
    screen("WindowProgram-MigrationAfterAlert");
    x("xdotool", {"key", "ctrl+q"});
    EXPECT_EQ(launcher->waitFor(20s), std::optional<int>(0));
}

TEST_F(LauncherOnXServer, ARemovalJustBeforeQuittingLandsOnceAnotherLauncherLetsTheListGo) {
    test::TemporaryDirectory folder;
    const fs::path home = prepareHome(folder);
    ASSERT_FALSE(HasFailure());
    const fs::path list = home / ".orvenkast" / "implementations.json";
    const auto launcher = start(installedLauncher(home), home);
    const auto windows = mainWindows(*launcher, home);
    ASSERT_EQ(windows.size(), 1u);
    const std::string window = windows[0];
    std::map<std::string, int> geometry = geometryOf(window);
    const QPoint content(geometry["X"], geometry["Y"] + geometry["HEIGHT"] - 640);
    const auto at = [&](const QImage& image, int x, int y) { return image.pixelColor(content + QPoint(x, y)).rgb(); };
    const QRgb accent = QColor(0xD9, 0x77, 0x06).rgb();
    const QRgb listBackground = QColor(0xFA, 0xFA, 0xFA).rgb();
    const QRgb startReady = QColor(0x28, 0xA7, 0x45).rgb();
    const auto rowY = [](int index) { return 191 + 63 * index; };
    ASSERT_TRUE(screenUntil([&](const QImage& image) {
        return at(image, 43, rowY(1) + 30) == accent && at(image, 418, rowY(1) + 31) == startReady;
    })) << "the start-up never ended with two ready rows";

    // Another launcher holds the list's lock while this one removes BETA.
    test::FileLockHolder other(home / ".orvenkast" / "implementations.lock");
    const std::string before = test::readFile(list);
    x("xdotool", {"windowfocus", "--sync", window});
    const QPoint second = content + QPoint(300, rowY(1) + 30);
    x("xdotool", {"mousemove", text::fromInteger(second.x()), text::fromInteger(second.y())});
    x("xdotool", {"keydown", "ctrl+shift"});
    x("xdotool", {"click", "1"});
    x("xdotool", {"keyup", "ctrl+shift"});
    ASSERT_TRUE(focusUntil("Quitar implementación")) << "the removal alert never opened";
    x("xdotool", {"key", "Return"});

    // The window shows the removal while its save waits for the lock.
    EXPECT_TRUE(screenUntil([&](const QImage& image) { return at(image, 43, rowY(1) + 30) == listBackground; }))
        << "the second row never went";
    EXPECT_EQ(test::readFile(list), before) << "the save waits for the lock";

    // Quitting now waits for the save; the other launcher lets go meanwhile.
    x("xdotool", {"key", "ctrl+q"});
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(launcher->waitFor(0ms), std::nullopt) << "the launcher ended with its save still waiting";
    ASSERT_TRUE(other.release());
    EXPECT_EQ(launcher->waitFor(20s), std::optional<int>(0));
    const std::string after = test::readFile(list);
    EXPECT_NE(after.find("\"ACME\""), std::string::npos) << after;
    EXPECT_EQ(after.find("BETA"), std::string::npos) << "the removal was lost: " << after;
}

}  // namespace
}  // namespace orvenkast
