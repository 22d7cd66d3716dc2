#include "RemoteSupport/RemoteSupportStore.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"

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

}  // namespace

RemoteSupportStore::RemoteSupportStore() : RemoteSupportStore(Options{}) {}

RemoteSupportStore::RemoteSupportStore(Options options) : options_(std::move(options)) {
    if (!options_.clock) options_.clock = Clock::system();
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
    const RemoteSupportDate cutOff = options_.clock->wallNow() - resultRetention;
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
    try {
        replaceFileAtomically(target, data, mode);
    } catch (const FileError& error) {
        // Only the temporary file's creation names another path than the
        // target: that failure has the store's own message.
        if (error.path() != target) throw LauncherError("No se pudo escribir " + target.string() + ".");
        throw;
    }
}

}  // namespace orvenkast
