#include "Identity/PcIdentity.hpp"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <system_error>

#include "Config/Paths.hpp"
#include "Foundation/Errors.hpp"
#include "Foundation/FileIO.hpp"
#include "Foundation/JSON.hpp"
#include "Foundation/Text.hpp"
#include "Foundation/UUID.hpp"
#include "Logging/LogFile.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "identity.json";
constexpr const char* kUnreadable = "No se pudo leer la identidad de la PC.";
/// An identity file is a few hundred bytes; anything far larger is not one,
/// and is not read into memory whole.
constexpr std::size_t kMaximumFileSize = 64 * 1024;

/// Wipes a text that held key material before its memory is released.
struct SecretText {
    std::string value;
    ~SecretText() {
        if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
    }
};

FileError fileError(int errorNumber, const fs::path& path) {
    return FileError(std::error_code(errorNumber, std::generic_category()), path);
}

/// Creates every missing folder of the chain with mode 0700.
void makeDirectories(const fs::path& directory) {
    fs::path current;
    for (const auto& part : directory) {
        current /= part;
        if (current == current.root_path()) continue;
        if (::mkdir(current.c_str(), 0700) == 0) continue;
        const int error = errno;
        struct stat info {};
        if (error == EEXIST && ::stat(current.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) continue;
            throw fileError(ENOTDIR, current);
        }
        throw fileError(error, current);
    }
}

/// The JSON text of the file: compact, keys in ascending order, every "/"
/// written as "\/". UUIDs and Base64 need no other escape.
std::string fileText(const std::string& pcId, const std::string& privateKey, const std::string& publicKey) {
    auto escaped = [](const std::string& value) {
        std::string out;
        out.reserve(value.size() + value.size() / 8);
        for (char c : value) {
            if (c == '/') out.push_back('\\');
            out.push_back(c);
        }
        return out;
    };
    SecretText escapedPrivate{escaped(privateKey)};
    return "{\"pcId\":\"" + pcId + "\",\"privateKey\":\"" + escapedPrivate.value + "\",\"publicKey\":\"" +
           escaped(publicKey) + "\"}";
}

/// Writes `content` into a new file that no one else can have opened: the
/// exclusive create never opens an existing file. Once the file exists,
/// `removal` holds it, so that no part of a key stays behind whatever fails.
void writePrivate(std::string_view content, const fs::path& path, std::optional<ScopedRemoval>& removal) {
    UniqueFd fd;
    try {
        fd = createExclusive(path, 0600);
    } catch (const FileError& error) {
        throw LauncherError("No se pudo crear " + path.filename().string() + ": " +
                            describeSystemError(error.code().value()));
    }
    removal.emplace(path);
    writeAll(fd.get(), content, path);
    syncFile(fd.get(), path);
    closeFile(fd, path);
}

/// One read of the file, checked in the order that gives the most telling
/// message. `detailToLog` receives why an unreadable file could not be read.
PcIdentity load(const fs::path& file, std::string& detailToLog) {
    SecretText content;
    {
        // Never blocks on a named pipe or a device put in its place, and never
        // follows a link there: only a regular file is an identity.
        int openError = 0;
        const UniqueFd fd = openRegularFileForReading(file, FinalLink::refuse, &openError);
        if (!fd) {
            detailToLog = openError != 0 ? describeSystemError(openError) : "no es un archivo regular";
            throw LauncherError(kUnreadable);
        }
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                detailToLog = describeSystemError(errno);
                OPENSSL_cleanse(buffer, sizeof buffer);
                throw LauncherError(kUnreadable);
            }
            if (count == 0) break;
            content.value.append(buffer, static_cast<std::size_t>(count));
            if (content.value.size() > kMaximumFileSize) break;
        }
        OPENSSL_cleanse(buffer, sizeof buffer);
    }
    const std::string damaged = "La identidad de la PC (" + file.string() + ") está incompleta o dañada.";
    if (content.value.size() > kMaximumFileSize) throw LauncherError(damaged);

    const auto value = json::parse(content.value);
    if (!value) {
        detailToLog = "no es JSON";
        throw LauncherError(kUnreadable);
    }
    auto member = [&](const char* key) -> const json::Value* {
        if (!value->is_object()) return nullptr;
        auto it = value->find(key);
        return it != value->end() && it->is_string() ? &*it : nullptr;
    };
    const json::Value* pcId = member("pcId");
    const json::Value* privateKey = member("privateKey");
    const json::Value* publicKey = member("publicKey");
    if (pcId == nullptr || pcId->get_ref<const std::string&>().empty() || privateKey == nullptr ||
        publicKey == nullptr) {
        throw LauncherError(damaged);
    }
    const auto storedPoint = PcKeys::publicPoint(publicKey->get_ref<const std::string&>());
    if (!storedPoint) throw LauncherError(damaged);

    PcPrivateKey key = PcKeys::decodePrivate(privateKey->get_ref<const std::string&>());
    if (key.publicPoint() != *storedPoint) {
        throw LauncherError("La llave privada y la pública de la identidad de la PC no corresponden.");
    }
    return PcIdentity{pcId->get<std::string>(), key, text::trim(publicKey->get_ref<const std::string&>())};
}

