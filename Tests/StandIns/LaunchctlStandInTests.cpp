// The launchctl stand-in keeps its jobs below /run and runs them as root,
// so every test here runs inside a private system root.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/PrivateSystemRoot.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

ProcessResult launchctl(const std::vector<std::string>& arguments, std::optional<Environment> environment = {}) {
    ProcessOptions options;
    options.operation = "launchctl";
    options.environment = std::move(environment);
    options.timeout = 60s;
    return ProcessRunner::runBlocking(test::standInProgram("launchctl"), arguments, options);
}

struct JobKeys {
    std::string label = "test.job";
    fs::path program{};
    bool runAtLoad = true;
    std::string keepAlive = "<dict><key>SuccessfulExit</key><false/></dict>";
    int throttle = 1;
    std::optional<int> exitTimeout{};
    std::optional<fs::path> output{};
};

std::string plistText(const JobKeys& keys) {
    std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "    <key>Label</key><string>" + keys.label + "</string>\n"
        "    <key>ProgramArguments</key>\n"
        "    <array><string>" + keys.program.string() + "</string><string>--run</string></array>\n";
    if (keys.runAtLoad) text += "    <key>RunAtLoad</key><true/>\n";
    if (!keys.keepAlive.empty()) text += "    <key>KeepAlive</key>" + keys.keepAlive + "\n";
    text += "    <key>ThrottleInterval</key><integer>" + std::to_string(keys.throttle) + "</integer>\n";
    if (keys.exitTimeout) text += "    <key>ExitTimeOut</key><integer>" + std::to_string(*keys.exitTimeout) + "</integer>\n";
    if (keys.output) {
        text += "    <key>StandardOutPath</key><string>" + keys.output->string() + "</string>\n";
        text += "    <key>StandardErrorPath</key><string>" + keys.output->string() + "</string>\n";
    }
    return text + "</dict>\n</plist>";
}

// A job: a shell script and its property list (root's, 0644, as launchd wants).
struct Job {
    test::TemporaryDirectory dir;
    JobKeys keys;
    fs::path plist = dir / "job.plist";
    fs::path output = dir / "job.log";

    explicit Job(const std::string& script, JobKeys base = {}) : keys(std::move(base)) {
        keys.program = dir / "job.sh";
        if (!keys.output) keys.output = output;
        test::writeFile(keys.program, "#!/bin/sh\n" + script);
        ::chmod(keys.program.c_str(), 0755);
        test::writeFile(plist, plistText(keys));
        ::chmod(plist.c_str(), 0644);
    }

    ProcessResult bootstrap() const { return launchctl({"bootstrap", "system", plist.string()}); }
    ProcessResult bootout() const { return launchctl({"bootout", "system/" + keys.label}); }
    std::string print() const { return launchctl({"print", "system/" + keys.label}).standardOutput; }
    std::vector<std::string> outputLines() const { return test::lines(test::readFile(output)); }

    // Waits until `done` holds (or 20 s passed).
    bool waitFor(const std::function<bool()>& done) const {
        for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
            if (done()) return true;
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }
    bool waitForLines(std::size_t count) const {
        return waitFor([&] { return outputLines().size() >= count; });
    }
};

std::size_t runsOf(const std::string& print) {
    const auto at = print.find("\truns = ");
    return at == std::string::npos ? 0 : std::stoul(print.substr(at + 8));
}

bool isAlive(pid_t pid) { return ::kill(pid, 0) == 0 && test::readFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos; }

// The starts that `print` lists ("run <n> = pid <p>, started <us> us after
// load"), in microseconds.
std::vector<long> runStarts(const std::string& print) {
    std::vector<long> starts;
    for (const auto& line : test::lines(print)) {
        const auto at = line.find(", started ");
        if (line.starts_with("\trun ") && at != std::string::npos) starts.push_back(std::stol(line.substr(at + 10)));
    }
    return starts;
}

}  // namespace

