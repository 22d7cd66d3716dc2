// The bundle's launcher as its users start it, on a real X server: Debian's
// Xvfb with the xcb platform, a data folder holding a small list, keys sent
// with xdotool (real XTEST input) and the screen read back with ImageMagick's
// import. Without those programs the test is skipped.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QColor>
#include <QImage>

#include <chrono>
#include <thread>

#include "Foundation/Text.hpp"
#include "Process/ChildSpawn.hpp"
#include "Process/ProcessRunner.hpp"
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

    test::TemporaryDirectory runtime_;
    test::TemporaryDirectory scratch_;
    std::unique_ptr<Child> xServer_;
    std::string display_;
};

TEST_F(LauncherOnXServer, ShowsItsWindowListsTheImplementationsTakesKeysAndQuitsOnItsShortcut) {
    // A data folder with two implementations whose client files are present
    // (so the check at start-up marks them ready), and the bundle installed
    // in the user's Applications folder, where it does not relocate.
    test::TemporaryDirectory folder;
    const fs::path home = folder / "home";
    const fs::path root = home / ".orvenkast";
    test::writeFile(root / "implementations.json",
                    R"([{"Iname": "ACME", "Ienterprisename": "Aceros de México", "Icity": "Monterrey",
                         "DatabaseMode": 3, "Environment": "PROD"},
                        {"Iname": "BETA", "Ienterprisename": "Bebidas del Bajío", "Icity": "León",
                         "DatabaseMode": 3, "Environment": "PROD"}])");
    test::writeFile(root / "erp-legacy" / "target" / "orvenkast-erp-client.jar", "not a real client");
    const fs::path bundle = home / "Applications" / "Orvenkast ERP.app";
    fs::create_directories(bundle.parent_path());
    ASSERT_EQ(ProcessRunner::runBlocking("/bin/cp", {"-a", "--", test::appBundle().string(), bundle.string()},
                                         ProcessOptions{})
                  .exitCode,
              0);

    ChildSpawnRequest request;
    request.executable = bundle / "Contents" / "MacOS" / "OrvenkastLauncher";
    Environment environment = xEnvironment();
    environment["QT_QPA_PLATFORM"] = "xcb";
    environment["ORVENKAST_HOME"] = home.string();
    // The launcher's own update goes nowhere: a closed loopback port.
    environment["ORVENKAST_DOWNLOAD_BASE_URL"] = "http://127.0.0.1:9/";
    environment["LANG"] = "C.UTF-8";
    request.environment = environment;
    request.currentDirectory = folder.path();
    Child launcher(spawnChild(request));

    // One window with the title, whose content is 480 × 640 below the menu bar.
    const std::string found = x("xdotool", {"search", "--sync", "--name", "^" + kTitle + "$"}, 30s);
    const auto windows = text::split(text::trim(found), "\n");
    ASSERT_EQ(windows.size(), 1u) << found;
    const std::string window = windows[0];
    std::map<std::string, int> geometry;
    for (const auto& line : text::split(x("xdotool", {"getwindowgeometry", "--shell", window}), "\n")) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) geometry[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
    }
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
    EXPECT_EQ(launcher.waitFor(20s), std::optional<int>(0));
}

}  // namespace
}  // namespace orvenkast
