#pragma once
// Lines of the self-test that every run shows the same way on this machine.

#include <algorithm>
#include <string>
#include <vector>

namespace orvenkast::test {

/// The third to the eighth line of a run that installs the Java package
/// fixture: the processor line and the Java step up to the next heading.
inline std::vector<std::string> javaStepFromScratch() {
    return {"Apple Silicon: no",
            "[1/3] Java 8",
            "  · Descargando Java 8...",
            "  · Instalando Java 8...",
            "  OK: java version \"1.8.0_202\"",
            "[2/3] PostgreSQL administrado"};
}

/// The lines `count` lines from `first` on (fewer at the end).
inline std::vector<std::string> slice(const std::vector<std::string>& lines, std::size_t first, std::size_t count) {
    if (first >= lines.size()) return {};
    return {lines.begin() + static_cast<long>(first), lines.begin() + static_cast<long>(std::min(lines.size(), first + count))};
}

}  // namespace orvenkast::test
