/*
 * Checks the JSON reader at two levels: json::parse, which yields a value or nothing, and
 * json::parseAnswer, which throws one fixed error text. The two helpers build documents of an
 * exact depth, so the limit can be tried on both sides, with arrays, objects and a mix. The second
 * test reuses them to show that a document that is too deep gives the same message as broken
 * syntax or the wrong top-level kind.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "Foundation/JSON.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;

namespace {

// nested(2) is "[[1]]": the innermost 1 is a value and adds no level. The depth must not be
// negative, as the cast would turn it into an enormous count.
std::string nested(int depth) {
    return std::string(static_cast<std::size_t>(depth), '[') + "1" + std::string(static_cast<std::size_t>(depth), ']');
}

// nestedObjects(2) is {"a":{"a":1}}, so each level costs six characters where an array costs two.
std::string nestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    text += "1";
    text += std::string(static_cast<std::size_t>(depth), '}');
    return text;
}

}  // namespace

TEST(JSONReader, RefusesNestingDeeperThanSixtyFour) {
    struct Case {
        const char* name;
        std::string text;
        bool reads;
    };
    // Depth is the longest chain of open brackets, whatever their kind. The mixed row is 1 object
    // + 64 arrays = 65 and is refused; the siblings row holds 127 arrays but is only 1 + 63 = 64
    // deep, so it reads. A reader that counted brackets without subtracting the closed ones would
    // fail there.
    const Case cases[] = {
        {"64 arrays", nested(64), true},
        {"65 arrays", nested(65), false},
        {"64 objects", nestedObjects(64), true},
        {"65 objects", nestedObjects(65), false},
        {"arrays and objects mixed, 65 in all", "{\"a\":" + nested(64) + "}", false},
        {"siblings do not add up", "[" + nested(63) + "," + nested(63) + "]", true},
        // 200 KB of brackets: would exhaust the stack when written or compared.
        {"100,000 arrays", nested(100'000), false},
        {"100,000 objects", nestedObjects(100'000), false},
        {"100,000 opened and never closed", std::string(100'000, '['), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::parse(c.text).has_value(), c.reads) << c.name;
    }
    // The rows above spell out 64 and 65, so a changed limit must be matched by changes to the
    // table.
    EXPECT_EQ(json::maximumDepth, 64);
}

TEST(JSONReader, ParseAnswerHasOneTextForEveryKindOfBadAnswer) {
    const std::string source = "https://portal.example.com/api/remote-support/enroll";
    const std::string refused = "LauncherError: La respuesta de " + source + " no es JSON válido.";
    struct Case {
        const char* name;
        std::string text;
        json::TopLevel required;
        bool reads;
    };
    // Each refused row should have a single reason to fail. The row that is too deep asks for an
    // array and is one, which leaves its depth as the only cause; the last four are valid JSON
    // whose top level is not the kind required.
    const Case cases[] = {
        {"an object", R"({"deviceId":"d1"})", json::TopLevel::object, true},
        {"an array where either will do", "[1,2]", json::TopLevel::objectOrArray, true},
        {"a number where anything will do", "42", json::TopLevel::any, true},
        {"empty", "", json::TopLevel::any, false},
        {"an HTML page", "<html>502</html>", json::TopLevel::objectOrArray, false},
        {"two documents", "{} {}", json::TopLevel::object, false},
        {"invalid UTF-8 in a text", "{\"a\":\"\xFF\"}", json::TopLevel::object, false},
        {"too deep", nested(65), json::TopLevel::array, false},
        {"an array where an object is required", "[]", json::TopLevel::object, false},
        {"an object where an array is required", "{}", json::TopLevel::array, false},
        {"a text where an object or array is required", "\"ok\"", json::TopLevel::objectOrArray, false},
        {"null", "null", json::TopLevel::objectOrArray, false},
    };
    for (const auto& c : cases) {
        // thrownError turns the outcome into text, "<no error>" when nothing is thrown, so one
        // comparison covers both the good and the bad rows.
        const std::string error = test::thrownError([&] { (void)json::parseAnswer(c.text, source, c.required); });
        EXPECT_EQ(error, c.reads ? "<no error>" : refused) << c.name;
    }
    EXPECT_EQ(json::parseAnswer(R"({"a":[1]})", source, json::TopLevel::object)["a"][0], 1);
    // With an empty source the message drops the "de ..." part instead of leaving a gap in the
    // sentence.
    EXPECT_EQ(test::thrownError([] { (void)json::parseAnswer("nope", ""); }),
              "LauncherError: La respuesta no es JSON válido.");
}
