#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"

namespace orvenkast {

void syncFile(int fd, const std::filesystem::path& pathForErrors) {
    // fsync on macOS only hands the data to the drive, which may keep it in
    // its cache; F_FULLFSYNC asks the drive to write it out. Some file
    // systems (network volumes, FAT) do not support it: fsync is all there is.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return;
    if (::fsync(fd) != 0) throw FileError(std::error_code(errno, std::generic_category()), pathForErrors);
}

void adviseSequentialReading(int fd) noexcept { (void)::fcntl(fd, F_RDAHEAD, 1); }

}  // namespace orvenkast
