/*
 * Checks how a shell script is quoted, wrapped in AppleScript and run through osascript, and how
 * its failures are told apart. The text passes through several layers, bash -c inside an
 * AppleScript string, and each needs its own escaping. Tests of pure text, of a dismissed prompt
 * and of a missing tool run for any user; those that execute a script first require root. Errors
 * are compared as one string, the type name followed by the message.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Foundation/Errors.hpp"
#include "Foundation/Text.hpp"
#include "Privileged/PrivilegedShell.hpp"
#include "Support/TestSupport.hpp"

using namespace orvenkast;
using namespace std::chrono_literals;

namespace {

// The tool table's osascript is our stand-in, which runs a script directly
// only as root; for another user it would need pkexec, which no test may wait on.
constexpr const char* kRunsScriptsAsRoot = "the osascript stand-in runs administrator scripts directly only as root";

}  // namespace

TEST(PrivilegedShell, ShellQuote) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Nothing can be escaped between single quotes, so each quote closes the string, adds \' and
    // opens it again: it's becomes 'it'\''s'. An empty input must still give '' or the argument
    // would vanish from the command.
    const std::vector<Case> cases = {
        {"", "''"},
        {"/Applications/RustDesk.app", "'/Applications/RustDesk.app'"},
        {"it's", "'it'\\''s'"},
        {"''", "''\\'''\\'''"},
        {"$(rm -rf /) `x` \"y\" \\z", "'$(rm -rf /) `x` \"y\" \\z'"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrivilegedShell::shellQuote(c.input), c.expected) << c.input;
}

TEST(PrivilegedShell, ToolPathsStayPlainOnlyWhereNoShellReadsAnything) {
    struct Case {
        const char* name;
        std::string path;
        std::string word;
    };
    // Letters, digits, slash, dot, dash, plus and underscore stay bare. One other character, even
    // a non-ASCII letter such as ñ, puts the whole path in quotes, and so does an empty path.
    const std::vector<Case> cases = {
        {"a system tool", "/usr/bin/ditto", "/usr/bin/ditto"},
        {"dots, dashes, plus and underscore", "/opt/x_1/tool-2.0+b", "/opt/x_1/tool-2.0+b"},
        {"a blank", "/x/Orvenkast ERP.app/Contents/MacOS/StandIns/ditto",
         "'/x/Orvenkast ERP.app/Contents/MacOS/StandIns/ditto'"},
        {"a single quote", "/Users/o'neil/launchctl", "'/Users/o'\\''neil/launchctl'"},
        {"a dollar sign", "/tmp/$HOME/tool", "'/tmp/$HOME/tool'"},
        {"a glob character", "/tmp/*/tool", "'/tmp/*/tool'"},
        {"non-ASCII", "/tmp/año/tool", "'/tmp/año/tool'"},
        {"empty", "", "''"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrivilegedShell::shellWord(c.path), c.word) << c.name;
}

TEST(PrivilegedShell, AppleScriptText) {
    // The quote before the a shows the layers: bash -c turns ' into '\'' and AppleScript then
    // doubles the backslash, giving '\\''. Double quotes and backslashes get one backslash each
    // from AppleScript, and line feeds stay as they are. 2>&1 puts error messages into the
    // script's output.
    EXPECT_EQ(PrivilegedShell::appleScript("echo 'a' \"b\" \\c", "Instalar \"RustDesk\"",
                                           PrivilegedShell::Privileges::administrator),
              "do shell script \"/bin/bash -c 'set -euo pipefail\n"
              "echo '\\\\''a'\\\\'' \\\"b\\\" \\\\c' 2>&1\""
              " with prompt \"Instalar \\\"RustDesk\\\"\" with administrator privileges");
    // Without administrator rights nobody is asked for a password, so the prompt text "x" is
    // dropped.
    EXPECT_EQ(PrivilegedShell::appleScript("true", "x", PrivilegedShell::Privileges::user),
              "do shell script \"/bin/bash -c 'set -euo pipefail\ntrue' 2>&1\"");
}

TEST(PrivilegedShellAsRoot, ScriptReachesBashByteForByte) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT(kRunsScriptsAsRoot);
    test::TemporaryDirectory dir;
    // Holds characters that bash or AppleScript would interpret if one layer were quoted wrongly:
    // both quotes, backslashes, a variable, a command substitution, ñ and a tab.
    const std::string awkward = "a'b\"c\\d \\\\ \\\" $HOME `id` ñ\ttab";
    const auto first = dir / "primero.txt";
    const auto second = dir / "segundo.txt";
    // printf '%s' adds no line feed, so the first file can be compared exactly. The quoted 'FIN'
    // stops bash from expanding the here-document, which also needs its line feeds to arrive
    // intact.
    const std::string script = "printf '%s' " + PrivilegedShell::shellQuote(awkward) + " > " +
                               PrivilegedShell::shellQuote(first.string()) + "\n" +
                               "cat > " + PrivilegedShell::shellQuote(second.string()) + " <<'FIN'\n"
                               "línea uno\n  \"dos\" 'tres' \\cuatro\nFIN\n"
                               "echo hecho\necho en-dos-líneas";
    const auto result = PrivilegedShell::run(script, "Prueba \"con comillas\"", 30s, test::standInTools());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(test::readFile(first), awkward);
    EXPECT_EQ(test::readFile(second), "línea uno\n  \"dos\" 'tres' \\cuatro\n");
    // Like osascript: the script's output with carriage returns, then a line feed.
    EXPECT_EQ(result.standardOutput, "hecho\ren-dos-líneas\n");
}

