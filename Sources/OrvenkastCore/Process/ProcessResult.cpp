/*
 * Builds the short text that messages quote for a finished child.
 */
#include "Process/ProcessResult.hpp"

#include "Foundation/Text.hpp"

namespace orvenkast {

namespace {
constexpr std::size_t kSummaryCharacters = 4000;
}

std::string ProcessResult::errorSummary() const {
    std::string chosen = text::trim(standardError);
    if (chosen.empty()) chosen = text::trim(standardOutput);
    // Reached when both streams are blank, as with uncaptured output: exit code 3 gives "código
    // 3".
    if (chosen.empty()) return "código " + text::fromInteger(exitCode);
    if (text::characterCount(chosen) > kSummaryCharacters) return text::prefixCharacters(chosen, kSummaryCharacters);
    return chosen;
}

}  // namespace orvenkast