TEST(LaunchctlStandInAsRoot, StartsAtLoadWithAMinimalEnvironmentAndAppendsItsOutput) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    Job job("echo \"args=$*\"; echo \"cwd=$(pwd -P)\"; ls /proc/self/fd | tr '\\n' ' '; echo; env | sort; "
            "read line || echo stdin-empty; echo oops >&2; exit 0\n");
    test::writeFile(job.output, "earlier line\n");
    // Nothing of the caller's: not its variables, its folder or its
    // descriptors (ls's own listing of /proc/self/fd is the 3).
    const auto result = launchctl({"bootstrap", "system", job.plist.string()},
                                  Environment{{"ORVENKAST_SECRET_PROBE", "visible"}, {"HOME", "/tmp"}});
    ASSERT_EQ(result.exitCode, 0) << result.standardError;
    ASSERT_TRUE(job.waitFor([&] { return job.print().find("last exit code = 0") != std::string::npos; }));
    EXPECT_EQ(job.outputLines(), (std::vector<std::string>{
                                     "earlier line", "args=--run", "cwd=/", "0 1 2 3 ",
                                     "HOME=/root", "PATH=/usr/bin:/bin:/usr/sbin:/sbin", "PWD=/", "stdin-empty", "oops"}));
    EXPECT_NE(job.print().find("\tstate = not running\n"), std::string::npos);
    EXPECT_EQ(job.bootout().exitCode, 0);
}

TEST(LaunchctlStandInAsRoot, RestartsAfterANonZeroExitNoSoonerThanTheThrottle) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    Job job("echo run; exit 3\n");
    ASSERT_EQ(job.bootstrap().exitCode, 0);
    ASSERT_TRUE(job.waitFor([&] { return runsOf(job.print()) >= 3; }));
    const std::string print = job.print();
    ASSERT_EQ(job.bootout().exitCode, 0);
    const auto starts = runStarts(print);
    ASSERT_GE(starts.size(), 3u) << print;
    EXPECT_LT(starts[0], 1'000'000) << "at load, at once";
    for (std::size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - starts[i - 1], 1'000'000) << print;
    }
    EXPECT_NE(print.find("\tlast exit code = 3\n"), std::string::npos) << print;
    EXPECT_GE(job.outputLines().size(), 3u);
    EXPECT_EQ(launchctl({"print", "system/test.job"}).exitCode, 113);
}

TEST(LaunchctlStandInAsRoot, RestartsAfterADeathByASignalButNeverAfterExitZero) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    Job killed("echo run; kill -KILL $$\n");
    ASSERT_EQ(killed.bootstrap().exitCode, 0);
    ASSERT_TRUE(killed.waitForLines(2));
    EXPECT_NE(killed.print().find("last terminating signal = 9"), std::string::npos);
    EXPECT_EQ(killed.bootout().exitCode, 0);

    Job succeeded("echo run; exit 0\n", {.label = "test.succeeds"});
    ASSERT_EQ(succeeded.bootstrap().exitCode, 0);
    ASSERT_TRUE(succeeded.waitFor([&] { return succeeded.print().find("last exit code = 0") != std::string::npos; }));
    // Three throttle intervals later it has still run once, and is loaded.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(succeeded.outputLines(), std::vector<std::string>{"run"});
    const std::string print = succeeded.print();
    EXPECT_EQ(runsOf(print), 1u) << print;
    EXPECT_NE(print.find("\tstate = not running\n"), std::string::npos) << print;
    EXPECT_EQ(succeeded.bootout().exitCode, 0);
}

