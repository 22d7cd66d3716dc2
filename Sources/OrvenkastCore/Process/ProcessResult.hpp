#pragma once
// What a finished child process left behind. Whether an exit code is a
// failure is the caller's business; `errorSummary()` is the text that
// messages quote when the caller decides it is one.

#include <cstdint>
#include <string>

namespace orvenkast {

struct ProcessResult {
    /// The exit code when the child exited, else the number of the signal
    /// that ended it (so read `terminatedBySignal` before judging it: a child
    /// killed by SIGKILL has 9 here without having exited with 9).
    std::int32_t exitCode = 0;
    /// Everything the child wrote, decoded as UTF-8 with invalid sequences
    /// replaced by U+FFFD; empty when output was not captured (or the stream
    /// was still held open by a grandchild when the run gave up waiting).
    std::string standardOutput;
    std::string standardError;
    /// True when a signal ended the child instead of an exit.
    bool terminatedBySignal = false;
    /// That signal's number (SIGKILL: 9); 0 when the child exited.
    int signalNumber = 0;

    /// Standard error when it holds more than white space, else standard
    /// output; trimmed and cut to its first 4,000 characters (no ellipsis).
    /// When both are blank: "código <exitCode>".
    std::string errorSummary() const;
};

}  // namespace orvenkast
