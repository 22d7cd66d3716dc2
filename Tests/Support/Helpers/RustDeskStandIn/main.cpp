// A stand-in for RustDesk's executable in tests. Tests copy this program to
// "<root>/Applications/RustDesk.app/Contents/MacOS/RustDesk" and describe
// what it should answer in a scenario file beside the bundle
// ("<root>/Applications/RustDesk.scenario.json"), outside the bundle so that
// a signed fake bundle stays signed when the scenario changes:
//
//   { "--get-id": {"stdout": "123 456 789\n", "exitCode": 0},
//     "--password": [{"stderr": "fallo", "exitCode": 1}, {"exitCode": 0}],
//     "--config": {"delayMilliseconds": 500},
//     "*": {"exitCode": 0} }
//
// The first argument picks the entry ("" for a call without arguments, as
// the workspace opens RustDesk; "*" when none matches; no entry at all exits
// 0 silently). An entry is one answer, or a list of answers taken one
// per call in order, the last one repeating (exit 1, 1, 0 for retries); the
// calls per entry are counted in "<scenario>.counts", so removing that file
// starts every list again. Members of an answer: "stdout", "stderr" (texts),
// "exitCode" (integer), "delayMilliseconds" (waits before answering),
// "creates" (absolute paths of files made, empty, with their folders, after
// the wait: RustDesk opened by the user who accepts its service installation
// writes the service's property list, {"": {"creates": ["/Library/
// LaunchDaemons/com.carriez.RustDesk_service.plist"]}}). Every
// call is appended as one JSON line {"arguments": [...], "input": "..."} to
// "<scenario>.calls", so tests can see what was run (including secrets: this
// program exists only in tests, and the checks that no secret reaches a log
// leave this record out).

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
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

namespace json = orvenkast::json;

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

std::string readDescriptor(int fd) {
    std::string content;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<std::size_t>(n));
    return content;
}

// How many calls took `key` before this one; counts this call. The counts
// file is locked, so calls that overlap still count one by one.
int takeTurn(const std::filesystem::path& countsFile, const std::string& key) {
    const int fd = ::open(countsFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    ::flock(fd, LOCK_EX);
    auto counts = json::parse(readDescriptor(fd)).value_or(json::Value::object());
    if (!counts.is_object()) counts = json::Value::object();
    const int turn = counts.value(key, 0);
    counts[key] = turn + 1;
    const std::string text = json::compact(counts);
    if (::ftruncate(fd, 0) == 0) {
        (void)::pwrite(fd, text.data(), text.size(), 0);
    }
    ::close(fd);
    return turn;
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
        calls << json::compact(json::Value{{"arguments", arguments}, {"input", input}}, json::InvalidUTF8::replace)
              << "\n";
    }

    std::ifstream in(scenarioFile);
    const auto scenario = in ? json::parse(readAll(in)) : std::nullopt;
    if (!scenario || !scenario->is_object()) return 0;
    std::string key = arguments.empty() ? "" : arguments.front();
    auto entry = scenario->find(key);
    if (entry == scenario->end()) {
        key = "*";
        entry = scenario->find(key);
    }
    if (entry == scenario->end()) return 0;

    const json::Value* answer = &*entry;
    if (entry->is_array()) {
        if (entry->empty()) return 0;
        const auto turn = static_cast<std::size_t>(takeTurn(scenarioFile.string() + ".counts", key));
        answer = &(*entry)[std::min(turn, entry->size() - 1)];
    }
    if (!answer->is_object()) return 0;

    const auto delay = answer->value("delayMilliseconds", 0);
    if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    if (const auto creates = answer->find("creates"); creates != answer->end() && creates->is_array()) {
        for (const auto& item : *creates) {
            if (!item.is_string()) continue;
            const std::filesystem::path file = item.get<std::string>();
            std::error_code error;
            std::filesystem::create_directories(file.parent_path(), error);
            std::ofstream(file, std::ios::app).flush();
        }
    }
    const std::string out = answer->value("stdout", std::string());
    const std::string err = answer->value("stderr", std::string());
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    return answer->value("exitCode", 0);
}
