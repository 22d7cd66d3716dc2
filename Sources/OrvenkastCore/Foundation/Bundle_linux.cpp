#include <unistd.h>

#include <system_error>

#include "Foundation/Bundle.hpp"

namespace orvenkast::bundle {

std::filesystem::path runningExecutablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return path;
}

}  // namespace orvenkast::bundle
