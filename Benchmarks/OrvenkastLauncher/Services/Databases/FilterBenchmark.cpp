// The dump filters against the tools that do the same work, in the same run
// on the same files: the snapshot's settings filter and the SQL sanitiser,
// file to file with their fsync, each against a sed script of the same rules
// (its output must be byte for byte ours, checked with cmp) followed by
// `sync` of its output, and against `cat <dump> > <file> && sync <file>`,
// the disk's ceiling for any filter. Goals: each filter at least 1.5 × sed's
// throughput and at least half cat's, on both shapes of dump:
//  - "erp": real pg_dump output of an ERP-shaped database (ov_transaction
//    rows of about 110 bytes, 300 small tables each with its owner and grant
//    lines, a "mobile" schema) of ORVENKAST_BENCH_BYTES (64 MiB unless set);
//  - "copy": a dump whose bytes are mostly COPY rows of about 60 bytes, of
//    ORVENKAST_BENCH_COPY_BYTES (190 MiB unless set), where the work per
//    line weighs most.
// With the peak memory of each filter on an ERP dump a tenth the size and on
// the whole one (it must not grow with the file). Each round runs every
// side once, the order turning each round; the counters are medians of
// 2 × ORVENKAST_BENCH_ITERATIONS + 1 rounds (7 unless set). initdb refuses
// root: Benchmarks/compare-filters.sh runs this as an unprivileged user and
// prints the throughputs and ratios.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Config/AppConfig.hpp"
#include "Digest/FileHash.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"
#include "Services/Databases/SQLSanitizer.hpp"
#include "Services/Databases/SnapshotService.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"
#include "BenchmarkDatabases.hpp"
#include "Support/BenchmarkSupport.hpp"
#include "Support/LoopbackServer.hpp"
#include "System/SystemSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using bench::median;
using bench::kRole;
using bench::timed;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs a shell line (the reference tools with their redirections); throws
// unless it exits with 0.
void shell(const std::string& line) { bench::runQuietly({"bash", "-c", line}); }

// The settings filter's rules in sed: COPY data is only compared with the
// block's end, then the four settings are dropped. "\r?" stands for the CR
// that the rules set aside; "COPY( .*)?" is "begins with "COPY " and ends
// with " FROM stdin;"", where the two may share the blank.
std::string copyBlock() {
    return "/^COPY( .*)? FROM stdin;\\r?$/{\n"
           ":copy\n"
           "n\n"
           "/^\\\\\\.\\r?$/b\n"
           "bcopy\n"
           "}\n";
}

std::string settingsScript() {
    return copyBlock() + "/^(SET transaction_timeout|SET default_table_access_method|\\\\restrict|\\\\unrestrict)/d\n";
}

// The sanitiser's rules in sed, in the sanitiser's order; a refusal quits
// with a status of its own (the benchmark's dumps hold none).
std::string sanitizerScript() {
    const std::string role = kRole;
    const std::string superuser(AppConfig::postgresSuperuser);
    return "1s/^\\xEF\\xBB\\xBF//\n" + copyBlock() +
           "/^--/b\n"
           "/^(set transaction_timeout|set default_table_access_method)/Id\n"
           "/^\\\\(un)?restrict/d\n"
           "/^CREATE EXTENSION IF NOT EXISTS plpgsql( |;)/d\n"
           "/^(CREATE|ALTER|DROP) (ROLE|USER|DATABASE|TABLESPACE|EXTENSION)( |;)/Q3\n"
           "/^SET SESSION AUTHORIZATION /Q3\n"
           "/^[ \\t\\r\\f\\v]*\\\\/Q3\n"
           "/^ALTER .+ OWNER TO \"?[A-Za-z_][A-Za-z0-9_$]*\"?;\\r?$/{\n"
           "/ OWNER TO \"?user[A-Za-z0-9_$]*\"?;\\r?$/{\n"
           "/ OWNER TO \"?" + role + "\"?;\\r?$/!Q4\n"
           "}\n"
           "s/^(ALTER .+ OWNER TO )\"?[A-Za-z_][A-Za-z0-9_$]*\"?;(\\r?)$/\\1" + superuser + ";\\2/\n"
           "b\n"
           "}\n"
           "/^(GRANT .+ TO |REVOKE .+ FROM |ALTER DEFAULT PRIVILEGES )/{\n"
           "s/( TO | FROM |FOR ROLE )\"?" + role + "([^A-Za-z0-9_]|$)/\\1/g\n"
           "/( TO | FROM |FOR ROLE )\"?user/Q4\n"
           "d\n"
           "}\n"
           "/^(ALTER|GRANT|REVOKE|SET|CREATE|DROP) .*(OWNER TO| TO| FROM|AUTHORIZATION) user[A-Za-z0-9_]*(;|\\r?$)/Q5\n";
}

struct Fixture {
    Fixture() {
        bench::ScratchServer scratch(test::LoopbackServer::closedPort());
        scratch.client().admin("CREATE ROLE " + kRole + ";");
        const std::int64_t bytes = bench::dataSize(64 * 1024 * 1024);
        erp = scratch.makeDump("bench_erp", bench::erpShapedSql(bytes, kRole));
        tenth = scratch.makeDump("bench_tenth", bench::erpShapedSql(bytes / 10, kRole));
        const char* copyBytes = getenv("ORVENKAST_BENCH_COPY_BYTES");
        copy = scratch.makeDump("bench_copy", copyShape(text::toInteger<std::int64_t>(copyBytes ? copyBytes : "")
                                                            .value_or(190 * 1024 * 1024)));
        // The dumps are all the benchmark needs of the server.
    }

