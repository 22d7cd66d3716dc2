#include "RemoteSupport/RemoteSupportStore.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/UUID.hpp"

namespace orvenkast {
namespace {

namespace records = remote_support_json;

std::string encodeValue(const json::Value& value) { return json::pretty(value, json::InvalidUTF8::replace); }

template <typename Record>
std::optional<Record> decodeValue(std::string_view text, std::optional<Record> (*fromJSON)(const json::Value&)) {
    const auto value = json::parse(text);
    if (!value) return std::nullopt;
    return fromJSON(*value);
}

// A record read from a file; every failure (memory included) is absence.
template <typename Record>
std::optional<Record> loadRecord(const std::filesystem::path& path,
                                 std::optional<Record> (*decode)(std::string_view)) noexcept {
    try {
        const auto content = readWholeFile(path);
        return content ? decode(*content) : std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

// Gives up a write: closes the descriptor when it is still open (-1 when
// not), removes the temporary file and throws the failed step's error.
[[noreturn]] void abandonWrite(int fd, int errorNumber, const std::filesystem::path& temporary,
                               const std::filesystem::path& target) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    throw FileError(std::error_code(errorNumber, std::generic_category()), target);
}

}  // namespace

RemoteSupportStore::RemoteSupportStore() : RemoteSupportStore(Options{}) {}

RemoteSupportStore::RemoteSupportStore(Options options) : options_(std::move(options)) {
    if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
}

std::string RemoteSupportStore::encode(const RemoteSupportState& state) { return encodeValue(records::toJSON(state)); }
std::string RemoteSupportStore::encode(const RemoteSupportPublicStatus& status) {
    return encodeValue(records::toJSON(status));
}
std::string RemoteSupportStore::encode(const RemoteSupportCommandResult& result) {
    return encodeValue(records::toJSON(result));
}

std::optional<RemoteSupportState> RemoteSupportStore::decodeState(std::string_view text) {
    return decodeValue(text, &records::stateFromJSON);
}
std::optional<RemoteSupportPublicStatus> RemoteSupportStore::decodePublicStatus(std::string_view text) {
    return decodeValue(text, &records::publicStatusFromJSON);
}
std::optional<RemoteSupportCommandResult> RemoteSupportStore::decodeCommandResult(std::string_view text) {
    return decodeValue(text, &records::commandResultFromJSON);
}

std::optional<RemoteSupportPublicStatus> RemoteSupportStore::loadPublicStatus() const noexcept {
    return loadRecord(options_.layout.publicStatus, &decodePublicStatus);
}

std::optional<RemoteSupportState> RemoteSupportStore::loadSecretState() const noexcept {
    return loadRecord(options_.layout.secretState, &decodeState);
}

void RemoteSupportStore::saveAsRoot(const RemoteSupportState& state) const {
    RemoteSupportState copy = state;
    const RemoteSupportDate cutOff = options_.now() - resultRetention;
    std::erase_if(copy.results, [&](const auto& entry) { return entry.second.completedAt < cutOff; });

    writeAtomically(encode(copy), options_.layout.secretState, 0600);
    writeAtomically(encode(RemoteSupportPublicStatus{.deviceId = copy.deviceId, .status = copy.status}),
                    options_.layout.publicStatus, 0644);
}

void RemoteSupportStore::deleteAsRoot() const noexcept {
    try {
        ::unlink(options_.layout.secretState.c_str());
        writeAtomically(encode(RemoteSupportPublicStatus{.deviceId = "", .status = "REVOKED"}),
                        options_.layout.publicStatus, 0644);
    } catch (...) {
        // The caller cannot act on a failure here: the agent is ending anyway.
    }
}

void RemoteSupportStore::writeAtomically(std::string_view data, const std::filesystem::path& target, mode_t mode) {
    const std::filesystem::path folder = target.parent_path();
    const std::filesystem::path temporary =
        folder / ("." + target.filename().string() + "." + makeUUID() + ".tmp");

    // One exclusive open: no gap between creating the file and opening it,
    // and never through a link planted at the temporary name.
    const int fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) throw LauncherError("No se pudo escribir " + target.string() + ".");

    // The umask may have taken bits away; set the mode on the descriptor, so
    // the target never needs a chmod by path after the rename.
    if (::fchmod(fd, mode) != 0) abandonWrite(fd, errno, temporary, target);
    for (std::size_t written = 0; written < data.size();) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            abandonWrite(fd, errno, temporary, target);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) abandonWrite(fd, errno, temporary, target);
    if (::close(fd) != 0) abandonWrite(-1, errno, temporary, target);
    if (::rename(temporary.c_str(), target.c_str()) != 0) abandonWrite(-1, errno, temporary, target);

    // Make the rename itself durable; the new content is already complete,
    // so a failure here changes nothing the caller could act on.
    const int folderFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

}  // namespace orvenkast
