#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Foundation/JSON.hpp"
#include "Process/ProcessRunner.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
namespace fs = std::filesystem;

TEST(RustDeskStandIn, AListOfAnswersIsTakenOnePerCallAndTheLastOneRepeats) {
    test::TemporaryDirectory root;
    // The scenario is looked up from the place of the executable, so the copy needs the full
    // bundle path, with RustDesk.scenario.json next to RustDesk.app.
    const fs::path executable = root / "Applications/RustDesk.app/Contents/MacOS/RustDesk";
    fs::create_directories(executable.parent_path());
    fs::copy_file(test::helperProgram("RustDeskStandIn"), executable);
    const fs::path scenario = root / "Applications/RustDesk.scenario.json";
    test::writeFile(scenario, json::Value{
                                  {"--password", json::Value::array({{{"exitCode", 1}, {"stderr", "primero"}},
                                                                     {{"exitCode", 1}, {"stderr", "segundo"}},
                                                                     {{"exitCode", 0}, {"stdout", "listo"}}})},
                                  {"--get-id", {{"stdout", "123456789\n"}}},
                                  {"*", json::Value::array({{{"exitCode", 4}}, {{"exitCode", 5}}})},
                              }
                                  .dump());
    // Folds one call into a single text, exit code first: exit 1 with "primero" on standard error
    // reads "1:primero", and a silent exit 4 reads "4:".
    const auto call = [&](const std::vector<std::string>& arguments) {
        ProcessOptions options;
        options.operation = "RustDesk";
        const auto result = ProcessRunner::runBlocking(executable, arguments, options);
        return std::to_string(result.exitCode) + ":" + result.standardOutput + result.standardError;
    };

    // Each entry counts its own calls; a single answer is the same every time.
    EXPECT_EQ(call({"--password", "a"}), "1:primero");
    EXPECT_EQ(call({"--get-id"}), "0:123456789\n");
    // "--other" has no entry and falls to "*". Its count is shared by the arguments that land
    // there, so "--another" below gets the second answer, 5, and not 4 again.
    EXPECT_EQ(call({"--other"}), "4:");
    EXPECT_EQ(call({"--password", "b"}), "1:segundo");
    EXPECT_EQ(call({"--password", "c"}), "0:listo");
    // The fourth call runs past the three answers listed, so the last one comes again.
    EXPECT_EQ(call({"--password", "d"}), "0:listo");
    EXPECT_EQ(call({"--another"}), "5:");
    EXPECT_EQ(call({"--get-id"}), "0:123456789\n");

    // Removing the counts starts every list again; every call is recorded.
    fs::remove(scenario.string() + ".counts");
    EXPECT_EQ(call({"--password", "e"}), "1:primero");
    // Eight calls before the counts were removed and one after make 9 lines; the record of calls
    // is a file of its own and outlives the counts.
    EXPECT_EQ(test::lines(test::readFile(scenario.string() + ".calls")).size(), 9u);
}

TEST(RustDeskStandIn, OpenedWithoutArgumentsItCreatesTheFilesItsScenarioLists) {
    test::TemporaryDirectory root;
    const fs::path executable = root / "Applications/RustDesk.app/Contents/MacOS/RustDesk";
    fs::create_directories(executable.parent_path());
    fs::copy_file(test::helperProgram("RustDeskStandIn"), executable);
    const fs::path service = root / "Library/LaunchDaemons/com.carriez.RustDesk_service.plist";
    test::writeFile(root / "Applications/RustDesk.scenario.json",
                    json::Value{{"", {{"creates", {service.string()}}}}, {"*", {{"exitCode", 0}}}}.dump());
    ProcessOptions options;
    options.operation = "RustDesk";

    // A call with arguments is not the workspace's open.
    EXPECT_EQ(ProcessRunner::runBlocking(executable, {"--get-id"}, options).exitCode, 0);
    EXPECT_FALSE(fs::exists(service));
    EXPECT_EQ(ProcessRunner::runBlocking(executable, {}, options).exitCode, 0);
    EXPECT_TRUE(fs::is_regular_file(service));
}