/// The retrying read: it serves a file that existed from the start and one
/// that another process has just published.
PcIdentity loadExisting(const fs::path& file, const PcIdentity::ReadPolicy& policy) {
    const int attempts = policy.attempts < 1 ? 1 : policy.attempts;
    for (int attempt = 1;; ++attempt) {
        std::string detail;
        try {
            return load(file, detail);
        } catch (const std::exception& error) {
            if (attempt >= attempts) {
                diag("No se pudo cargar la identidad de la PC (" + file.string() + ") tras " +
                     text::fromInteger(attempts) + " intentos: " + errorDescription(error) +
                     (detail.empty() ? "" : " (" + detail + ")"));
                throw;
            }
        }
        (policy.clock ? *policy.clock : *Clock::system()).sleep(policy.pause, {});
    }
}

}  // namespace

std::string PcIdentity::fingerprint() const { return PcKeys::fingerprint(publicKey).value_or(""); }

std::string PcIdentity::fingerprintDisplay() const { return PcKeys::fingerprintDisplay(fingerprint()); }

fs::path PcIdentity::defaultDirectory() { return Paths::root() / "pc-identity"; }

PcIdentity PcIdentity::loadOrCreate(const fs::path& directory) { return loadOrCreate(directory, ReadPolicy{}); }

PcIdentity PcIdentity::loadOrCreate(const fs::path& directory, const ReadPolicy& policy) {
    const fs::path file = directory / kFileName;
    struct stat info {};
    if (::lstat(file.c_str(), &info) == 0) return loadExisting(file, policy);

    makeDirectories(directory);
    (void)::chmod(directory.c_str(), 0700);

    PcPrivateKey key = PcPrivateKey::generate();
    const std::string pcId = text::asciiLowercased(makeUUID());
    const std::string publicKey = PcKeys::encodePublic(key);
    SecretText content{fileText(pcId, SecretText{PcKeys::encodePrivate(key)}.value, publicKey)};

    const fs::path temporary = directory / (".identity-" + makeUUID() + ".tmp");
    // The temporary name goes away however this ends (a failed write
    // included); a published identity keeps its data through its own link.
    std::optional<ScopedRemoval> removeTemporary;
    writePrivate(content.value, temporary, removeTemporary);

    if (::link(temporary.c_str(), file.c_str()) == 0) {
        try {
            syncDirectory(directory);
        } catch (const FileError&) {
            // Published all the same; only its survival of a system crash is in doubt.
        }
        diag("Identidad de la PC creada: " + pcId + " (huella " + PcKeys::fingerprintDisplay(
                                                                   PcKeys::fingerprint(publicKey).value_or("")) + ")");
        return PcIdentity{pcId, key, publicKey};
    }
    const int error = errno;
    if (error == EEXIST) return loadExisting(file, policy);
    throw LauncherError("No se pudo guardar la identidad de la PC: " + describeSystemError(error));
}

}  // namespace orvenkast
