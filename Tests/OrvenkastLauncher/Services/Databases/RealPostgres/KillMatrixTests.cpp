// A restore killed with SIGKILL at every moment: at each START line of its
// diagnostic log (a psql or tar about to run) and inside the long psql run,
// the restore process alone (its psql runs on as an orphan) or with its whole
// process group. Afterwards, from another process, the branch database holds
// the old data or the new, never nothing; the next restore leaves no
// temporary database, no previous copy and no work file.

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Config/Paths.hpp"
#include "Foundation/Text.hpp"
#include "Logging/LogFile.hpp"
#include "SnapshotFixture.hpp"

extern char** environ;

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::erpData;

// Real time, with the date 5 hours on: files that carry no pid look
// abandoned to the restore that cleans up after the killed one.
class DateAhead : public Clock {
public:
    std::chrono::steady_clock::time_point now() const override { return Clock::system()->now(); }
    std::chrono::system_clock::time_point wallNow() const override { return Clock::system()->wallNow() + 5h; }
    void sleep(std::chrono::steady_clock::duration duration, std::stop_token stop) const override {
        Clock::system()->sleep(duration, stop);
    }
};

enum class Target { alone, group };

class KillMatrix : public test::SnapshotFixture {
protected:
    pid_t startChild() {
        const std::vector<std::string> arguments{
            test::helperProgram("SnapshotRestoreChild").string(),
            "server",
            server().psql().string(),
            std::to_string(server().settings().connection.port),
            database_,
            erp().baseURL().absoluteString(),
            key_.name,
            "A",
            server().settings().root.string(),
            Paths::snapshots().string()};
        std::vector<char*> argv;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = (files_ / "child.out").string();
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) ADD_FAILURE() << "cannot start the child: " << failed;
        return pid;
    }

    // The child's START lines so far.
    std::vector<std::string> startLines(pid_t pid) {
        std::vector<std::string> found;
        std::ifstream log(LogFile::launcher().path());
        const std::string mark = "[" + std::to_string(pid) + "] START ";
        for (std::string line; std::getline(log, line);) {
            const auto at = line.find(mark);
            if (at != std::string::npos) found.push_back(line.substr(at + mark.size()));
        }
        return found;
    }

    // Waits until the child has written `count` START lines (or ended).
    bool waitForStarts(pid_t pid, std::size_t count) {
        for (int i = 0; i < 20000; ++i) {
            if (startLines(pid).size() >= count) return true;
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) return false;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    static int exitOf(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }

    // The tools a killed child left running were handed to this process (the
    // child subreaper): waits until they are gone, reaping them.
    static void waitForOrphans() {
        for (int round = 0; round < 1500; ++round) {
            bool running = false;
            for (const auto& entry : fs::directory_iterator("/proc")) {
                const std::string name = entry.path().filename().string();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                std::ifstream stat(entry.path() / "stat");
                std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                const auto open = text.find('(');
                const auto close = text.rfind(')');
                if (open == std::string::npos || close == std::string::npos) continue;
                const std::string command = text.substr(open + 1, close - open - 1);
                std::istringstream rest(text.substr(close + 2));
                char state = 0;
                pid_t parent = 0;
                rest >> state >> parent;
                if (parent != ::getpid() || (command != "psql" && command != "tar" && command != "gzip")) continue;
                if (state == 'Z') {
                    ::waitpid(std::stoi(name), nullptr, WNOHANG);
                } else {
                    running = true;
                }
            }
            if (!running) return;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "tools of the killed restore still run";
    }

    // The restore that comes after a killed one, with the old data, from
    // this process: it cleans up what the killed one left.
    void restoreOld() {
        SnapshotService::Settings settings = this->settings();
        settings.clock = std::make_shared<DateAhead>();
        SnapshotService(settings).restoreAtomically(server().client(), database_, oldDump_, true, {});
        EXPECT_TRUE(restoreLeftovers().empty()) << restoreLeftovers().front();
        EXPECT_TRUE(snapshotFiles().empty()) << snapshotFiles().front();
        EXPECT_EQ(databases().marker(database_), "old");
    }

    void killAndCheck(const std::string& moment, Target target, const std::function<bool(pid_t)>& waitForMoment) {
        SCOPED_TRACE(moment + (target == Target::alone ? ", the restore alone" : ", its process group"));
        const pid_t child = startChild();
        const bool reached = waitForMoment(child);
        ::kill(target == Target::alone ? child : -child, SIGKILL);
        exitOf(child);
        waitForOrphans();
        EXPECT_TRUE(reached) << "the child ended before the moment";

        // From this process: the old data or the new, never nothing.
        ASSERT_TRUE(databases().exists(database_));
        const std::string marker = databases().marker(database_);
        EXPECT_TRUE(marker == "old" || marker == "new") << marker;
        ++outcomes_[marker];
        restoreOld();
    }

    /// A whole run to learn its START lines, then a kill at each of them
    /// and at two moments inside the long psql run.
    void run(Target target);

    fs::path oldDump_;
    fs::path newArchive_;
    std::map<std::string, int> outcomes_;
};

void KillMatrix::run(Target target) {
    makeLocal(erpData("old", 30, 2));
    oldDump_ = dumpOf(erpData("old", 30, 2));
    // The new data's dump takes a moment to load, so that it can be killed
    // inside the run too.
    {
        const fs::path folder = files_ / "new";
        fs::create_directories(folder);
        const fs::path dump = folder / "acme.sql";
        databases().create("erp_new_source", erpData("new", 60));
        databases().dump("erp_new_source", dump);
        databases().drop("erp_new_source");
        test::writeFile(dump, "SELECT pg_sleep(0.2);\n" + test::readFile(dump) + "SELECT pg_sleep(0.2);\n");
        newArchive_ = files_ / "new.tar.gz";
        test::ErpDatabases::pack(newArchive_, folder, {"acme.sql"});
    }
    routes().publish(newArchive_);

    // A whole run, to learn its START lines.
    const pid_t whole = startChild();
    const int status = exitOf(whole);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test::readFile(files_ / "child.out");
    ASSERT_EQ(databases().marker(database_), "new");
    const std::vector<std::string> starts = startLines(whole);
    ASSERT_GE(starts.size(), 10u);
    restoreOld();

    for (std::size_t k = 1; k <= starts.size(); ++k) {
        killAndCheck("at START " + std::to_string(k) + " " + starts[k - 1].substr(0, 40), target,
                     [&](pid_t child) { return waitForStarts(child, k); });
    }
    const auto run = std::find_if(starts.begin(), starts.end(),
                                  [](const std::string& line) { return line.starts_with("La restauración del snapshot"); });
    ASSERT_NE(run, starts.end());
    const std::size_t restoreStart = static_cast<std::size_t>(run - starts.begin()) + 1;
    for (const auto delay : {100ms, 300ms}) {
        killAndCheck("inside the psql run, after " + std::to_string(delay.count()) + " ms", target, [&](pid_t child) {
            const bool reached = waitForStarts(child, restoreStart);
            std::this_thread::sleep_for(delay);
            return reached;
        });
    }
    // Both outcomes happened: the kills fell on both sides of the swap.
    EXPECT_GT(outcomes_["old"], 0);
    EXPECT_GT(outcomes_["new"], 0);
}

// Its psql runs on as an orphan and may finish what it started.
TEST_F(KillMatrix, TheRestoreAloneKilledAnywhere) { run(Target::alone); }

// Its psql and tar die with it.
TEST_F(KillMatrix, TheRestoreAndItsToolsKilledAnywhere) { run(Target::group); }


}  // namespace
}  // namespace orvenkast
