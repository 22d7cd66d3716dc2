#pragma once
// Bash scripts run as root through the system's administrator prompt: the
// script is wrapped into an AppleScript "do shell script … with
// administrator privileges" statement that osascript (the tool table's;
// our stand-in on Linux) reads on standard input.
//
// The script never reaches our own command line or log, but `do shell
// script` runs it as `/bin/sh -c <command>`, where any local user can read
// it in the process table while it runs: scripts carry paths and digests,
// never a token or a password. Every value put into a script goes through
// `shellQuote`.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "Foundation/Errors.hpp"
#include "Platform/Tools.hpp"
#include "Process/ProcessResult.hpp"

namespace orvenkast {

class PrivilegedShell {
public:
    /// The user dismissed the administrator prompt.
    class Cancelled : public Error {
    public:
        std::string typeName() const override { return "Cancelled"; }
        std::string userDescription() const override { return "La operación fue cancelada por el usuario."; }
    };

    enum class Privileges { user, administrator };

    /// `value` as one single-quoted word for a POSIX shell, whatever it holds:
    /// every ' becomes '\'' and the whole is put between single quotes.
    static std::string shellQuote(std::string_view value);

    /// A tool's path as a word of a script line: as it stands when it is not
    /// empty and holds only letters, digits and "/._+-", which no shell reads
    /// specially (so a system tool reads "/usr/bin/ditto", as an
    /// administrator would write it), else `shellQuote` of it (a stand-in in
    /// "/x/Orvenkast ERP.app/…"). Either way the shell sees the path exactly.
    static std::string shellWord(const std::filesystem::path& path);

    /// The statement handed to osascript:
    ///   do shell script "<esc(/bin/bash -c <shellQuote("set -euo pipefail\n" + script)> 2>&1)>"
    /// followed, for `administrator`, by
    ///   with prompt "<esc(prompt)>" with administrator privileges
    /// where esc doubles every backslash and then escapes every double quote.
    static std::string appleScript(std::string_view script, std::string_view prompt, Privileges privileges);

    /// Runs `script` as root behind the administrator prompt showing
    /// `prompt`. Blocks the calling thread for the whole run, including the
    /// time the user takes to answer (covered by `timeout`): call it off the
    /// UI thread. Returns the result (its standard output holds the script's
    /// merged output) when the script succeeded. Throws `Cancelled` when the
    /// user dismissed the prompt; `LauncherError` with the result's
    /// `errorSummary` (osascript's error text, carrying the script's output)
    /// when the script failed; the runner's `LauncherError` when osascript
    /// cannot start or the time limit passes. Nothing is retried.
    static ProcessResult run(std::string_view script, std::string_view prompt, std::chrono::milliseconds timeout,
                             const ToolTable& tools = ToolTable::builtIn());

    /// True for osascript's own report of a dismissed dialog: the trimmed
    /// standard error ends with "(-128)". A failing script whose output
    /// merely contains "-128" is not a cancellation.
    static bool isCancellation(const ProcessResult& result);
};

}  // namespace orvenkast
