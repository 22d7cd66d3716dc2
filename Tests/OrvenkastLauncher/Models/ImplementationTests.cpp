/*
 * Checks how Implementation is read from JSON, written back, told apart from others and observed
 * for changes, and how DatabaseMode is read from JSON and from its raw number. The reader, the
 * name field and the mode reader are driven by tables: each row names itself, gives an input and
 * the result due, and one loop at the end of the test runs them all, with the row's name in the
 * failure message. The remaining tests build objects directly and compare getters, whole JSON
 * values or recorded signals. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Models/DatabaseMode.hpp"
#include "Models/Implementation.hpp"

using namespace orvenkast;
using nlohmann::json;

namespace {

// The five stored values an accepted row must yield. The ready, blocked and installed flags are
// left out because the loop expects them to be false for every accepted row.
struct Expected {
    std::string iname;
    std::string ienterprisename;
    std::string icity;
    std::string environment;
    DatabaseMode mode;
};

}  // namespace

// Rows with an expected value must be accepted with exactly those five values; the others must be
// refused with a null result. "PROD" is the default environment handed to every call, so a row
// that ends up with "PROD" without naming it shows the default being applied.
TEST(Implementation, ReaderTable) {
    struct Case {
        const char* name;
        json object;
        // Empty means the reader must refuse the input, not that the result goes unchecked.
        std::optional<Expected> expected;
    };
    // First row traced: "  ACME " is trimmed to "ACME", the absent enterprise name takes that
    // trimmed name, the absent city reads as empty, the empty environment becomes "PROD" and the
    // absent mode becomes managedPostgres. Only the name is trimmed, of blanks, tabs and no-break
    // spaces; a line feed or carriage return at its ends gets it refused instead. The no-break
    // space literal is split before "acme" because a hex escape would swallow the "ac" after it.
    // The NUL row passes its length, as a plain literal would end at the NUL and test ".." again.
    const Case cases[] = {
        {"blanks trimmed, empty environment takes the default",
         {{"iname", "  ACME "}, {"environment", ""}},
         Expected{"ACME", "ACME", "", "PROD", DatabaseMode::managedPostgres}},
        {"keys in upper case read the same, mode 3",
         {{"INAME", "acme"}, {"ENVIRONMENT", "DEV"}, {"DATABASEMODE", 3}},
         Expected{"acme", "acme", "", "DEV", DatabaseMode::noDatabase}},
        {"mixed-case keys as written by the store",
         {{"Iname", "acme"}, {"Ienterprisename", "Acme SA"}, {"Icity", "León"}, {"DatabaseMode", 1},
          {"Environment", "QA"}},
         Expected{"acme", "Acme SA", "León", "QA", DatabaseMode::systemPostgres}},
        {"tabs and no-break spaces trimmed", {{"iname", "\t\xC2\xA0" "acme\t"}},
         Expected{"acme", "acme", "", "PROD", DatabaseMode::managedPostgres}},
        {"empty enterprise name kept", {{"iname", "acme"}, {"ienterprisename", ""}},
         Expected{"acme", "", "", "PROD", DatabaseMode::managedPostgres}},
        {"enterprise name not trimmed", {{"iname", "acme"}, {"ienterprisename", " Acme "}},
         Expected{"acme", " Acme ", "", "PROD", DatabaseMode::managedPostgres}},
        {"numeric enterprise name replaced by the name", {{"iname", " acme "}, {"ienterprisename", 5}},
         Expected{"acme", "acme", "", "PROD", DatabaseMode::managedPostgres}},
        {"numeric city reads as empty", {{"iname", "acme"}, {"icity", 7}},
         Expected{"acme", "acme", "", "PROD", DatabaseMode::managedPostgres}},
        {"environment not trimmed", {{"iname", "acme"}, {"environment", " DEV"}},
         Expected{"acme", "acme", "", " DEV", DatabaseMode::managedPostgres}},
        {"numeric environment takes the default", {{"iname", "acme"}, {"environment", 1}},
         Expected{"acme", "acme", "", "PROD", DatabaseMode::managedPostgres}},
        {"other keys ignored", {{"iname", "acme"}, {"apptype", 2}, {"extra", {1, 2}}},
         Expected{"acme", "acme", "", "PROD", DatabaseMode::managedPostgres}},
        {"names of data-folder entries are not refused", {{"iname", "logs"}},
         Expected{"logs", "logs", "", "PROD", DatabaseMode::managedPostgres}},
        {"non-ASCII name", {{"iname", "ÑANDÚ"}},
         Expected{"ÑANDÚ", "ÑANDÚ", "", "PROD", DatabaseMode::managedPostgres}},

        {"missing name", {{"ienterprisename", "Acme"}}, std::nullopt},
        {"numeric name", {{"iname", 5}}, std::nullopt},
        {"boolean name", {{"iname", true}}, std::nullopt},
        {"blank name", {{"iname", " \t "}}, std::nullopt},
        {"empty name", {{"iname", ""}}, std::nullopt},
        {"dot-dot", {{"iname", ".."}}, std::nullopt},
        {"dot-dot after trimming", {{"iname", " .. "}}, std::nullopt},
        {"dot", {{"iname", "."}}, std::nullopt},
        {"slash inside", {{"iname", "a/b"}}, std::nullopt},
        {"NUL inside", {{"iname", std::string("..\0x", 4)}}, std::nullopt},
        {"line feed inside", {{"iname", "ac\nme"}}, std::nullopt},
        {"trailing line feed is not trimmed away", {{"iname", "acme\n"}}, std::nullopt},
        {"leading carriage return is not trimmed away", {{"iname", "\racme"}}, std::nullopt},
        {"delete character", {{"iname", "ac\x7Fme"}}, std::nullopt},
        {"not an object", json::array({{{"iname", "acme"}}}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto implementation = Implementation::fromJSON(c.object, "PROD");
        // A refused row is finished here; the checks below dereference the expected value and may
        // only run when there is one.
        if (!c.expected) {
            EXPECT_EQ(implementation, nullptr) << c.name;
            continue;
        }
        // Asserted, not just expected, because the lines below dereference the pointer. A failure
        // here leaves the whole test, so the rows after it are not run.
        ASSERT_NE(implementation, nullptr) << c.name;
        EXPECT_EQ(implementation->iname(), c.expected->iname) << c.name;
        EXPECT_EQ(implementation->ienterprisename(), c.expected->ienterprisename) << c.name;
        EXPECT_EQ(implementation->icity(), c.expected->icity) << c.name;
        EXPECT_EQ(implementation->environment(), c.expected->environment) << c.name;
        EXPECT_EQ(implementation->databaseMode(), c.expected->mode) << c.name;
        // The three state flags start false in an object read from JSON; no row supplies them.
        EXPECT_FALSE(implementation->isReady()) << c.name;
        EXPECT_FALSE(implementation->isStartBlocked()) << c.name;
        EXPECT_FALSE(implementation->isInstalled()) << c.name;
    }
}

// The id is the environment, a slash and the name in lower case: "  ACME " with an empty
// environment gives "PROD/acme". The environment keeps its case, and the name has already been
// trimmed by the reader.
TEST(Implementation, Identity) {
    const auto acme = Implementation::fromJSON({{"iname", "  ACME "}, {"environment", ""}}, "PROD");
    ASSERT_NE(acme, nullptr);
    EXPECT_EQ(acme->id(), "PROD/acme");

    const auto nandu = Implementation::fromJSON({{"iname", "ÑANDÚ"}}, "PROD");
    ASSERT_NE(nandu, nullptr);
    // Lower-casing has to reach beyond ASCII: Ñ and Ú must change too, or two spellings of one
    // name would count as two entries.
    EXPECT_EQ(nandu->id(), "PROD/ñandú");

    const auto dev = Implementation::fromJSON({{"INAME", "acme"}, {"ENVIRONMENT", "DEV"}}, "PROD");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->id(), "DEV/acme");
    EXPECT_NE(dev->id(), acme->id()) << "one name in two environments is two entries";

    const auto lower = Implementation::fromJSON({{"iname", "acme"}}, "PROD");
    EXPECT_EQ(lower->id(), acme->id()) << "names that differ only in case are one entry";
}

// Every flag is set to true before writing, so that a flag leaking into the JSON, or coming back
// from it, would be noticed.
TEST(Implementation, JSONRoundTrip) {
    Implementation original("Acme", "Acme SA de CV", "Mérida", "DEV", DatabaseMode::externalPostgres);
    original.setReady(true);
    original.setStartBlocked(true);
    original.setInstalled(true);

    const json written = original.json();
    // Compares the whole object, so an additional key fails as much as a missing one. The outer
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(written, (json{{"Iname", "Acme"},
                             {"Ienterprisename", "Acme SA de CV"},
                             {"Icity", "Mérida"},
                             {"DatabaseMode", 2},
                             {"Environment", "DEV"}}));
    // Needed besides the comparison above, since the JSON library holds 2 and 2.0 to be equal.
    EXPECT_TRUE(written["DatabaseMode"].is_number_integer());

    // The default given here differs from the stored "DEV", so equal keys prove that the
    // environment came from the JSON.
    const auto read = Implementation::fromJSON(written, "PROD");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->key(), original.key());
    // City and mode are compared on their own because the key does not cover them.
    EXPECT_EQ(read->icity(), "Mérida");
    EXPECT_EQ(read->databaseMode(), DatabaseMode::externalPostgres);
    EXPECT_FALSE(read->isReady());
    EXPECT_FALSE(read->isStartBlocked());
    EXPECT_FALSE(read->isInstalled());
}

// The constructor stores what it is given. Trimming, the enterprise name's fallback to the name
// and the default environment belong to fromJSON: here " a " keeps its blanks and both empty texts
// stay empty.
TEST(Implementation, DesignatedInitializerTakesValuesUnchanged) {
    Implementation implementation(" a ", "", " c ", "", DatabaseMode::noDatabase);
    EXPECT_EQ(implementation.key(), (ImplementationKey{" a ", "", ""}));
    EXPECT_EQ(implementation.icity(), " c ");
    EXPECT_EQ(implementation.databaseMode(), DatabaseMode::noDatabase);
}

// Each signal appends its value to a vector, so the vectors show both how often it was emitted and
// in what order. The lambdas are connected without a context object and run directly within the
// setter; no event loop is needed.
TEST(Implementation, ChangeSignals) {
    Implementation implementation("acme", "Acme", "", "PROD", DatabaseMode::managedPostgres);
    std::vector<DatabaseMode> modes;
    std::vector<bool> ready;
    std::vector<bool> blocked;
    QObject::connect(&implementation, &Implementation::databaseModeChanged,
                     [&](DatabaseMode mode) { modes.push_back(mode); });
    QObject::connect(&implementation, &Implementation::isReadyChanged, [&](bool value) { ready.push_back(value); });
    QObject::connect(&implementation, &Implementation::isStartBlockedChanged,
                     [&](bool value) { blocked.push_back(value); });

    // The object starts as managedPostgres, so this call is a real change and the only one the
    // mode's vector may hold.
    implementation.setDatabaseMode(DatabaseMode::systemPostgres);
    implementation.setDatabaseMode(DatabaseMode::systemPostgres);  // no change, no signal
    implementation.setReady(true);
    implementation.setReady(false);
    implementation.setStartBlocked(false);  // no change
    implementation.setStartBlocked(true);
    implementation.setInstalled(true);  // not observed

    EXPECT_EQ(modes, std::vector<DatabaseMode>{DatabaseMode::systemPostgres});
    EXPECT_EQ(ready, (std::vector<bool>{true, false}));
    EXPECT_EQ(blocked, std::vector<bool>{true});
    // The getters must show the last values set, including the installed flag, for which no signal
    // is recorded.
    EXPECT_EQ(implementation.databaseMode(), DatabaseMode::systemPostgres);
    EXPECT_TRUE(implementation.isStartBlocked());
    EXPECT_TRUE(implementation.isInstalled());
}

// nameField finds the key in any case, as the reader does, but returns the text as it stands: "
// acme " keeps the blanks that fromJSON would trim. A value that is no text, an absent key or an
// input that is no object gives no value.
TEST(Implementation, NameField) {
    struct Case {
        const char* name;
        json object;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"lower-case key", {{"iname", " acme "}}, " acme "},
        {"any case, value untrimmed", {{"INAME", "Acme"}, {"other", 1}}, "Acme"},
        {"non-string value", {{"Iname", 5}}, std::nullopt},
        {"no such key", {{"name", "acme"}}, std::nullopt},
        {"not an object", json::array({"acme"}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Implementation::nameField(c.object), c.expected) << c.name;
    }
}

TEST(DatabaseMode, FromJSONTable) {
    struct Case {
        const char* name;
        // No value stands for an absent key and is passed as a null pointer; json(nullptr) is a
        // key that is present with a JSON null.
        std::optional<json> value;
        DatabaseMode expected;
    };
    // Whatever is not recognised falls back to managedPostgres. Numbers count when they are whole
    // and within 0 to 3, so 2.0 reads as 2 while 1.5 falls back. The huge unsigned value is 2^64 -
    // 1, which a narrowing to a signed 64-bit integer would turn into -1. Texts match in any case
    // but are not trimmed, and a digit in a text is no number.
    const Case cases[] = {
        {"0", json(0), DatabaseMode::managedPostgres},
        {"1", json(1), DatabaseMode::systemPostgres},
        {"2", json(2), DatabaseMode::externalPostgres},
        {"3", json(3), DatabaseMode::noDatabase},
        {"integral double 2.0", json(2.0), DatabaseMode::externalPostgres},
        {"fraction 1.5", json(1.5), DatabaseMode::managedPostgres},
        {"7", json(7), DatabaseMode::managedPostgres},
        {"-1", json(-1), DatabaseMode::managedPostgres},
        {"huge unsigned", json(18446744073709551615ULL), DatabaseMode::managedPostgres},
        {"true is no number", json(true), DatabaseMode::managedPostgres},
        {"digit in a text", json("2"), DatabaseMode::managedPostgres},
        {"systempostgres", json("systempostgres"), DatabaseMode::systemPostgres},
        {"EXTERNALPOSTGRES", json("EXTERNALPOSTGRES"), DatabaseMode::externalPostgres},
        {"NoDatabase", json("NoDatabase"), DatabaseMode::noDatabase},
        {"none", json("none"), DatabaseMode::noDatabase},
        {"NODB", json("NODB"), DatabaseMode::noDatabase},
        {"Online", json("Online"), DatabaseMode::noDatabase},
        {"online with a blank", json("online "), DatabaseMode::managedPostgres},
        {"other text", json("managed"), DatabaseMode::managedPostgres},
        {"null", json(nullptr), DatabaseMode::managedPostgres},
        {"array", json::array({1}), DatabaseMode::managedPostgres},
        {"object", json::object({{"mode", 1}}), DatabaseMode::managedPostgres},
        {"missing", std::nullopt, DatabaseMode::managedPostgres},
    };
    for (const auto& c : cases) {
        // The pointer refers to the value inside the row, which outlives the call.
        EXPECT_EQ(databaseModeFromJSON(c.value ? &*c.value : nullptr), c.expected) << c.name;
    }
}

// Raw numbers 0 to 3 convert to a mode and back unchanged. Outside that range this conversion
// gives no value, unlike the JSON reader, which falls back to managedPostgres; callers can
// therefore tell a bad number from a real 0.
TEST(DatabaseMode, RawValues) {
    for (std::int64_t raw = 0; raw <= 3; ++raw) {
        const auto mode = databaseModeFromRawValue(raw);
        ASSERT_TRUE(mode.has_value());
        EXPECT_EQ(rawValue(*mode), raw);
    }
    EXPECT_EQ(databaseModeFromRawValue(-1), std::nullopt);
    EXPECT_EQ(databaseModeFromRawValue(4), std::nullopt);
}
