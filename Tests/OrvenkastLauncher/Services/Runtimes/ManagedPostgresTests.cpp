// The managed server's decisions, driven with fake tools (shell scripts in a
// fake pgsql/bin) and a fake clock, so that three minutes of waiting take
// milliseconds. The real server is exercised in RealPostgres/.

#include <gtest/gtest.h>

#include "Config/AppConfig.hpp"
#include "Foundation/Errors.hpp"
#include "RuntimeTestSupport.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using test::FakeInstallation;
using test::LiveProcess;

// Collects the reports of ensure(). The callback keeps a pointer to this object, so it must stay
// in place until ensure() returns. The tests read the lines after that, without the lock.
struct StatusLines {
    std::mutex mutex;
    std::vector<std::string> lines;
    StatusCallback callback() {
        return [this](std::string line) {
            std::lock_guard lock(mutex);
            lines.push_back(std::move(line));
        };
    }
};

// Both ends are included: from 11 to 49 gives 39 lines, one for each second.
std::vector<std::string> waitingLines(long long from, long long to) {
    std::vector<std::string> lines;
    for (long long s = from; s <= to; ++s) {
        lines.push_back("Esperando a que PostgreSQL termine de iniciar (" + std::to_string(s) + " s)...");
    }
    return lines;
}

TEST(ManagedPostgresLogTail, KeepsTheLastFiveNonEmptyLinesJoinedByBlanks) {
    struct Case {
        const char* name;
        const char* log;
        const char* expected;
    };
    // Empty lines are dropped before the last five are taken. A line of blanks is not empty: it
    // takes one of the five places, so "1" falls out, and then vanishes when the ends are trimmed.
    const Case cases[] = {
        {"empty log", "", ""},
        {"three lines", "uno\ndos\ntres\n", "uno dos tres"},
        {"an empty line between two", "uno\n\ndos", "uno dos"},
        {"seven lines", "1\n2\n3\n4\n5\n6\n7\n", "3 4 5 6 7"},
        {"blanks and tabs at the ends", " \tuno\ndos \t\n", "uno dos"},
        {"a line of blanks counts as a line", "1\n2\n3\n4\n5\n   \n", "2 3 4 5"},
        {"invalid UTF-8 is replaced", "FATAL: \xff\n", "FATAL: \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(ManagedPostgres::logTailOf(c.log), c.expected) << c.name;
}

TEST(ManagedPostgresLogTail, ReadsOnlyTheEndOfALargeLogWithTheSameResult) {
    FakeInstallation installation;
    const ManagedPostgres server(installation.settings());
    EXPECT_EQ(server.logTail(), "") << "missing log";

    // Lines longer than a read chunk, so that the last five span chunks, and
    // a cut line at the start of every chunk.
    std::string log;
    for (int i = 0; i < 40; ++i) log += "línea " + std::to_string(i) + " " + std::string(static_cast<std::size_t>(i) * 3000, 'x') + "\n\n";
    test::writeFile(installation.root() / "postgres.log", log);
    // logTailOf over the whole text is the reference; reading backwards from the end of the file
    // must give the same.
    EXPECT_EQ(server.logTail(), ManagedPostgres::logTailOf(log));

    // The search cannot stop after a fixed distance: it has to pass 200,000 line feeds before it
    // finds "b", and then reach the start of the file, because there are only two lines.
    test::writeFile(installation.root() / "postgres.log", "a\nb\n" + std::string(200'000, '\n'));
    EXPECT_EQ(server.logTail(), "a b") << "a long run of empty lines";
}

TEST(ManagedPostgresLockFile, ReadsTheProcessIDFromTheFirstNonEmptyLine) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<std::int32_t> expected;
    };
    // The first line that is not empty decides: "abc" gives nothing, although a number follows.
    // 2147483648 is one more than a 32-bit signed integer holds. A negative number is read as it
    // stands; isManagedPostgres is what turns such IDs down.
    const Case cases[] = {
        {"number with blanks around", "  1234 \n/data\n", 1234},
        {"tabs", "\t99\t\n", 99},
        {"empty lines first", "\n\n42\n", 42},
        {"leading plus", "+7\n", 7},
        {"negative", "-3\n", -3},
        {"letters", "abc\n1234\n", std::nullopt},
        {"empty file", "", std::nullopt},
        {"only line feeds", "\n\n", std::nullopt},
        {"two numbers", "12 34\n", std::nullopt},
        {"past 32 bits", "2147483648\n", std::nullopt},
        {"two signs", "+-5\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ManagedPostgres::postmasterPIDOf(c.text), c.expected) << c.name;

    FakeInstallation installation;
    const ManagedPostgres server(installation.settings());
    EXPECT_EQ(server.postmasterPID(), std::nullopt) << "missing file";
    test::writeFile(installation.data() / "postmaster.pid", " 1234 \n");
    EXPECT_EQ(server.postmasterPID(), 1234);
}

TEST(ManagedPostgresPackage, LeavesOutTheDataFolderAndOurOwnWorkingFolders) {
    struct Case {
        const char* name;
        bool skipped;
    };
    // "data" has to match as a whole name, so "database" and "data.old" are kept, while
    // "data.failed-" is a prefix and matches even with nothing after it. Capital letters make no
    // difference.
    const Case cases[] = {
        {"data", true},          {"Data", true},         {"DATA", true},
        {"install.tmp", true},   {"Install.TMP", true},  {"data.failed-1700000000", true},
        {"data.failed-", true},  {"pgsql", false},       {"database", false},
        {"data.old", false},     {"postgres.log", false}, {"share", false},
    };
    for (const auto& c : cases) EXPECT_EQ(ManagedPostgres::isSkippedPackageItem(c.name), c.skipped) << c.name;
}

TEST(ManagedPostgresIdentity, RecognisesOnlyAPostgresBelowItsOwnRoot) {
    FakeInstallation installation;
    installation.installAll();
    const ManagedPostgres server(installation.settings());
    // Three live processes that differ only in where their executable lies or what it is called,
    // so each refusal has a single cause.
    const auto own = LiveProcess::sleepingCopy(installation.root() / "pgsql" / "bin" / "postgres");
    const auto outside = LiveProcess::sleepingCopy(installation.folder() / "other" / "bin" / "postgres");
    const auto misnamed = LiveProcess::sleepingCopy(installation.root() / "pgsql" / "bin" / "postgres-old");
    EXPECT_TRUE(server.isManagedPostgres(own->pid()));
    EXPECT_FALSE(server.isManagedPostgres(outside->pid())) << "a postgres outside the root";
    EXPECT_FALSE(server.isManagedPostgres(misnamed->pid())) << "another name";
    EXPECT_FALSE(server.isManagedPostgres(test::deadProcessID()));
    // 0 and -1 are not IDs of single processes; system calls such as kill read them as groups of
    // processes, so they must be refused.
    EXPECT_FALSE(server.isManagedPostgres(0));
    EXPECT_FALSE(server.isManagedPostgres(-1));

    // The root reached through a symbolic link is the same root.
    fs::create_directory_symlink(installation.root(), installation.folder() / "link");
    auto settings = installation.settings();
    // The process was started through the real path and the root is now given through the link.
    // They match only if links are resolved before the paths are compared.
    settings.root = installation.folder() / "link";
    EXPECT_TRUE(ManagedPostgres(settings).isManagedPostgres(own->pid()));
}

TEST(ManagedPostgresEnsure, UsesARunningServerAfterOneProbeAndReportsNothing) {
    FakeInstallation installation;
    installation.installAll();
    installation.initialiseCluster();
    const auto postgres = LiveProcess::sleepingCopy(installation.root() / "pgsql" / "bin" / "postgres");
    // A live process of our own and a lock file that names it: both are needed for a server that
    // answers on the port to be accepted as ours.
    test::writeFile(installation.data() / "postmaster.pid", std::to_string(postgres->pid()) + "\n");
    ManagedPostgres server(installation.settings());

    StatusLines status;
    server.ensure(status.callback());
    EXPECT_TRUE(status.lines.empty());
    // A single probe and nothing else: for a running server neither initdb nor pg_ctl is called.
    EXPECT_EQ(installation.calls(), std::vector<std::string>{"pg_isready"});
    EXPECT_EQ(installation.arguments("pg_isready"),
              (std::vector<std::string>{"-h", "127.0.0.1", "-p", "25005", "-U", "orvenkast", "-d", "postgres", "-t", "3"}));
    EXPECT_TRUE(server.isReady());
}

TEST(ManagedPostgresEnsure, RefusesAServerOnThePortThatIsNotItsOwn) {
    struct Case {
        const char* name;
        // Returns the text of the lock file, or an empty string for none. Processes started by a
        // row go into the vector, which keeps them until the row is over.
        std::function<std::string(FakeInstallation&, std::vector<std::unique_ptr<LiveProcess>>&)> lockFile;
    };
    // In each row something answers on the port, but the lock file does not lead to our own
    // postgres: it is absent, names a process that has ended, or names one from another folder.
    const Case cases[] = {
        {"no lock file", [](auto&, auto&) { return std::string(); }},
        {"a dead process", [](auto&, auto&) { return std::to_string(test::deadProcessID()) + "\n"; }},
        {"a postgres outside the root",
         [](FakeInstallation& installation, auto& processes) {
             // It is alive and has the right name, so only its place outside the root can give it
             // away.
             processes.push_back(LiveProcess::sleepingCopy(installation.folder() / "elsewhere" / "postgres"));
             return std::to_string(processes.back()->pid()) + "\n";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInstallation installation;
        installation.installAll();
        installation.initialiseCluster();
        std::vector<std::unique_ptr<LiveProcess>> processes;
        if (const std::string lock = c.lockFile(installation, processes); !lock.empty()) {
            test::writeFile(installation.data() / "postmaster.pid", lock);
        }
        ManagedPostgres server(installation.settings());

        const auto failure = test::stageFailureOf([&] { server.ensure([](std::string) {}); });
        EXPECT_EQ(failure.stage, "Inicio del servidor PostgreSQL");
        EXPECT_EQ(failure.message,
                  "Otro servidor PostgreSQL ocupa el puerto 25005 de este equipo; no es el servidor de Orvenkast y no "
                  "se usará. Detenga ese servidor e intente de nuevo.");
        // The refusal comes right after the first probe. Running pg_ctl here would start a second
        // server against an occupied port.
        EXPECT_EQ(installation.calls(), std::vector<std::string>{"pg_isready"}) << "nothing initialised or started";
        EXPECT_FALSE(server.isReady());
    }
}

TEST(ManagedPostgresEnsure, StartsAStoppedClusterWithTheTenPgCtlArguments) {
    FakeInstallation installation;
    installation.installAll();
    installation.initialiseCluster();
    // The marker stands for a server that accepts connections: the fake pg_ctl creates it and the
    // fake pg_isready looks for it.
    const fs::path marker = installation.folder() / "started";
    std::unique_ptr<LiveProcess> postgres;
    // pg_ctl "starts" the server: from then on pg_isready answers 0.
    installation.writeTool("pg_ctl", "touch '" + marker.string() + "'\nexit 0");
    installation.writeTool("pg_isready", "[ -e '" + marker.string() + "' ] && exit 0\nexit 2");
    // The process and its lock file exist from the start, so that once pg_isready answers, the
    // server is recognised as our own.
    postgres = LiveProcess::sleepingCopy(installation.root() / "pgsql" / "bin" / "postgres");
    test::writeFile(installation.data() / "postmaster.pid", std::to_string(postgres->pid()) + "\n");
    ManagedPostgres server(installation.settings());

    StatusLines status;
    server.ensure(status.callback());
    EXPECT_EQ(status.lines, std::vector<std::string>{
                                "Iniciando PostgreSQL (tras un apagado inesperado puede tardar unos minutos)..."});
    // pg_ctl comes only after two probes without an answer, and its success is not taken on trust:
    // the server is probed again afterwards.
    EXPECT_EQ(installation.calls(), (std::vector<std::string>{"pg_isready", "pg_isready", "pg_ctl", "pg_isready",
                                                              "pg_isready"}));
    const std::string root = installation.root().string();
    // "-p 25005" is one argument, because pg_ctl hands the value of -o to the server as a whole.
    // With -w it waits for the start, here for at most 180 seconds.
    EXPECT_EQ(installation.arguments("pg_ctl"),
              (std::vector<std::string>{"-D", root + "/data", "-l", root + "/postgres.log", "-o", "-p 25005", "-w",
                                        "-t", "180", "start"}));
    EXPECT_EQ(test::diagnosticCount("postmaster.pid obsoleto eliminado."), 0u) << "our own server's lock is kept";
}

TEST(ManagedPostgresEnsure, WaitsForAServerThatIsStillStarting) {
    // Each row scripts the two tools over time. pg_isready can read the fake clock as $now, in
    // seconds, so its answer may change during the wait; 0 means accepting connections, 1 starting
    // up, 2 no response.
    struct Case {
        const char* name;
        std::string pgIsReady;
        std::string pgCtl;
        bool liveServer;
        std::string log;
        std::vector<std::string> status;
        std::string failure;  // empty: success
        // What the fake clock shows when ensure() returns or throws. It separates a failure at
        // once (0) from the one after ten seconds without a server (11) and from the three-minute
        // limit (180).
        long long endsAt;
    };
    const std::string starting = "Iniciando PostgreSQL (tras un apagado inesperado puede tardar unos minutos)...";
    // The wording for a server that stopped without a log. With a log, its last five non-empty
    // lines stand after the colon instead, as in "l2 l3 l4 l5 l6".
    const std::string stopped = "No se pudo iniciar PostgreSQL: el servidor se detuvo al iniciar";
    // A first probe that answers 1 finds the server starting: the wait
    // begins without pg_ctl and without the "Iniciando" line.
    const Case cases[] = {
        {"answers 1 for 50 s, then 0", "[ \"$now\" -ge 50 ] && exit 0\nexit 1", "exit 0", true, "",
         waitingLines(11, 49), "", 50},
        {"stops answering at 11 s and no server runs, with a log", "[ \"$now\" -ge 11 ] && exit 2\nexit 1", "exit 0",
         false, "l1\nl2\n\nl3\nl4\nl5\nl6\n", {}, "No se pudo iniciar PostgreSQL: l2 l3 l4 l5 l6", 11},
        {"stops answering at 11 s and no server runs, no log", "[ \"$now\" -ge 11 ] && exit 2\nexit 1", "exit 0",
         false, "", {}, stopped, 11},
        {"never answers and no server runs: fails after 10 s, not before", "exit 2", "exit 0", false, "", {starting},
         stopped, 11},
        {"keeps answering 1, with a log", "exit 1", "exit 0", true, "FATAL: algo\n", waitingLines(11, 179),
         "PostgreSQL no terminó de iniciar en 3 minutos: FATAL: algo", 180},
        {"keeps answering 1, no log", "exit 1", "exit 0", true, "", waitingLines(11, 179),
         "PostgreSQL no terminó de iniciar en 3 minutos: ", 180},
        {"pg_ctl fails while our server runs: the start carries on", "[ \"$now\" -ge 3 ] && exit 0\nexit 2",
         "echo 'pg_ctl: otro servidor' >&2\nexit 1", true, "", {starting}, "", 3},
        {"pg_ctl fails, no server, log", "exit 2", "exit 1", false, "FATAL: el archivo de bloqueo ya existe\n",
         {starting}, "No se pudo iniciar PostgreSQL: FATAL: el archivo de bloqueo ya existe", 0},
        {"pg_ctl fails, no server, no log", "exit 2", "exit 1", false, "", {starting},
         "No se pudo iniciar PostgreSQL: código 1", 0},
    };
    // The first ten seconds pass without a waiting line. A server ready at 50 s therefore gives
    // the lines for 11 to 49, and one that is never ready gives those for 11 to 179 before the
    // failure at 180.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInstallation installation;
        installation.installAll();
        installation.initialiseCluster();
        // Replaces the tools that installAll() put there, so this has to come after it.
        installation.writeTool("pg_isready", c.pgIsReady);
        installation.writeTool("pg_ctl", c.pgCtl);
        // An empty text means no log file at all, which leads to the messages without log lines.
        if (!c.log.empty()) test::writeFile(installation.root() / "postgres.log", c.log);
        std::unique_ptr<LiveProcess> postgres;
        // With a live server of our own, a failed pg_ctl is not the end: the wait goes on until
        // pg_isready answers. Without one, the same failure is reported at once.
        if (c.liveServer) {
            postgres = LiveProcess::sleepingCopy(installation.root() / "pgsql" / "bin" / "postgres");
            test::writeFile(installation.data() / "postmaster.pid", std::to_string(postgres->pid()) + "\n");
        }
        ManagedPostgres server(installation.settings());

        StatusLines status;
        if (c.failure.empty()) {
            EXPECT_NO_THROW(server.ensure(status.callback()));
        } else {
            const std::string logged = "PostgreSQL: Inicio del servidor PostgreSQL falló: " + c.failure;
            // Several rows can log the same text, so the check is on the increase, not on the
            // total.
            const std::size_t before = test::diagnosticCount(logged);
            const auto failure = test::stageFailureOf([&] { server.ensure(status.callback()); });
            EXPECT_EQ(failure.stage, "Inicio del servidor PostgreSQL");
            EXPECT_EQ(failure.message, c.failure);
            EXPECT_EQ(test::diagnosticCount(logged), before + 1);
        }
        EXPECT_EQ(status.lines, c.status);
        EXPECT_EQ(installation.fakeClock().seconds(), c.endsAt);
    }
}

TEST(ManagedPostgresEnsure, ACancelledWaitEndsWithTheCancellation) {
    FakeInstallation installation;
    installation.installAll();
    installation.initialiseCluster();
    // This server stays in the starting state, so without the cancellation the wait would last the
    // full 180 seconds.
    installation.writeTool("pg_isready", "exit 1");
    const auto postgres = LiveProcess::sleepingCopy(installation.root() / "pgsql" / "bin" / "postgres");
    test::writeFile(installation.data() / "postmaster.pid", std::to_string(postgres->pid()) + "\n");
    ManagedPostgres server(installation.settings());

    std::stop_source stop;
    const auto failure = test::stageFailureOf([&] {
        server.ensure(
            [&](const std::string& line) {
                // The stop is requested from inside the status callback, at a known second of the
                // fake clock, so the test needs no second thread and no real time.
                if (line.find("(20 s)") != std::string::npos) stop.request_stop();
            },
            stop.get_token());
    });
    EXPECT_EQ(failure.stage, "Inicio del servidor PostgreSQL");
    // The cancellation arrives inside a stage failure like any other error. The underlying
    // exception keeps its type, by which a caller can tell it from a server that did not start.
    EXPECT_THROW(std::rethrow_exception(failure.underlying), CancellationError);
    // Still the second in which the stop was requested: the wait does not go on to another round.
    EXPECT_EQ(installation.fakeClock().seconds(), 20);
}

TEST(ManagedPostgresEnsure, CreatesTheClusterWithThePasswordOnlyInAPrivateFile) {
    FakeInstallation installation;
    installation.installAll();
    // The password file is gone when ensure() returns, so the fake initdb has to copy it, and
    // record the mode of its folder, while it runs.
    const fs::path copy = installation.folder() / "pwfile-copy";
    // initdb keeps what it was given, then creates the cluster; pg_ctl starts it.
    installation.writeTool("initdb",
                           "for a in \"$@\"; do case \"$a\" in --pwfile=*) f=\"${a#--pwfile=}\"; cp \"$f\" '" +
                               copy.string() + "'; stat -c %a \"$(dirname \"$f\")\" > '" + copy.string() +
                               ".mode';; esac; done\nmkdir -p \"$2\" && echo 15 > \"$2/PG_VERSION\"");
    const fs::path marker = installation.folder() / "started";
    installation.writeTool("pg_isready", "[ -e '" + marker.string() + "' ] && exit 0\nexit 2");
    const auto postgres = LiveProcess::sleepingCopy(installation.root() / "pgsql" / "bin" / "postgres");
    ManagedPostgres server(installation.settings());
    // The "server" writes its lock file once started.
    test::writeFile(installation.folder() / "pid", std::to_string(postgres->pid()));
    installation.writeTool("pg_ctl", "touch '" + marker.string() + "'\ncp '" + (installation.folder() / "pid").string() +
                                         "' '" + installation.data().string() + "/postmaster.pid'");

    // Taken before the run, because the log may already hold such a line.
    const std::size_t redacted = test::diagnosticCount("--pwfile=[REDACTED]");
    StatusLines status;
    server.ensure(status.callback());
    EXPECT_EQ(status.lines, (std::vector<std::string>{
                                "Inicializando ambiente PostgreSQL...",
                                "Iniciando PostgreSQL (tras un apagado inesperado puede tardar unos minutos)..."}));

    const auto arguments = installation.arguments("initdb");
    // Stops the test if the count is wrong, since the next line reads the fifth argument.
    ASSERT_EQ(arguments.size(), 11u);
    const std::string pwfile = arguments[4].substr(std::string("--pwfile=").size());
    // The path of the password file is not known in advance, so it is cut out of the real
    // arguments and put into the expected ones. The checks below cover what it held and where it
    // lay.
    EXPECT_EQ(arguments, (std::vector<std::string>{"-D", installation.data().string(), "-U", "orvenkast",
                                                   "--pwfile=" + pwfile, "-E", "UTF8", "--auth=scram-sha-256",
                                                   "--locale-provider=icu", "--icu-locale=es-MX",
                                                   "--locale=es_MX.UTF-8"}));
    const std::string password(AppConfig::postgresPassword());
    EXPECT_EQ(test::readFile(copy), password) << "the password, with no line end";
    // 700 on the folder means that no other user can reach the file in it, whatever the file's own
    // mode.
    EXPECT_EQ(test::readFile(copy.string() + ".mode"), "700\n");
    EXPECT_FALSE(fs::exists(fs::path(pwfile).parent_path())) << "the private folder is removed";

    EXPECT_EQ(test::diagnosticCount("--pwfile=[REDACTED]"), redacted + 1);
    // Zero and not an increase: the password must not be in the diagnostics at all, from this run
    // or from before.
    EXPECT_EQ(test::diagnosticCount(password), 0u);
}

TEST(ManagedPostgresEnsure, MovesAsideADataFolderThatIsNotACluster) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool movedAside;
    };
    // One hidden file is enough to count as content. An empty or missing folder has nothing to
    // keep, so initdb gets it without a move.
    const Case cases[] = {
        {"only a hidden file", {".DS_Store"}, true},
        {"files of a failed initdb", {"base/1/112", "global/pg_control"}, true},
        {"an empty folder", {}, false},
        {"no folder", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeInstallation installation;
        installation.installAll();
        installation.writeTool("pg_isready", "exit 2");
        // The data folder is the second argument, after -D. The script creates a cluster there and
        // then fails, so ensure() stops right after the step under test and the new folder can
        // still be examined.
        installation.writeTool("initdb", "mkdir -p \"$2\" && echo 15 > \"$2/PG_VERSION\"\nexit 1");
        // The row is chosen by its name, so renaming "no folder" in the table would turn it into
        // the empty-folder case.
        if (std::string(c.name) != "no folder") fs::create_directories(installation.data());
        for (const auto& file : c.files) test::writeFile(installation.data() / file, "x");
        ManagedPostgres server(installation.settings());

        const auto failure = test::stageFailureOf([&] { server.ensure([](std::string) {}); });
        EXPECT_EQ(failure.stage, "Inicialización de la base (initdb)");
        EXPECT_EQ(failure.message, "initdb falló: código 1");
        const fs::path aside = installation.root() / "data.failed-1700000000";
        EXPECT_EQ(fs::exists(aside), c.movedAside);
        // The files must be found under the same relative paths, so the folder was moved as a
        // whole and not emptied. For rows without files the loop does nothing.
        for (const auto& file : c.files) EXPECT_TRUE(fs::exists(aside / file)) << file;
        EXPECT_TRUE(fs::exists(installation.data() / "PG_VERSION")) << "initdb wrote into data";
    }
}

TEST(ManagedPostgresEnsure, NeverOverlapsTwoCallers) {
    FakeInstallation installation;
    installation.installAll();
    const fs::path busy = installation.folder() / "busy";
    const fs::path overlaps = installation.folder() / "overlaps";
    // The busy file exists only while initdb runs. A tool that finds it on starting notes an
    // overlap; the sleep of 0.3 s keeps that window open long enough for the other thread to run
    // into it.
    installation.writeTool("initdb", "[ -e '" + busy.string() + "' ] && echo overlap >> '" + overlaps.string() +
                                         "'\ntouch '" + busy.string() + "'\nsleep 0.3\nmkdir -p \"$2\" && echo 15 > \"$2/PG_VERSION\"\nrm '" +
                                         busy.string() + "'");
    const auto postgres = LiveProcess::sleepingCopy(installation.root() / "pgsql" / "bin" / "postgres");
    test::writeFile(installation.folder() / "pid", std::to_string(postgres->pid()));
    const fs::path marker = installation.folder() / "started";
    // pg_ctl looks for the busy file as well, which covers a caller that starts the server while
    // the other is still creating the cluster.
    installation.writeTool("pg_ctl", "[ -e '" + busy.string() + "' ] && echo overlap >> '" + overlaps.string() +
                                         "'\ntouch '" + marker.string() + "'\ncp '" +
                                         (installation.folder() / "pid").string() + "' '" +
                                         installation.data().string() + "/postmaster.pid'");
    installation.writeTool("pg_isready", "[ -e '" + marker.string() + "' ] && exit 0\nexit 2");
    // Both threads share this one object, so what is tested is the exclusion between callers of
    // the same ManagedPostgres.
    ManagedPostgres server(installation.settings());

    auto first = test::runOnThread([&] { server.ensure([](std::string) {}); });
    auto second = test::runOnThread([&] { server.ensure([](std::string) {}); });
    EXPECT_EQ(test::thrownError(first.join()), "<no error>");
    EXPECT_EQ(test::thrownError(second.join()), "<no error>");
    // The file is created by the first overlap, so its absence means that there was none.
    EXPECT_FALSE(fs::exists(overlaps));
    const auto calls = installation.calls();
    // One initdb and one pg_ctl for two calls: whoever comes second finds the server running and
    // uses it, rather than repeating the work afterwards.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "initdb"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "pg_ctl"), 1);
}

}  // namespace
}  // namespace orvenkast
