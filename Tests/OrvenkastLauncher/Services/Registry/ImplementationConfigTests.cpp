#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <memory>
#include <vector>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Services/Credentials/PcCredentialService.hpp"
#include "Services/Registry/ImplementationConfig.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
namespace fs = std::filesystem;
using Entry = ImplementationConfig::Entry;
using Entries = std::vector<Entry>;

namespace {

const ImplementationKey acme{"acme", "Acme SA", "PROD"};

void writeConfig(std::string_view name, std::string_view content) {
    test::writeFile(Paths::implementationConfig(name), content);
}

// {"confs": [...]} of plain pairs, in order.
std::string confs(const Entries& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) list.push_back({{"key", entry.key}, {"value", entry.value}});
    return nlohmann::json{{"confs", list}}.dump(2);
}

std::string profileError(const ImplementationKey& key) {
    return test::thrownError([&] { ExternalDatabaseProfile::read(key); });
}

}  // namespace

TEST(ImplementationConfig, ReadingRulesTable) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no config.json
        std::optional<Entries> expected;
    };
    const Case cases[] = {
        {"missing file", std::nullopt, std::nullopt},
        {"empty file", "", std::nullopt},
        {"not JSON", "{\"confs\": [", std::nullopt},
        {"top-level array", "[{\"key\": \"a\", \"value\": \"b\"}]", std::nullopt},
        {"top-level text", "\"confs\"", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"no member named exactly confs", "{\"Confs\": []}", std::nullopt},
        {"confs not an array", "{\"confs\": {\"key\": \"a\"}}", std::nullopt},
        {"an element that is not an object", "{\"confs\": [{\"key\": \"a\", \"value\": \"b\"}, 3]}", std::nullopt},
        {"empty confs is an empty list", "{\"confs\": []}", Entries{}},
        {"pairs in order, duplicates kept",
         "{\"confs\": [{\"key\": \"branch\", \"value\": \"4\"}, {\"value\": \"x\", \"key\": \"a\"},"
         " {\"key\": \"branch\", \"value\": \"7\"}]}",
         Entries{{"branch", "4"}, {"a", "x"}, {"branch", "7"}}},
        {"numeric value reads as empty", "{\"confs\": [{\"key\": \"a\", \"value\": 5}]}", Entries{{"a", ""}}},
        {"missing value reads as empty", "{\"confs\": [{\"key\": \"a\"}]}", Entries{{"a", ""}}},
        {"key that is not text is skipped",
         "{\"confs\": [{\"key\": 1, \"value\": \"x\"}, {\"key\": \"b\", \"value\": \"y\"}]}", Entries{{"b", "y"}}},
        {"element without key is skipped", "{\"confs\": [{\"Key\": \"a\", \"value\": \"x\"}]}", Entries{}},
        {"keys and values as they stand", "{\"confs\": [{\"key\": \" Branch \", \"value\": \" 4 \"}]}",
         Entries{{" Branch ", " 4 "}}},
        {"other members ignored", "{\"confs\": [{\"key\": \"a\", \"value\": \"b\", \"x\": 1}], \"other\": true}",
         Entries{{"a", "b"}}},
    };
    for (const auto& c : cases) {
        const fs::path path = Paths::implementationConfig("acme");
        std::error_code error;
        fs::remove(path, error);
        if (c.file) writeConfig("acme", *c.file);
        EXPECT_EQ(ImplementationConfig::entries("acme"), c.expected) << c.name;
    }
}

TEST(ImplementationConfig, FileThatIsAFolderGivesNoEntries) {
    fs::create_directories(Paths::implementationConfig("acme"));
    EXPECT_EQ(ImplementationConfig::entries("acme"), std::nullopt);
    EXPECT_EQ(ImplementationConfig::value("acme", "branch"), std::nullopt);
}

TEST(ImplementationConfig, UnsafeNamesGiveNoValue) {
    for (const std::string& name : std::vector<std::string>{"", "..", "a/b", std::string("a\0b", 3)}) {
        EXPECT_EQ(ImplementationConfig::entries(name), std::nullopt);
        EXPECT_EQ(ImplementationConfig::value(name, "branch"), std::nullopt);
        EXPECT_EQ(ImplementationConfig::localDatabase({name, "", "PROD"}), std::nullopt);
    }
    EXPECT_EQ(profileError({"..", "", "PROD"}), "LauncherError: Nombre de implementación inválido.");
}

