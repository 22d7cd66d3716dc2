#include "Privileged/PrivilegedShell.hpp"

#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"

namespace orvenkast {

namespace {

std::string escapeForAppleScript(std::string_view value) {
    // Backslashes first, so the ones added for the quotes stay single.
    std::string out;
    out.reserve(value.size() + 8);
    for (const char c : value) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string PrivilegedShell::shellQuote(std::string_view value) {
    std::string out = "'";
    for (const char c : value) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

std::string PrivilegedShell::shellWord(const std::filesystem::path& path) {
    const std::string text = path.string();
    const bool plain = !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789/._+-") == std::string::npos;
    return plain ? text : shellQuote(text);
}

std::string PrivilegedShell::appleScript(std::string_view script, std::string_view prompt, Privileges privileges) {
    const std::string body = "set -euo pipefail\n" + std::string(script);
    const std::string command = "/bin/bash -c " + shellQuote(body) + " 2>&1";
    std::string statement = "do shell script \"" + escapeForAppleScript(command) + "\"";
    if (privileges == Privileges::administrator) {
        statement += " with prompt \"" + escapeForAppleScript(prompt) + "\" with administrator privileges";
    }
    return statement;
}

bool PrivilegedShell::isCancellation(const ProcessResult& result) {
    return text::endsWith(text::trim(result.standardError), "(-128)");
}

ProcessResult PrivilegedShell::run(std::string_view script, std::string_view prompt, std::chrono::milliseconds timeout,
                                   const ToolTable& tools) {
    ProcessOptions options;
    options.timeout = timeout;
    options.operation = "Comando con privilegios";
    options.captureOutput = true;
    options.input = appleScript(script, prompt, Privileges::administrator);
    auto result = ProcessRunner::runBlocking(tools.osascript, {}, options);
    if (result.exitCode == 0) return result;
    if (isCancellation(result)) throw Cancelled();
    throw LauncherError(result.errorSummary());
}

}  // namespace orvenkast
