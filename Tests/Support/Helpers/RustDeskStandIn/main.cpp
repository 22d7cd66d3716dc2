// A stand-in for RustDesk's executable in tests. Tests copy this program to
// "<root>/Applications/RustDesk.app/Contents/MacOS/RustDesk" and describe
// what it should answer in a scenario file beside the bundle
// ("<root>/Applications/RustDesk.scenario.json"), outside the bundle so that
// a signed fake bundle stays signed when the scenario changes:
//
//   { "--get-id": {"stdout": "123 456 789\n", "exitCode": 0},
//     "--password": {"stderr": "fallo", "exitCode": 1, "delayMilliseconds": 500},
//     "*": {"exitCode": 0} }
//
// The first argument picks the entry ("*" when none matches; no entry at all
// exits 0 silently). Members: "stdout", "stderr" (texts), "exitCode"
// (integer), "delayMilliseconds" (waits before answering). Every call is
// appended as one JSON line {"arguments": [...], "input": "..."} to
// "<scenario>.calls", so tests can see what was run (including secrets: this
// program exists only in tests).

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/Bundle.hpp"
#include "Foundation/JSON.hpp"
#include "Foundation/ProcessSetup.hpp"

namespace {

std::filesystem::path scenarioPath() {
    const auto executable = orvenkast::bundle::runningExecutablePath();
    if (const auto app = orvenkast::bundle::bundleContaining(executable)) {
        return app->parent_path() / (app->stem().string() + ".scenario.json");
    }
    return executable.string() + ".scenario.json";
}

std::string readAll(std::istream& in) {
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto scenarioFile = scenarioPath();

    std::string input;
    if (!::isatty(STDIN_FILENO)) input = readAll(std::cin);

    {
        std::ofstream calls(scenarioFile.string() + ".calls", std::ios::app);
        calls << orvenkast::json::compact(
                     orvenkast::json::Value{{"arguments", arguments}, {"input", input}}, orvenkast::json::InvalidUTF8::replace)
              << "\n";
    }

    std::ifstream in(scenarioFile);
    const auto scenario = in ? orvenkast::json::parse(readAll(in)) : std::nullopt;
    if (!scenario || !scenario->is_object()) return 0;
    const std::string key = arguments.empty() ? "" : arguments.front();
    auto entry = scenario->find(key);
    if (entry == scenario->end()) entry = scenario->find("*");
    if (entry == scenario->end() || !entry->is_object()) return 0;

    const auto delay = entry->value("delayMilliseconds", 0);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const std::string out = entry->value("stdout", std::string());
    const std::string err = entry->value("stderr", std::string());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    return entry->value("exitCode", 0);
}