TEST(ImplementationConfig, ValueIsTheFirstExactMatch) {
    writeConfig("acme", confs({{"Branch", "1"}, {"branch", "4"}, {"branch", "7"}, {"empty", ""}}));
    EXPECT_EQ(ImplementationConfig::value("acme", "branch"), "4");
    EXPECT_EQ(ImplementationConfig::value("acme", "Branch"), "1");
    EXPECT_EQ(ImplementationConfig::value("acme", "BRANCH"), std::nullopt);
    EXPECT_EQ(ImplementationConfig::value("acme", "empty"), "");
    EXPECT_EQ(ImplementationConfig::value("other", "branch"), std::nullopt);
}

TEST(ImplementationConfig, ConfigOfTheNameAsStored) {
    writeConfig("Acme", confs({{"branch", "4"}}));
    EXPECT_EQ(ImplementationConfig::file("Acme"), Paths::root() / "Acme" / "config.json");
    EXPECT_EQ(ImplementationConfig::value("Acme", "branch"), "4");
}

TEST(ImplementationConfig, ManagedDatabaseName) {
    EXPECT_EQ(ImplementationConfig::managedDatabaseName({"acme", "", "DEV"}, 3), "dev_acme_3");
    EXPECT_EQ(ImplementationConfig::managedDatabaseName({"acme", "", "PROD"}, 3), "acme_3");
    EXPECT_EQ(ImplementationConfig::managedDatabaseName({"acme", "", "dev"}, 3), "acme_3");
    EXPECT_EQ(ImplementationConfig::managedDatabaseName({"Acme", "", "QA"}, 9223372036854775807),
              "Acme_9223372036854775807");
}