TEST(LaunchctlStandInAsRoot, BootoutStopsTheJobReturnsOnceItEndedAndNothingStartsAgain) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    struct Case {
        const char* name;
        std::string script;
    };
    const Case cases[] = {
        {"a job that ends on SIGTERM", "echo $$; exec sleep 300\n"},
        {"a job that ignores SIGTERM until SIGKILL", "trap '' TERM; echo $$; while :; do sleep 0.1; done\n"},
    };
    for (const auto& c : cases) {
        Job job(c.script, {.keepAlive = "<true/>", .exitTimeout = 1});
        ASSERT_EQ(job.bootstrap().exitCode, 0) << c.name;
        ASSERT_TRUE(job.waitForLines(1)) << c.name;
        const pid_t pid = std::stoi(job.outputLines().front());
        ASSERT_NE(job.print().find("\tpid = " + std::to_string(pid) + "\n"), std::string::npos) << c.name;

        const auto result = job.bootout();
        EXPECT_EQ(result.exitCode, 0) << c.name << ": " << result.standardError;
        EXPECT_FALSE(isAlive(pid)) << c.name;
        EXPECT_EQ(launchctl({"print", "system/test.job"}).exitCode, 113) << c.name;
        // KeepAlive is true, yet nothing runs again.
        std::this_thread::sleep_for(1500ms);
        EXPECT_EQ(job.outputLines().size(), 1u) << c.name;
        EXPECT_FALSE(fs::exists("/run/orvenkast-launchd/test.job")) << c.name;
    }
}

TEST(LaunchctlStandInAsRoot, RefusesALoadedLabelAnUnknownOneAndAListOthersMayChange) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    Job job("exec sleep 300\n");
    ASSERT_EQ(job.bootstrap().exitCode, 0);
    auto result = job.bootstrap();
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.standardError, "Bootstrap failed: 37: Operation already in progress\n");
    EXPECT_EQ(runsOf(job.print()), 1u);
    EXPECT_EQ(job.bootout().exitCode, 0);

    result = launchctl({"bootout", "system/no.such.label"});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_EQ(result.standardError, "Boot-out failed: 3: No such process\n");
    result = launchctl({"print", "system/no.such.label"});
    EXPECT_EQ(result.exitCode, 113);
    EXPECT_EQ(result.standardError, "Could not find service \"no.such.label\" in domain for system\n");

    struct Case {
        const char* name;
        std::function<void(const Job&)> change;
    };
    const Case cases[] = {
        {"a list another user owns", [](const Job& j) { ASSERT_EQ(::chown(j.plist.c_str(), 65534, 0), 0); }},
        {"a group-writable list", [](const Job& j) { ::chmod(j.plist.c_str(), 0664); }},
        {"a link in place of the list",
         [](const Job& j) {
             fs::rename(j.plist, j.dir / "real.plist");
             fs::create_symlink(j.dir / "real.plist", j.plist);
         }},
        {"a relative program",
         [](const Job& j) {
             JobKeys keys = j.keys;
             keys.program = "job.sh";
             test::writeFile(j.plist, plistText(keys));
         }},
        {"not a property list", [](const Job& j) { test::writeFile(j.plist, "hola"); }},
    };
    for (const auto& c : cases) {
        Job refused("echo ran\n", {.label = "test.refused"});
        c.change(refused);
        result = refused.bootstrap();
        EXPECT_EQ(result.exitCode, 5) << c.name;
        EXPECT_TRUE(result.standardError.ends_with("Bootstrap failed: 5: Input/output error\n")) << c.name;
        EXPECT_EQ(launchctl({"print", "system/test.refused"}).exitCode, 113) << c.name;
    }
}

TEST(LaunchctlStandInAsRoot, OnlyRootMayUseTheSystemDomain) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT();
    Job job("echo ran\n");
    // A copy that uid 65534 may execute, outside folders it cannot enter.
    const fs::path copy = "/tmp/launchctl-for-nobody";
    fs::copy_file(test::standInProgram("launchctl"), copy, fs::copy_options::overwrite_existing);
    ::chmod(copy.c_str(), 0755);
    ::chmod(job.dir.path().c_str(), 0755);
    ProcessOptions options;
    options.operation = "launchctl";
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"bootstrap", "system", job.plist.string()}, {"bootout", "system/test.job"}}) {
        std::vector<std::string> words = {"--reuid=65534", "--regid=65534", "--clear-groups", copy.string()};
        words.insert(words.end(), arguments.begin(), arguments.end());
        const auto result = ProcessRunner::runBlocking("/usr/bin/setpriv", words, options);
        EXPECT_EQ(result.exitCode, 1) << arguments[0];
        EXPECT_TRUE(result.standardError.ends_with("1: Operation not permitted\n")) << result.standardError;
    }
    EXPECT_FALSE(fs::exists(job.output));
}
