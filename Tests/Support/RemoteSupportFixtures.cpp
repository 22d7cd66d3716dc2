/*
 * Builds a fake RustDesk bundle on disk, steers it through files beside it and reads back what it
 * was called with. The constructor lays out files, modes and scenario and signs last; tests may
 * then change the scenario, sign again or swap the bundle. The scenario and call record lie
 * outside the bundle, so replacing it leaves them in place. The remaining helpers are independent
 * of it: a launchctl script, a ready state and a search of files for a secret.
 */
#include "Support/RemoteSupportFixtures.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include "Process/ProcessRunner.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast::test {
namespace fs = std::filesystem;

namespace {

// Turns a non-zero exit into an exception, so a failed signing stops the test's setup at once.
void runTool(const fs::path& program, const std::vector<std::string>& arguments) {
    ProcessOptions options;
    options.operation = program.filename().string();
    const auto result = ProcessRunner::runBlocking(program, arguments, options);
    if (result.exitCode != 0) throw std::runtime_error(program.string() + ": " + result.errorSummary());
}

}  // namespace

RustDeskInstall::RustDeskInstall(RemoteSupportPaths::Layout layout, std::string team)
    : layout_(std::move(layout)), team_(std::move(team)) {
    fs::create_directories(layout_.rustDeskExecutable.parent_path());
    fs::copy_file(helperProgram("RustDeskStandIn"), layout_.rustDeskExecutable, fs::copy_options::overwrite_existing);
    writeFile(layout_.rustDeskApp / "Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
              "<key>CFBundleShortVersionString</key><string>1.4.1</string></dict></plist>\n");
    // Modes are set explicitly because those of new folders and files depend on the umask of
    // whoever runs the test.
    for (const auto& path : {layout_.rustDeskApp, layout_.rustDeskApp / "Contents", layout_.rustDeskApp / "Contents/MacOS",
                             layout_.rustDeskExecutable}) {
        ::chmod(path.c_str(), 0755);
    }
    ::chmod((layout_.rustDeskApp / "Contents/Info.plist").c_str(), 0644);
    // The same digits as kRustDeskId, but in spaced groups and with a line end, so a reader of
    // this output has to strip both to get the ID.
    setScenario({{"--get-id", {{"stdout", "123 456 789\n"}}}});
    sign();
}

void RustDeskInstall::sign() const { runTool(standInProgram("codesign"), {"--sign", team_, layout_.rustDeskApp.string()}); }

fs::path RustDeskInstall::callsFile() const {
    return layout_.rustDeskApp.parent_path() / "RustDesk.scenario.json.calls";
}

void RustDeskInstall::setScenario(const json::Value& scenario) const {
    writeFile(layout_.rustDeskApp.parent_path() / "RustDesk.scenario.json", scenario.dump());
    // The counts kept for the previous scenario go with it, so a new scenario starts without them.
    // The call record stays, and calls() still returns the earlier calls.
    fs::remove(layout_.rustDeskApp.parent_path() / "RustDesk.scenario.json.counts");
}

std::vector<std::vector<std::string>> RustDeskInstall::calls() const {
    std::vector<std::vector<std::string>> result;
    for (const auto& line : lines(readFile(callsFile()))) {
        const auto call = json::parse(line);
        // A line that does not parse as a JSON object is passed over.
        if (call && call->is_object()) result.push_back((*call)["arguments"].get<std::vector<std::string>>());
    }
    return result;
}

void RustDeskInstall::replaceWithCopy() const {
    const fs::path copy = layout_.rustDeskApp.parent_path() / "RustDesk-copy.app";
    // A copy left from before would make the recursive copy fail on files that already exist.
    fs::remove_all(copy);
    fs::copy(layout_.rustDeskApp, copy, fs::copy_options::recursive);
    for (const auto& path : {copy, copy / "Contents", copy / "Contents/MacOS", copy / "Contents/MacOS/RustDesk"}) {
        ::chmod(path.c_str(), 0755);
    }
    fs::remove_all(layout_.rustDeskApp);
    // The copy is made while the old bundle still exists, which gives it other inodes. Both names
    // share a parent folder, so the rename moves the finished bundle into place in one step.
    fs::rename(copy, layout_.rustDeskApp);
}

fs::path makeLaunchctlRecorder(const fs::path& folder, const fs::path& calls) {
    const fs::path recorder = folder / "launchctl";
    // Arguments are appended with nothing between calls: "print system" adds the lines "print" and
    // "system". The path stands in single quotes in the script, so it must not contain one.
    writeFile(recorder, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + calls.string() + "'\n");
    ::chmod(recorder.c_str(), 0755);
    return recorder;
}

RemoteSupportState activeState() {
    return RemoteSupportState{
        .deviceId = "dev-7f3a",
        .deviceToken = "device-token-4b1d9e",
        .rustDeskId = std::string(kRustDeskId),
        .status = "ACTIVE",
        .accessEnabled = true,
        .lastSuccessfulContact = std::nullopt,
        .results = {},
    };
}

std::vector<fs::path> filesHolding(const fs::path& folder, std::string_view secret, const std::vector<fs::path>& except) {
    std::vector<fs::path> found;
    std::error_code error;
    // The checkout and the build folder hold the project's own files (test
    // sources name the secrets; binaries hold digit tables) and can lie below
    // a searched folder such as /tmp: they are never searched.
    const fs::path checkout = sourceDirectory().lexically_normal();
    const fs::path build = fs::path(ORVENKAST_BINARY_DIR).lexically_normal();
    // Compares by spelling, without resolving links. Against /src, the path /src/a gives "a" and
    // /src gives ".", both within; /var gives "../var", which is not.
    const auto within = [](const fs::path& path, const fs::path& folder) {
        const fs::path relative = path.lexically_normal().lexically_relative(folder);
        return !relative.empty() && *relative.begin() != "..";
    };
    if (within(folder, checkout) || within(folder, build)) return found;
    for (fs::recursive_directory_iterator walk(folder, fs::directory_options::none, error), end; !error && walk != end;
         walk.increment(error)) {
        const fs::path here = walk->path().lexically_normal();
        if (here == checkout || here == build) {
            // Without this the walk would still descend into the folder after the continue.
            walk.disable_recursion_pending();
            continue;
        }
        // is_regular_file follows a link to its target, so links need the second test to be left
        // out.
        if (!walk->is_regular_file(error) || walk->is_symlink(error)) continue;
        // Entries of except must be spelled as the walk spells them: for the folder /tmp/x that is
        // /tmp/x/log, not /tmp/x/./log.
        if (std::find(except.begin(), except.end(), walk->path()) != except.end()) continue;
        if (readFile(walk->path()).find(secret) != std::string::npos) found.push_back(walk->path());
    }
    return found;
}

}  // namespace orvenkast::test
