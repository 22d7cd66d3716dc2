#include "Foundation/FileIO.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orvenkast {

std::optional<std::string> readWholeFile(const std::filesystem::path& path, std::size_t maximumSize) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
            if (content.size() > maximumSize) {
                ::close(fd);
                return std::nullopt;
            }
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return content;
}

}  // namespace orvenkast
