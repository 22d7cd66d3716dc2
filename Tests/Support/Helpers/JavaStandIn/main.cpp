// The "bin/java" of the Java 8 package that the tests' download server
// serves ("java-8_macos-x64.tar.gz"), and the ERP client it runs: the real
// package is an Intel macOS build that cannot run here, and the real client
// is a Java program outside this repository.
//
// "java -version" answers on standard error as a Java 8 runtime does and
// exits 0.
//
// As the ERP client it takes exactly the launcher's command line
//   -Xdock:name=Orvenkast ERP [-javaagent:<jar>] [-Xdock:icon=<icns>] -jar <jar> <name>
// and refuses anything else with exit 1 and one line on standard error.
// Then:
//  1. it appends one JSON line to "<jar>.calls": "arguments", "workingFolder",
//     "pid", "JAVA_HOME" and "PATH" (null when unset), "environment" (every
//     ORVENKAST_* variable), "stdinIsNullDevice" and "descriptors" (its open
//     descriptors above 2, as found before it opened anything);
//  2. it acts out a behaviour read from the jar, whose content is a JSON
//     scenario: {"setup": B, "launch": [B, ...]}. The branch-setup run
//     (ORVENKAST_LAUNCHER_BRANCH_SETUP=1) takes "setup"; a normal run takes
//     the n-th element of "launch", n counted in "<jar>.count" (the last
//     element repeats). A missing behaviour is {} (exit 0 at once).
//
// A behaviour B is an object whose members act in this order:
//   "ignoreTerm": true       SIGTERM is ignored from here on
//   "stdout": [lines]        written to standard output, each with "\n"
//   "stderr": [lines]        written to standard error
//   "branch": "<text>"       (setup runs) stored as the "branch" entry of
//                            <working folder>/../<name>/config.json, in its
//                            {"confs":[{"key":…,"value":…}]} form, other
//                            entries and members kept, written atomically
//   "stayMs": n              sleeps n milliseconds
//   "stdoutAfterStay": [..]  written to standard output after the sleep
//   "signal": n              ends by signal n (its default action)
//   "exit": n                the exit code (default 0)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "Foundation/FileIO.hpp"
#include <nlohmann/json.hpp>

#include "Foundation/JSON.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using orvenkast::json::Value;

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

int refuse(std::string_view why) {
    writeAll(2, "java (stand-in): " + std::string(why) + "\n");
    return 1;
}

// The descriptors open at start, before this program opened any of its own.
std::vector<int> descriptorsAboveStandardStreams() {
    std::vector<int> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) return found;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd > 2 && fd != own) found.push_back(fd);
    }
    ::closedir(dir);
    return found;
}

bool standardInputIsNullDevice() {
    struct stat input {}, null {};
    if (::fstat(0, &input) != 0 || ::stat("/dev/null", &null) != 0) return false;
    return S_ISCHR(input.st_mode) && input.st_rdev == null.st_rdev;
}

Value variableOrNull(const char* name) {
    const char* value = std::getenv(name);
    return value ? Value(value) : Value(nullptr);
}

void appendLine(const fs::path& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    writeAll(fd, line + "\n");
    ::close(fd);
}

void recordCall(const fs::path& jar, const std::vector<std::string>& arguments, const std::vector<int>& descriptors) {
    Value call = Value::object();
    call["arguments"] = arguments;
    std::error_code error;
    call["workingFolder"] = fs::current_path(error).string();
    call["pid"] = static_cast<long>(::getpid());
    call["JAVA_HOME"] = variableOrNull("JAVA_HOME");
    call["PATH"] = variableOrNull("PATH");
    Value environment = Value::object();
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos || !text.starts_with("ORVENKAST_")) continue;
        environment[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    call["environment"] = environment;
    call["stdinIsNullDevice"] = standardInputIsNullDevice();
    call["descriptors"] = descriptors;
    appendLine(jar.string() + ".calls", orvenkast::json::compact(call, orvenkast::json::InvalidUTF8::replace));
}

// The n-th normal run: reads and advances "<jar>.count".
std::size_t nextLaunchNumber(const fs::path& jar) {
    const fs::path counter = jar.string() + ".count";
    const std::size_t number = static_cast<std::size_t>(
        std::strtoul(orvenkast::readWholeFile(counter, 64).value_or("0").c_str(), nullptr, 10));
    const std::string next = std::to_string(number + 1);
    const fs::path temporary = counter.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        writeAll(fd, next);
        ::close(fd);
        std::rename(temporary.c_str(), counter.c_str());
    }
    return number;
}