TEST(ImplementationConfig, SafeIdentifierTable) {
    std::string twoByteLetters;
    for (int i = 0; i < 32; ++i) twoByteLetters += "ñ";
    std::string thirtyOneTwoByteLetters;
    for (int i = 0; i < 31; ++i) thirtyOneTwoByteLetters += "é";
    struct Case {
        const char* name;
        std::string text;
        bool safe;
    };
    const Case cases[] = {
        {"63 characters", std::string(63, 'a'), true},
        {"64 characters", std::string(64, 'a'), false},
        {"one character", "a", true},
        {"empty", "", false},
        {"32 two-byte letters are 64 bytes", twoByteLetters, false},
        {"31 two-byte letters are 62 bytes", thirtyOneTwoByteLetters, true},
        {"accented and non-Latin letters", "sucursal_ñandú_Ωмега", true},
        {"digits first, capitals", "9Acme_3", true},
        {"non-ASCII numbers", "acme_\xD9\xA3", true},
        {"letter with a combining mark", "e\xCC\x81_1", true},
        {"hyphen", "mi-empresa_3", false},
        {"full stop", "acme.1", false},
        {"blank", "acme 1", false},
        {"double quote", "acme\"1", false},
        {"single quote", "acme'1", false},
        {"NUL", std::string("acme\0", 5), false},
        {"line feed", "acme\n", false},
        {"lone combining mark", "\xCC\x81", false},
        {"emoji", "acme\xF0\x9F\x98\x80", false},
        {"invalid UTF-8", "acme\xFF", false},
        {"dollar sign", "acme$1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImplementationConfig::isSafeIdentifier(c.text), c.safe) << c.name;
    }
}

TEST(ImplementationConfig, LocalDatabaseTable) {
    struct Case {
        const char* name;
        ImplementationKey key;
        Entries entries;
        std::optional<ImplementationConfig::LocalDatabase> expected;
    };
    const ImplementationKey dev{"acme", "Acme", "DEV"};
    const Case cases[] = {
        {"plain branch", acme, {{"branch", "4"}}, ImplementationConfig::LocalDatabase{4, "acme_4"}},
        {"DEV gets the prefix", dev, {{"branch", "4"}}, ImplementationConfig::LocalDatabase{4, "dev_acme_4"}},
        {"4 then 7 gives 4", acme, {{"branch", "4"}, {"branch", "7"}}, ImplementationConfig::LocalDatabase{4, "acme_4"}},
        {"plus sign accepted", acme, {{"branch", "+4"}}, ImplementationConfig::LocalDatabase{4, "acme_4"}},
        {"leading zeros read as decimal", acme, {{"branch", "004"}}, ImplementationConfig::LocalDatabase{4, "acme_4"}},
        {"zero", acme, {{"branch", "0"}, {"branch", "4"}}, std::nullopt},
        {"negative", acme, {{"branch", "-3"}}, std::nullopt},
        {"letters", acme, {{"branch", "abc"}, {"branch", "4"}}, std::nullopt},
        {"leading blank", acme, {{"branch", " 4"}, {"branch", "4"}}, std::nullopt},
        {"empty", acme, {{"branch", ""}, {"branch", "4"}}, std::nullopt},
        {"beyond int64", acme, {{"branch", "9223372036854775808"}}, std::nullopt},
        {"Branch is invisible", acme, {{"Branch", "4"}}, std::nullopt},
        {"no branch", acme, {{"postgres.database", "acme_4"}}, std::nullopt},
        {"hyphenated name makes no managed name", {"mi-empresa", "", "PROD"}, {{"branch", "4"}}, std::nullopt},
        {"derived name over 63 bytes", {std::string(60, 'a'), "", "DEV"}, {{"branch", "4"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        writeConfig(c.key.name, confs(c.entries));
        EXPECT_EQ(ImplementationConfig::localDatabase(c.key), c.expected) << c.name;
    }
    EXPECT_EQ(ImplementationConfig::localDatabase({"missing", "", "PROD"}), std::nullopt);
}

TEST(ExternalDatabaseProfile, ReadTable) {
    const Entries complete = {{"branch", "4"},          {"postgres.host", "db.local"}, {"postgres.port", "5433"},
                              {"postgres.database", "erp"}, {"postgres.user", "erp_user"},
                              {"postgres.password", "s3cret"}};
    const auto with = [&](Entries extra) {
        Entries entries = complete;
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    const auto without = [&](std::string_view key) {
        Entries entries;
        for (const auto& entry : complete) {
            if (entry.key != key) entries.push_back(entry);
        }
        return entries;
    };
    const std::string missingData = "LauncherError: Faltan datos PostgreSQL o la sucursal no es válida.";
    const std::string badPort = "LauncherError: El puerto PostgreSQL no es válido.";
    struct Case {
        const char* name;
        Entries entries;
        std::optional<ExternalDatabaseProfile> expected;
        std::string error = {};
    };
    const Case cases[] = {
        {"complete", complete, ExternalDatabaseProfile{"db.local", 5433, "erp", "erp_user", "s3cret", 4}},
        {"4 then 7 gives 7", with({{"branch", "7"}}),
         ExternalDatabaseProfile{"db.local", 5433, "erp", "erp_user", "s3cret", 7}},
        {"Branch in capitals counts", with({{"Branch", "9"}}),
         ExternalDatabaseProfile{"db.local", 5433, "erp", "erp_user", "s3cret", 9}},
        {"keys in any case", {{"BRANCH", "2"}, {"Postgres.Database", "d"}, {"POSTGRES.USER", "u"},
                              {"postgres.PASSWORD", "p"}},
         ExternalDatabaseProfile{"127.0.0.1", 5432, "d", "u", "p", 2}},
        {"no host and no port give the defaults", without("postgres.host"),
         ExternalDatabaseProfile{"127.0.0.1", 5433, "erp", "erp_user", "s3cret", 4}},
        {"empty host gives 127.0.0.1", with({{"postgres.host", ""}}),
         ExternalDatabaseProfile{"127.0.0.1", 5433, "erp", "erp_user", "s3cret", 4}},
        {"port abc gives 5432", with({{"postgres.port", "abc"}}),
         ExternalDatabaseProfile{"db.local", 5432, "erp", "erp_user", "s3cret", 4}},
        {"empty port gives 5432", with({{"postgres.port", ""}}),
         ExternalDatabaseProfile{"db.local", 5432, "erp", "erp_user", "s3cret", 4}},
        {"port beyond int64 is no decimal, 5432", with({{"postgres.port", "99999999999999999999"}}),
         ExternalDatabaseProfile{"db.local", 5432, "erp", "erp_user", "s3cret", 4}},
        {"port 65535", with({{"postgres.port", "65535"}}),
         ExternalDatabaseProfile{"db.local", 65535, "erp", "erp_user", "s3cret", 4}},
        {"port +1", with({{"postgres.port", "+1"}}),
         ExternalDatabaseProfile{"db.local", 1, "erp", "erp_user", "s3cret", 4}},
        {"blanks count as present", with({{"postgres.user", " "}, {"postgres.password", "\t"}}),
         ExternalDatabaseProfile{"db.local", 5433, "erp", " ", "\t", 4}},
        {"port 0", with({{"postgres.port", "0"}}), std::nullopt, badPort},
        {"port 65536", with({{"postgres.port", "65536"}}), std::nullopt, badPort},
        {"port -1", with({{"postgres.port", "-1"}}), std::nullopt, badPort},
        {"no branch", without("branch"), std::nullopt, missingData},
        {"branch 0", with({{"branch", "0"}}), std::nullopt, missingData},
        {"branch with a blank", with({{"branch", "4 "}}), std::nullopt, missingData},
        {"no database", without("postgres.database"), std::nullopt, missingData},
        {"empty user", with({{"postgres.user", ""}}), std::nullopt, missingData},
        {"no password", without("postgres.password"), std::nullopt, missingData},
        {"missing data is told before a bad port", with({{"postgres.port", "0"}, {"postgres.password", ""}}),
         std::nullopt, missingData},
        {"empty list", {}, std::nullopt, missingData},
    };
    for (const auto& c : cases) {
        writeConfig("acme", confs(c.entries));
        if (c.expected) {
            EXPECT_EQ(ExternalDatabaseProfile::read(acme), *c.expected) << c.name;
        } else {
            EXPECT_EQ(profileError(acme), c.error) << c.name;
        }
    }
}

TEST(ExternalDatabaseProfile, MissingFileNamesThePath) {
    EXPECT_EQ(profileError(acme),
              "LauncherError: No existe " + (Paths::root() / "acme" / "config.json").string() + ".");
    writeConfig("acme", "{\"confs\": \"garbage\"}");
    EXPECT_EQ(profileError(acme),
              "LauncherError: No existe " + (Paths::root() / "acme" / "config.json").string() + ".");
}

TEST(ImplementationConfig, UpdateCreatesTheFolderAndWritesTheResult) {
    int calls = 0;
    std::optional<Entries> handed;
    ImplementationConfig::update("acme", [&](Entries current) {
        ++calls;
        handed = current;
        current.push_back({"branch", "4"});
        current.push_back({"postgres.password", "s3cret"});
        return current;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(handed, Entries{}) << "a missing file starts from an empty list";
    EXPECT_EQ(ImplementationConfig::entries("acme"), (Entries{{"branch", "4"}, {"postgres.password", "s3cret"}}));
    EXPECT_EQ(nlohmann::json::parse(test::readFile(ImplementationConfig::file("acme"))),
              nlohmann::json::parse(R"({"confs": [{"key": "branch", "value": "4"},
                                                   {"key": "postgres.password", "value": "s3cret"}]})"));
    EXPECT_EQ(test::fileMode(ImplementationConfig::file("acme")), 0600);
    EXPECT_EQ(ImplementationConfig::localDatabase(acme), (ImplementationConfig::LocalDatabase{4, "acme_4"}));
}

TEST(ImplementationConfig, UpdateHandsPlainPairsInOrderAndWritesExactlyTheResult) {
    writeConfig("acme", confs({{"branch", "4"}, {"a", "1"}, {"branch", "7"}, {"b", ""}}));
    std::optional<Entries> handed;
    ImplementationConfig::update("acme", [&](Entries current) {
        handed = current;
        return Entries{{"b", "2"}, {"branch", "9"}, {"b", "3"}};
    });
    EXPECT_EQ(handed, (Entries{{"branch", "4"}, {"a", "1"}, {"branch", "7"}, {"b", ""}}));
    EXPECT_EQ(ImplementationConfig::entries("acme"), (Entries{{"b", "2"}, {"branch", "9"}, {"b", "3"}}));
    ImplementationConfig::update("acme", [](Entries) { return Entries{}; });
    EXPECT_EQ(ImplementationConfig::entries("acme"), Entries{});
}

TEST(ImplementationConfig, UpdateMakesTheFilePrivate) {
    writeConfig("acme", confs({{"postgres.password", "s3cret"}}));
    ASSERT_EQ(::chmod(ImplementationConfig::file("acme").c_str(), 0644), 0);
    ImplementationConfig::update("acme", [](Entries current) { return current; });
    EXPECT_EQ(test::fileMode(ImplementationConfig::file("acme")), 0600) << "also when nothing changed";
    EXPECT_EQ(ImplementationConfig::value("acme", "postgres.password"), "s3cret");
}

TEST(ImplementationConfig, UpdateRefusesAFileItCannotRead) {
    const std::string refusal = "LauncherError: No se pudo leer " + ImplementationConfig::file("acme").string() +
                                "; no se modificó para no perder su contenido.";
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"garbage", "{\"confs\": [{\"key\": \"branch\", \"val"},
        {"empty file", ""},
        {"top-level array", "[{\"key\": \"branch\", \"value\": \"4\"}]"},
        {"top-level text", "\"branch\""},
        {"confs that is no list", "{\"confs\": {\"branch\": \"4\"}}"},
        {"invalid UTF-8", "{\"confs\": [{\"key\": \"a\", \"value\": \"\xFF\"}]}"},
        // The readers see no entries in these, so a branch written into them
        // would stay invisible to the launcher that wrote it.
        {"an element that is a bare text", "{\"confs\": [{\"key\": \"a\", \"value\": \"1\"}, \"nota\"]}"},
        {"an element that is a number", "{\"confs\": [7, {\"key\": \"a\", \"value\": \"1\"}]}"},
        {"an empty object", "{}"},
        {"no member named exactly confs", "{\"Confs\": [{\"key\": \"a\", \"value\": \"1\"}], \"v\": 3}"},
    };
    for (const auto& c : cases) {
        writeConfig("acme", c.content);
        ASSERT_EQ(::chmod(ImplementationConfig::file("acme").c_str(), 0644), 0);
        bool called = false;
        EXPECT_EQ(test::thrownError([&] {
                      ImplementationConfig::update("acme", [&](Entries current) {
                          called = true;
                          return current;
                      });
                  }),
                  refusal)
            << c.name;
        EXPECT_FALSE(called) << c.name;
        EXPECT_EQ(test::readFile(ImplementationConfig::file("acme")), c.content) << c.name << ": left byte for byte";
        EXPECT_EQ(test::fileMode(ImplementationConfig::file("acme")), 0644) << c.name;
    }

    fs::remove(ImplementationConfig::file("acme"));
    fs::create_directories(ImplementationConfig::file("acme"));
    EXPECT_EQ(test::thrownError([] { ImplementationConfig::update("acme", [](Entries current) { return current; }); }),
              refusal)
        << "a folder where the file should be";
}

TEST(ImplementationConfig, UpdateCarriesWhatItDoesNotUnderstand) {
    writeConfig("acme", R"({
        "version": 3,
        "client": {"window": [1, 2], "theme": "dark"},
        "confs": [
            {"key": "branch", "value": 4},
            {"key": "a", "value": "1"},
            {"key": "b", "value": "2", "note": "kept whole"},
            {"key": "c"},
            {"value": "orphan"},
            {"key": 9, "value": "x"},
            {"key": "d", "value": "4"}
        ]})");
    const auto before = ImplementationConfig::entries("acme");
    std::optional<Entries> handed;
    ImplementationConfig::update("acme", [&](Entries current) {
        handed = current;
        current.push_back({"e", "5"});
        return current;
    });
    EXPECT_EQ(handed, (Entries{{"branch", ""}, {"a", "1"}, {"b", "2"}, {"c", ""}, {"d", "4"}}))
        << "every entry the readers see, extra members or not";
    EXPECT_EQ(handed, before);
    EXPECT_EQ(nlohmann::json::parse(test::readFile(ImplementationConfig::file("acme"))), nlohmann::json::parse(R"({
        "version": 3,
        "client": {"window": [1, 2], "theme": "dark"},
        "confs": [
            {"key": "branch", "value": 4},
            {"key": "a", "value": "1"},
            {"key": "b", "value": "2", "note": "kept whole"},
            {"key": "c"},
            {"value": "orphan"},
            {"key": 9, "value": "x"},
            {"key": "d", "value": "4"},
            {"key": "e", "value": "5"}
        ]})"))
        << "each element in its place, untouched; the new entry at the end; other members kept";
    EXPECT_EQ(test::fileMode(ImplementationConfig::file("acme")), 0600);
}

TEST(ImplementationConfig, UpdateWritesTheResultInTheElementsItCameFrom) {
    // Entries a (with a member of the ERP client's), b (numeric value) and
    // c, with skipped elements before a and between a and b.
    const std::string file = R"({"confs": [
        {"value": "orphan"},
        {"key": "a", "value": "1", "x": 1},
        {"note": "n"},
        {"key": "b", "value": 2},
        {"key": "c", "value": "3"}
    ]})";
    struct Case {
        const char* name;
        ImplementationConfig::Transform transform;
        Entries result;          // what the readers see afterwards
        const char* confs;       // the "confs" written
    };
    const Case cases[] = {
        {"nothing changed leaves every element as it was", [](Entries current) { return current; },
         Entries{{"a", "1"}, {"b", ""}, {"c", "3"}},
         R"([{"value": "orphan"}, {"key": "a", "value": "1", "x": 1}, {"note": "n"}, {"key": "b", "value": 2},
             {"key": "c", "value": "3"}])"},
        {"a changed value keeps its element's other members and place",
         [](Entries current) {
             current[0].value = "9";
             current[1].value = "7";
             return current;
         },
         Entries{{"a", "9"}, {"b", "7"}, {"c", "3"}},
         R"([{"value": "orphan"}, {"key": "a", "value": "9", "x": 1}, {"note": "n"}, {"key": "b", "value": "7"},
             {"key": "c", "value": "3"}])"},
        {"a changed key too",
         [](Entries current) {
             current[0].key = "A";
             return current;
         },
         Entries{{"A", "1"}, {"b", ""}, {"c", "3"}},
         R"([{"value": "orphan"}, {"key": "A", "value": "1", "x": 1}, {"note": "n"}, {"key": "b", "value": 2},
             {"key": "c", "value": "3"}])"},
        {"a dropped entry takes its whole element; what followed it stays in front of the next",
         [](Entries current) {
             current.erase(current.begin());
             return current;
         },
         Entries{{"b", ""}, {"c", "3"}},
         R"([{"value": "orphan"}, {"note": "n"}, {"key": "b", "value": 2}, {"key": "c", "value": "3"}])"},
        {"an added entry goes where the result puts it, here the end",
         [](Entries current) {
             current.push_back({"d", "4"});
             return current;
         },
         Entries{{"a", "1"}, {"b", ""}, {"c", "3"}, {"d", "4"}},
         R"([{"value": "orphan"}, {"key": "a", "value": "1", "x": 1}, {"note": "n"}, {"key": "b", "value": 2},
             {"key": "c", "value": "3"}, {"key": "d", "value": "4"}])"},
        {"an added entry in the middle",
         [](Entries current) {
             current.insert(current.begin() + 1, {"m", "5"});
             return current;
         },
         Entries{{"a", "1"}, {"m", "5"}, {"b", ""}, {"c", "3"}},
         R"([{"value": "orphan"}, {"key": "a", "value": "1", "x": 1}, {"note": "n"}, {"key": "m", "value": "5"},
             {"key": "b", "value": 2}, {"key": "c", "value": "3"}])"},
        {"a second copy of an entry is a new element",
         [](Entries current) {
             current.push_back(current[0]);
             return current;
         },
         Entries{{"a", "1"}, {"b", ""}, {"c", "3"}, {"a", "1"}},
         R"([{"value": "orphan"}, {"key": "a", "value": "1", "x": 1}, {"note": "n"}, {"key": "b", "value": 2},
             {"key": "c", "value": "3"}, {"key": "a", "value": "1"}])"},
        {"a list of new entries replaces every entry and keeps the skipped elements",
         [](Entries) { return Entries{{"z", "1"}}; }, Entries{{"z", "1"}},
         R"([{"value": "orphan"}, {"note": "n"}, {"key": "z", "value": "1"}])"},
        {"entries read outside the update are new ones to it",
         [](Entries) { return *ImplementationConfig::entries("acme"); },
         Entries{{"a", "1"}, {"b", ""}, {"c", "3"}},
         R"([{"value": "orphan"}, {"note": "n"}, {"key": "a", "value": "1"}, {"key": "b", "value": ""},
             {"key": "c", "value": "3"}])"},
        {"a reordered list keeps the elements of its entries",
         [](Entries current) { return Entries{current[2], current[0]}; }, Entries{{"c", "3"}, {"a", "1"}},
         R"([{"value": "orphan"}, {"note": "n"}, {"key": "c", "value": "3"}, {"key": "a", "value": "1", "x": 1}])"},
    };
    for (const auto& c : cases) {
        writeConfig("acme", file);
        ImplementationConfig::update("acme", c.transform);
        EXPECT_EQ(ImplementationConfig::entries("acme"), c.result) << c.name;
        EXPECT_EQ(nlohmann::json::parse(test::readFile(ImplementationConfig::file("acme"))),
                  (nlohmann::json{{"confs", nlohmann::json::parse(c.confs)}}))
            << c.name;
    }
}

