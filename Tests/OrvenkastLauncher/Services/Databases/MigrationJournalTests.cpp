// The migration journal's JSON: the member order, optional members left
// out, whole-second dates, invalid UTF-8 replaced, and the reader's refusals.

#include <gtest/gtest.h>

#include "Services/Databases/MigrationJournal.hpp"
#include "Support/ManualClock.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;

// The base record for the tests below. `sqlFile` and `error` stay unset, so a test that wants them
// written has to fill them in itself.
MigrationJournal sample() {
    MigrationJournal journal;
    journal.implementation = "acme";
    journal.branch = 3;
    journal.sourceDatabase = "acme_erp";
    journal.targetDatabase = "acme_3";
    journal.source = MigrationSource::systemPostgres;
    journal.stage = MigrationStage::sourceReady;
    // The extra 250 ms are there to be lost: the expected text shows 22:13:20Z with no fraction,
    // so a writer that printed milliseconds would fail.
    journal.updatedAt = test::ManualClock::wallOrigin + 250ms;
    return journal;
}

// The comparison is of the whole text, so indentation, member order and the missing newline at the
// end count as much as the values. A new member has to be added to the expected text at its exact
// place.
TEST(MigrationJournal, MembersKeepTheirOrderAndEmptyOptionalsAreLeftOut) {
    EXPECT_EQ(sample().encode(),
              "{\n"
              "  \"Implementation\": \"acme\",\n"
              "  \"Branch\": 3,\n"
              "  \"SourceDatabase\": \"acme_erp\",\n"
              "  \"TargetDatabase\": \"acme_3\",\n"
              "  \"Source\": \"SystemPostgres\",\n"
              "  \"Stage\": \"SOURCE_READY\",\n"
              "  \"UpdatedAt\": \"2023-11-14T22:13:20Z\"\n"
              "}");

    // With both optionals set, `SqlFile` lands between `Source` and `Stage` while `Error` comes
    // last, after `UpdatedAt`. An optional therefore has its own place in the order and is not
    // simply appended.
    MigrationJournal full = sample();
    full.source = MigrationSource::serverSnapshot;
    full.sqlFile = "/datos/migrations/acme-1.sql";
    full.stage = MigrationStage::serverFallback;
    full.error = "El backup de la base instalada falló: sin conexión";
    EXPECT_EQ(full.encode(),
              "{\n"
              "  \"Implementation\": \"acme\",\n"
              "  \"Branch\": 3,\n"
              "  \"SourceDatabase\": \"acme_erp\",\n"
              "  \"TargetDatabase\": \"acme_3\",\n"
              "  \"Source\": \"ServerSnapshot\",\n"
              "  \"SqlFile\": \"/datos/migrations/acme-1.sql\",\n"
              "  \"Stage\": \"SERVER_FALLBACK\",\n"
              "  \"UpdatedAt\": \"2023-11-14T22:13:20Z\",\n"
              "  \"Error\": \"El backup de la base instalada falló: sin conexión\"\n"
              "}");
}

// Each pair is checked in both directions, so a text changed in the writer but not in the reader
// fails here. The tables are kept by hand: a new stage or source goes untested until it gets a
// row.
TEST(MigrationJournal, EveryStageAndSourceHasItsRawValue) {
    const std::pair<MigrationStage, const char*> stages[] = {
        {MigrationStage::preflight, "PREFLIGHT"},
        {MigrationStage::sourceReady, "SOURCE_READY"},
        {MigrationStage::sourceDumpCreated, "SOURCE_DUMP_CREATED"},
        {MigrationStage::serverFallback, "SERVER_FALLBACK"},
        {MigrationStage::targetValidated, "TARGET_VALIDATED"},
        {MigrationStage::completed, "COMPLETED"},
        {MigrationStage::failed, "FAILED"},
    };
    for (const auto& [stage, raw] : stages) {
        EXPECT_EQ(rawValue(stage), raw);
        EXPECT_EQ(migrationStageFromRawValue(raw), stage) << raw;
    }
    // The lookup is exact as to case: "COMPLETED" is a stage, "completed" gives nullopt rather
    // than a near match.
    EXPECT_EQ(migrationStageFromRawValue("completed"), std::nullopt);

    const std::pair<MigrationSource, const char*> sources[] = {
        {MigrationSource::systemPostgres, "SystemPostgres"},
        {MigrationSource::sqlFile, "SqlFile"},
        {MigrationSource::serverSnapshot, "ServerSnapshot"},
    };
    for (const auto& [source, raw] : sources) {
        EXPECT_EQ(rawValue(source), raw);
        EXPECT_EQ(migrationSourceFromRawValue(raw), source) << raw;
    }
    EXPECT_EQ(migrationSourceFromRawValue("sqlfile"), std::nullopt);
}

