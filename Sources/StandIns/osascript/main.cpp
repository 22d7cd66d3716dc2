// Linux stand-in of osascript for the administrator scripts. It reads one
// statement on standard input and accepts exactly the form that
// PrivilegedShell writes:
//
//   do shell script "<command>" with prompt "<prompt>" with administrator privileges
//
// It undoes the string escaping, runs the command with /bin/sh -c as root,
// with the fixed PATH that `do shell script` gives every command
// ("/usr/bin:/bin:/usr/sbin:/sbin", whatever the caller's is), and answers
// as osascript does: the command's output (line feeds turned
// into carriage returns, one trailing line feed removed) on standard output
// with exit 0, or "execution error: <output> (<status>)" on standard error
// with exit 1.
//
// Elevation: run directly when we already are root; otherwise through
// pkexec when it is installed (a dismissed prompt is osascript's
// "User canceled. (-128)"); otherwise fail as osascript does when no
// administrator rights can be had.
//
// ORVENKAST_ADMIN_STANDIN=cancel acts out a dismissed prompt (for tests); it
// can only stop a command, never run one.
//
// Known difference: when the stand-in is terminated, a command already
// running is not terminated with it.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "Foundation/Errors.hpp"
#include "Foundation/ProcessSetup.hpp"
#include "Foundation/Text.hpp"
#include "Process/ProcessRunner.hpp"

using namespace orvenkast;

namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";
/// The PATH of every `do shell script` command.
constexpr const char* kScriptPath = "/usr/bin:/bin:/usr/sbin:/sbin";
/// pkexec's exit status when the user dismissed its dialog.
constexpr int kPkexecDismissed = 126;

struct Statement {
    std::string command;
    std::string prompt;
};

/// Reads one AppleScript string literal at `position` (which holds the
/// opening quote) and moves past its closing quote.
std::optional<std::string> readLiteral(std::string_view text, std::size_t& position) {
    if (position >= text.size() || text[position] != '"') return std::nullopt;
    std::string value;
    for (std::size_t i = position + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            position = i + 1;
            return value;
        }
        if (c != '\\') {
            value += c;
            continue;
        }
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\': value += '\\'; break;
            case '"': value += '"'; break;
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            default: return std::nullopt;
        }
    }
    return std::nullopt;
}

bool expect(std::string_view text, std::size_t& position, std::string_view word) {
    if (text.substr(position, word.size()) != word) return false;
    position += word.size();
    return true;
}

std::optional<Statement> parse(std::string_view text) {
    std::size_t position = 0;
    Statement statement;
    if (!expect(text, position, "do shell script ")) return std::nullopt;
    auto command = readLiteral(text, position);
    if (!command || !expect(text, position, " with prompt ")) return std::nullopt;
    auto prompt = readLiteral(text, position);
    if (!prompt || !expect(text, position, " with administrator privileges")) return std::nullopt;
    if (!text::trim(text.substr(position)).empty()) return std::nullopt;
    return Statement{std::move(*command), std::move(*prompt)};
}

/// Output as `do shell script` hands it back.
std::string asScriptResult(std::string output) {
    if (text::endsWith(output, "\n")) output.pop_back();
    for (char& c : output) {
        if (c == '\n') c = '\r';
    }
    return output;
}

int fail(std::string_view kind, std::string_view message, long status) {
    std::cerr << kind << ": " << message << " (" << text::fromInteger(status) << ")\n";
    return 1;
}

}  // namespace

int main(int argc, char**) {
    initializeProcess();
    if (argc > 1) return fail("execution error", "Este sustituto de osascript solo lee la sentencia de la entrada.", -50);
    const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    const auto statement = parse(input);
    if (!statement) return fail("syntax error", "Sentencia no admitida por este sustituto de osascript.", -2741);

    const auto acted = environmentValue("ORVENKAST_ADMIN_STANDIN");
    if (acted && *acted == "cancel") return fail("execution error", "User canceled.", -128);

    const bool root = ::geteuid() == 0;
    if (!root && ::access(kPkexec, X_OK) != 0) {
        return fail("execution error", "No se pueden obtener privilegios de administrador en este equipo.", -60005);
    }
    std::filesystem::path program = root ? "/bin/sh" : kPkexec;
    std::vector<std::string> arguments{"-c", statement->command};
    if (!root) arguments.insert(arguments.begin(), "/bin/sh");

    ProcessOptions options;
    options.operation = "do shell script";
    options.timeout = std::chrono::hours(24);
    options.captureOutput = true;
    options.environment = Environment{{"PATH", kScriptPath}};
    options.writeLogLines = false;  // never into the launcher's logs
    ProcessResult result;
    try {
        result = ProcessRunner::runBlocking(program, arguments, options);
    } catch (const std::exception& error) {
        return fail("execution error", errorDescription(error), -10810);
    }
    if (!root && result.exitCode == kPkexecDismissed) return fail("execution error", "User canceled.", -128);
    if (result.exitCode != 0) {
        const std::string& output = text::trim(result.standardError).empty() ? result.standardOutput
                                                                              : result.standardError;
        return fail("execution error", asScriptResult(output), result.exitCode);
    }
    std::cout << asScriptResult(result.standardOutput) << "\n";
    return 0;
}
