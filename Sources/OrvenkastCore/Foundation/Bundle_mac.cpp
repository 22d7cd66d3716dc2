#include <mach-o/dyld.h>

#include <system_error>
#include <vector>

#include "Foundation/Bundle.hpp"

namespace orvenkast::bundle {

std::filesystem::path runningExecutablePath() {
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1);
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    std::error_code error;
    auto path = std::filesystem::canonical(buffer.data(), error);
    if (error) return std::filesystem::path(buffer.data());
    return path;
}

}  // namespace orvenkast::bundle