TEST(MigrationJournal, InvalidUTF8InATextIsWrittenAsReplacementCharacters) {
    MigrationJournal journal = sample();
    // 0xC3 opens a two-byte sequence, but "(" cannot continue it; 0xFF occurs nowhere in UTF-8.
    // The blank after \xFF also matters to the compiler: without it the "f" of "fin" would be read
    // as one more hex digit.
    journal.error = std::string("psql: \xC3(\xFF fin");
    const auto decoded = MigrationJournal::decode(journal.encode());
    ASSERT_TRUE(decoded);
    // EF BF BD is U+FFFD. Each bad byte became one such character and the "(" after 0xC3 survived,
    // so the replacement does not swallow the valid byte that follows.
    EXPECT_EQ(decoded->error, "psql: \xEF\xBF\xBD(\xEF\xBF\xBD fin");
}

TEST(MigrationJournal, ReadsWhatItWritesToTheSecond) {
    MigrationJournal journal = sample();
    journal.sqlFile = "/tmp/a b.sql";
    journal.error = "x";
    const auto decoded = MigrationJournal::decode(journal.encode());
    ASSERT_TRUE(decoded);
    MigrationJournal expected = journal;
    // `updatedAt` is the one field that may differ after the round trip: it went in as the origin
    // plus 250 ms and comes back as the origin. The rest must equal `journal`, including the path
    // with a blank in it.
    expected.updatedAt = test::ManualClock::wallOrigin;  // the file keeps whole seconds
    EXPECT_EQ(*decoded, expected);
}

TEST(MigrationJournal, TheReaderMatchesByNameAndRefusesWhatIsNoJournal) {
    // The members shared by several cases, without a comma at either end. `Implementation` and
    // `UpdatedAt` are left out so that a case can move, change or omit them.
    const std::string members =
        R"("Branch": 3, "SourceDatabase": "s", "TargetDatabase": "t", "Source": "SqlFile", "Stage": "FAILED")";
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    // The cases for a bad branch and a bad stage spell out their whole text, since `members`
    // already holds valid values for both. The offset case names the same instant as the others:
    // 23:13:20 at +01:00 is 22:13:20Z.
    const Case cases[] = {
        {"members in another order", R"({"UpdatedAt": "2023-11-14T22:13:20Z", )" + members + R"(, "Implementation": "a"})",
         true},
        {"null optionals", R"({"Implementation": "a", )" + members +
                               R"(, "UpdatedAt": "2023-11-14T22:13:20Z", "SqlFile": null, "Error": null})",
         true},
        {"a date with an offset", R"({"Implementation": "a", )" + members + R"(, "UpdatedAt": "2023-11-14T23:13:20+01:00"})",
         true},
        {"no implementation", "{" + members + R"(, "UpdatedAt": "2023-11-14T22:13:20Z"})", false},
        {"a branch as text", R"({"Implementation": "a", "Branch": "3", "SourceDatabase": "s", "TargetDatabase": "t", )"
                             R"("Source": "SqlFile", "Stage": "FAILED", "UpdatedAt": "2023-11-14T22:13:20Z"})",
         false},
        {"an unknown stage", R"({"Implementation": "a", "Branch": 3, "SourceDatabase": "s", "TargetDatabase": "t", )"
                             R"("Source": "SqlFile", "Stage": "DONE", "UpdatedAt": "2023-11-14T22:13:20Z"})",
         false},
        {"a date without a zone", R"({"Implementation": "a", )" + members + R"(, "UpdatedAt": "2023-11-14T22:13:20"})",
         false},
        {"an error that is no text", R"({"Implementation": "a", )" + members +
                                         R"(, "UpdatedAt": "2023-11-14T22:13:20Z", "Error": 5})",
         false},
        {"an array", "[]", false},
        {"no JSON", "{", false},
    };
    for (const Case& c : cases) {
        const auto decoded = MigrationJournal::decode(c.text);
        // A refusal is an empty optional, not an exception, so one loop can serve both outcomes,
        // and `c.name` tells which case failed.
        EXPECT_EQ(decoded.has_value(), c.reads) << c.name;
        if (decoded) {
            // Holds for each accepted case because their dates denote one instant; a new accepted
            // case with another date would need its own expected value.
            EXPECT_EQ(decoded->updatedAt, test::ManualClock::wallOrigin) << c.name;
        }
    }
}

}  // namespace
}  // namespace orvenkast