    // Rows like "1234567\t1\t1234567\t512\tf\t<32 hex digits>", about 57
    // bytes each, in one table with its owner and grant lines.
    static std::string copyShape(std::int64_t bytes) {
        const std::int64_t rows = std::max<std::int64_t>(bytes / 57, 1000);
        return "CREATE TABLE ov_movement (id bigint PRIMARY KEY, branch int NOT NULL, tserverid bigint NOT NULL, "
               "kind smallint NOT NULL, deleted boolean NOT NULL, code text);"
               "INSERT INTO ov_movement SELECT g, 1, g, g % 1000, false, md5(g::text) FROM generate_series(1, " +
               text::fromInteger(rows) + ") AS g;"
               "ALTER TABLE ov_movement OWNER TO " + kRole + "; GRANT SELECT ON ov_movement TO PUBLIC;";
    }

    fs::path erp;
    fs::path tenth;
    fs::path copy;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// One filter beside its sed script and cat on one dump.
void compare(benchmark::State& state, const fs::path& dump, const std::string& shape) {
    const fs::path folder = bench::scratchDirectory();
    const fs::path settingsSed = folder / "settings.sed";
    const fs::path sanitizerSed = folder / "sanitizer.sed";
    replaceFileAtomically(settingsSed, settingsScript(), 0600);
    replaceFileAtomically(sanitizerSed, sanitizerScript(), 0600);

    struct Side {
        std::string name;
        fs::path output;
        std::function<void(const fs::path& output)> run;
        std::vector<double> seconds;
    };
    const auto sed = [&](const fs::path& script) {
        return [&dump, script](const fs::path& output) {
            shell("LC_ALL=C sed -E -f " + quoted(script) + " " + quoted(dump) + " > " + quoted(output) + " && sync " +
                  quoted(output));
        };
    };
    // Each its own output, replaced round after round.
    std::vector<Side> sides{
        {"settings", folder / "settings-out.sql",
         [&](const fs::path& output) { SnapshotService::removeUnsupportedSettings(dump, output); }, {}},
        {"settings_sed", folder / "settings-sed-out.sql", sed(settingsSed), {}},
        {"sanitizer", folder / "sanitizer-out.sql",
         [&](const fs::path& output) { SQLSanitizer::sanitize(dump, output, kRole); }, {}},
        {"sanitizer_sed", folder / "sanitizer-sed-out.sql", sed(sanitizerSed), {}},
        {"cat", folder / "cat-out.sql",
         [&](const fs::path& output) { shell("cat " + quoted(dump) + " > " + quoted(output) + " && sync " + quoted(output)); },
         {}},
    };
    for (auto _ : state) {
        const int rounds = 2 * bench::iterations(3) + 1;
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t i = 0; i < sides.size(); ++i) {
                Side& side = sides[(i + static_cast<std::size_t>(round)) % sides.size()];
                side.seconds.push_back(timed([&] { side.run(side.output); }));
            }
        }
    }
    // The yardsticks did the same work only when they wrote the same bytes.
    shell("cmp " + quoted(sides[0].output) + " " + quoted(sides[1].output));
    shell("cmp " + quoted(sides[2].output) + " " + quoted(sides[3].output));

    state.counters[shape + "_MiB"] = static_cast<double>(*FileHash::size(dump)) / (1024.0 * 1024.0);
    for (Side& side : sides) {
        state.counters[shape + "_" + side.name + "_s"] = median(side.seconds);
        fs::remove(side.output);
    }
}

void BM_FiltersERPShape(benchmark::State& state) {
    Fixture& f = fixture();
    compare(state, f.erp, "erp");

    // Peak memory of each filter on a tenth of the dump and on the whole.
    const fs::path output = bench::scratchDirectory() / "peak-out.sql";
    const auto peak = [&](const std::function<void(const fs::path&)>& run, const fs::path& input) {
        bench::resetPeakResident();
        run(input);
        return bench::peakResidentMiB();
    };
    const auto settingsRun = [&](const fs::path& input) { SnapshotService::removeUnsupportedSettings(input, output); };
    const auto sanitizerRun = [&](const fs::path& input) { SQLSanitizer::sanitize(input, output, kRole); };
    state.counters["settings_peak_tenth_MiB"] = peak(settingsRun, f.tenth);
    state.counters["settings_peak_whole_MiB"] = peak(settingsRun, f.erp);
    state.counters["sanitizer_peak_tenth_MiB"] = peak(sanitizerRun, f.tenth);
    state.counters["sanitizer_peak_whole_MiB"] = peak(sanitizerRun, f.erp);
    fs::remove(output);
}

void BM_FiltersCopyShape(benchmark::State& state) { compare(state, fixture().copy, "copy"); }

BENCHMARK(BM_FiltersERPShape)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FiltersCopyShape)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace orvenkast