// Stores "branch" the way the ERP client does: the other entries and
// members as they were, the file replaced by a rename.
bool storeBranch(const std::string& name, const std::string& branch) {
    std::error_code error;
    const fs::path folder = fs::current_path(error).parent_path() / name;
    fs::create_directories(folder, error);
    const fs::path file = folder / "config.json";
    Value document = orvenkast::json::parse(orvenkast::readWholeFile(file, 1 << 20).value_or("")).value_or(Value::object());
    if (!document.is_object()) document = Value::object();
    if (!document.contains("confs") || !document["confs"].is_array()) document["confs"] = Value::array();
    bool replaced = false;
    for (auto& entry : document["confs"]) {
        if (entry.is_object() && entry.value("key", Value()) == "branch" && !replaced) {
            entry["value"] = branch;
            replaced = true;
        }
    }
    if (!replaced) document["confs"].push_back(Value{{"key", "branch"}, {"value", branch}});
    const fs::path temporary = folder / (".config.json." + std::to_string(::getpid()) + ".tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    writeAll(fd, orvenkast::json::pretty(document));
    ::fsync(fd);
    ::close(fd);
    return std::rename(temporary.c_str(), file.c_str()) == 0;
}

void writeLines(int fd, const Value& behaviour, const char* member) {
    if (!behaviour.contains(member) || !behaviour[member].is_array()) return;
    for (const auto& line : behaviour[member]) {
        if (line.is_string()) writeAll(fd, line.get<std::string>() + "\n");
    }
}

int actOut(const Value& behaviour, bool setup, const std::string& name) {
    if (!behaviour.is_object()) return 0;
    if (behaviour.value("ignoreTerm", false)) ::signal(SIGTERM, SIG_IGN);
    writeLines(1, behaviour, "stdout");
    writeLines(2, behaviour, "stderr");
    if (setup && behaviour.contains("branch") && behaviour["branch"].is_string()) {
        if (!storeBranch(name, behaviour["branch"].get<std::string>())) return refuse("cannot store the branch");
    }
    if (behaviour.contains("stayMs") && behaviour["stayMs"].is_number_integer()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(behaviour["stayMs"].get<long>()));
    }
    writeLines(1, behaviour, "stdoutAfterStay");
    if (behaviour.contains("signal") && behaviour["signal"].is_number_integer()) {
        const int number = behaviour["signal"].get<int>();
        ::signal(number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, number);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(::getpid(), number);
        return 3;  // a signal whose default action does not end the process
    }
    return behaviour.value("exit", 0);
}

// The launcher's command line, or no value.
struct ClientCommandLine {
    std::string jar;
    std::string name;
};

std::optional<ClientCommandLine> readCommandLine(const std::vector<std::string>& arguments) {
    std::size_t index = 0;
    const auto next = [&]() -> const std::string* { return index < arguments.size() ? &arguments[index] : nullptr; };
    if (!next() || *next() != "-Xdock:name=Orvenkast ERP") return std::nullopt;
    ++index;
    if (next() && next()->starts_with("-javaagent:") && next()->size() > 11) ++index;
    if (next() && next()->starts_with("-Xdock:icon=") && next()->size() > 12) ++index;
    if (!next() || *next() != "-jar") return std::nullopt;
    ++index;
    if (arguments.size() != index + 2) return std::nullopt;
    return ClientCommandLine{arguments[index], arguments[index + 1]};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<int> descriptors = descriptorsAboveStandardStreams();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && arguments[0] == "-version") {
        writeAll(2,
                 "java version \"1.8.0_202\"\n"
                 "Java(TM) SE Runtime Environment (build 1.8.0_202-b08)\n"
                 "Java HotSpot(TM) 64-Bit Server VM (build 25.202-b08, mixed mode)\n");
        return 0;
    }
    const auto commandLine = readCommandLine(arguments);
    if (!commandLine) return refuse("unexpected command line");

    recordCall(commandLine->jar, arguments, descriptors);
    const auto scenario = orvenkast::json::parse(orvenkast::readWholeFile(commandLine->jar, 1 << 20).value_or(""));
    if (!scenario || !scenario->is_object()) return refuse("the jar holds no scenario");

    const char* setupVariable = std::getenv("ORVENKAST_LAUNCHER_BRANCH_SETUP");
    const bool setup = setupVariable && std::string_view(setupVariable) == "1";
    Value behaviour = Value::object();
    if (setup) {
        behaviour = scenario->value("setup", Value::object());
    } else {
        const std::size_t number = nextLaunchNumber(commandLine->jar);
        const Value launches = scenario->value("launch", Value::array());
        if (launches.is_array() && !launches.empty()) behaviour = launches[std::min(number, launches.size() - 1)];
    }
    return actOut(behaviour, setup, commandLine->name);
}