TEST(PrivilegedShellAsRoot, FailingScriptIsAnErrorWithItsOutputAndStopsAtTheFirstFailure) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT(kRunsScriptsAsRoot);
    test::TemporaryDirectory dir;
    const auto after = dir / "after";
    // The -e in the wrapper's set line ends the script at the failing ls, so touch never runs and
    // the marker file must be missing. The message from ls is in the error because the wrapper
    // merges both output streams.
    const std::string failed = test::thrownError([&] {
        PrivilegedShell::run("echo preparando\nls /no/such/place\ntouch " + PrivilegedShell::shellQuote(after.string()),
                             "Prueba", 30s, test::standInTools());
    });
    EXPECT_TRUE(text::startsWith(failed, "LauncherError: execution error: preparando\r")) << failed;
    EXPECT_NE(failed.find("/no/such/place"), std::string::npos) << failed;
    EXPECT_FALSE(std::filesystem::exists(after));

    // An unset variable is an error too.
    EXPECT_TRUE(text::startsWith(test::thrownError([] { PrivilegedShell::run("echo \"$NO_SUCH_VARIABLE\"", "Prueba", 30s, test::standInTools()); }),
                                 "LauncherError: "));
}

TEST(PrivilegedShellAsRoot, OutputThatMentionsTheCancelCodeIsStillAFailingScript) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT(kRunsScriptsAsRoot);
    // The output contains -128 with and without parentheses, but the script's own exit status, 3,
    // stands last. That last number decides, so the result is a LauncherError and not a
    // cancellation.
    EXPECT_EQ(test::thrownError([] { PrivilegedShell::run("echo 'código -128 (-128)'\nexit 3", "Prueba", 30s, test::standInTools()); }),
              "LauncherError: execution error: código -128 (-128) (3)");
}

TEST(PrivilegedShell, OnlyTheDismissedPromptIsACancellation) {
    ASSERT_EQ(::setenv("ORVENKAST_ADMIN_STANDIN", "cancel", 1), 0);
    test::TemporaryDirectory dir;
    const auto marker = dir / "ran";
    const std::string cancelled = test::thrownError(
        [&] { PrivilegedShell::run("touch " + PrivilegedShell::shellQuote(marker.string()), "Prueba", 30s, test::standInTools()); });
    ::unsetenv("ORVENKAST_ADMIN_STANDIN");
    EXPECT_EQ(cancelled, "Cancelled: La operación fue cancelada por el usuario.");
    EXPECT_FALSE(std::filesystem::exists(marker));

    struct Case {
        std::string standardError;
        bool cancelled;
    };
    // Only a (-128) at the very end counts, with or without a line feed after it or a position
    // such as 0:87: in front. The exit code is 1 in each case, so the text alone decides.
    const std::vector<Case> cases = {
        {"execution error: User canceled. (-128)\n", true},
        {"0:87: execution error: User canceled. (-128)", true},
        {"execution error: -128 (1)", false},
        {"execution error: (-128) fue la salida (2)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrivilegedShell::isCancellation(ProcessResult{1, "", c.standardError}), c.cancelled)
            << c.standardError;
    }
}

TEST(PrivilegedShell, MissingOsascript) {
    // A changed copy of the table is enough, because run takes its tools as an argument. The
    // message names only the file name, osascript, not the whole path.
    ToolTable tools = test::standInTools();
    tools.osascript = "/no/such/osascript";
    EXPECT_EQ(test::thrownError([&] { PrivilegedShell::run("true", "Prueba", 30s, tools); }),
              "LauncherError: No se pudo iniciar el proceso osascript: No existe el archivo o la carpeta.");
}

TEST(PrivilegedShellAsRoot, TimeLimit) {
    ORVENKAST_REQUIRE_RUNNING_AS_ROOT(kRunsScriptsAsRoot);
    // The script needs 2 s and gets 500 ms. Running out of time is reported as a LauncherError,
    // not as a cancellation by the user.
    EXPECT_EQ(test::thrownError([] { PrivilegedShell::run("sleep 2", "Prueba", 500ms, test::standInTools()); }),
              "LauncherError: Comando con privilegios superó el tiempo máximo permitido.");
}
