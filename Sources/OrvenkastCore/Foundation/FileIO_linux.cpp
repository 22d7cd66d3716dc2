#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"

namespace orvenkast {

void syncFile(int fd, const std::filesystem::path& pathForErrors) {
    if (::fsync(fd) != 0) throw FileError(std::error_code(errno, std::generic_category()), pathForErrors);
}

void adviseSequentialReading(int fd) noexcept { (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

}  // namespace orvenkast