TEST(ImplementationConfig, AnUpdateThatChangesNothingKeepsTheBranchTheReadersSee) {
    // The first "branch" is the one that counts, and it has a member of the
    // ERP client's beside its key and value.
    writeConfig("acme", R"({"confs": [{"key": "branch", "value": "1", "x": 1}, {"key": "branch", "value": "2"}]})");
    const auto content = nlohmann::json::parse(test::readFile(ImplementationConfig::file("acme")));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ImplementationConfig::localDatabase(acme), (ImplementationConfig::LocalDatabase{1, "acme_1"}))
            << "round " << round;
        EXPECT_EQ(PcCredentialService::branch(acme), 1) << "round " << round;
        EXPECT_EQ(ImplementationConfig::value("acme", "branch"), "1") << "round " << round;
        EXPECT_EQ(ImplementationConfig::entries("acme"), (Entries{{"branch", "1"}, {"branch", "2"}}))
            << "round " << round;
        ImplementationConfig::update("acme", [](Entries current) { return current; });
    }
    EXPECT_EQ(nlohmann::json::parse(test::readFile(ImplementationConfig::file("acme"))), content);
}

TEST(ImplementationConfig, UpdateFailuresLeaveNoFile) {
    test::writeFile(Paths::root() / "acme", "a file where the folder should be");
    EXPECT_EQ(test::thrownError([] { ImplementationConfig::update("acme", [](Entries current) { return current; }); })
                  .rfind("FileError: ", 0),
              0u);
    EXPECT_EQ(test::readFile(Paths::root() / "acme"), "a file where the folder should be");

    EXPECT_EQ(test::thrownError([] { ImplementationConfig::update("../x", [](Entries current) { return current; }); }),
              "LauncherError: Nombre de implementación inválido.");

    writeConfig("beta", confs({{"a", "1"}}));
    const auto before = test::folderSnapshot(Paths::root() / "beta");
    EXPECT_NE(test::thrownError([] {
                  ImplementationConfig::update("beta", [](Entries) { return Entries{{"a", "bad\xFF"}}; });
              }),
              "<no error>");
    EXPECT_EQ(test::folderSnapshot(Paths::root() / "beta"), before) << "an invalid text changes nothing";
}

TEST(ImplementationConfig, UpdatesOfOneNameTakeTurns) {
    // Each thread adds its own entries one update at a time; an update that
    // read the file while another was between its read and its write would
    // lose that one's entry.
    constexpr int threads = 6;
    constexpr int updatesPerThread = 25;
    std::vector<std::unique_ptr<test::ThreadRun>> workers;
    for (int t = 0; t < threads; ++t) {
        workers.push_back(std::make_unique<test::ThreadRun>([t] {
            for (int i = 0; i < updatesPerThread; ++i) {
                // "Acme" and "acme" are one folder on macOS's usual volumes;
                // here they are two, and each must keep its own entries.
                ImplementationConfig::update(t % 2 ? "acme" : "Acme", [&](Entries current) {
                    current.push_back({text::fromInteger(t), text::fromInteger(i)});
                    return current;
                });
            }
        }));
    }
    for (auto& worker : workers) EXPECT_EQ(test::thrownError(worker->join()), "<no error>");
    EXPECT_EQ(ImplementationConfig::entries("acme")->size(), std::size_t(threads / 2 * updatesPerThread));
    EXPECT_EQ(ImplementationConfig::entries("Acme")->size(), std::size_t(threads / 2 * updatesPerThread));
}
