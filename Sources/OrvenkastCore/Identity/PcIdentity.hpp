#pragma once
// This computer's PC identity: a random id and a P-256 key pair, created on
// first use in "<data folder>/pc-identity/identity.json" and never rewritten.
// Several launchers may start at once: each writes its candidate under a
// unique temporary name and publishes it with link(2), which never replaces
// an existing file, so exactly one identity wins and every process reads it.
//
// The file holds the private key (Base64 PKCS#8) protected only by its mode
// (0600, folder 0700). Nothing here logs, shows or describes the key.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "Foundation/Clock.hpp"
#include "Identity/PcKeys.hpp"

namespace orvenkast {

struct PcIdentity {
    /// A random UUID in lower case (36 characters with hyphens).
    std::string pcId;
    PcPrivateKey privateKey;
    /// Standard Base64 of the public key's DER SubjectPublicKeyInfo.
    std::string publicKey;

    /// SHA-256 of the decoded public key, 64 lower-case hex digits; "" when
    /// `publicKey` is not Base64.
    std::string fingerprint() const;
    /// `PcKeys::fingerprintDisplay` of the fingerprint.
    std::string fingerprintDisplay() const;

    /// How often an existing file is read before its failure counts: a file
    /// that another process is still publishing never shows up half-written,
    /// but a file system may need a moment to show it.
    struct ReadPolicy {
        int attempts = 10;
        std::chrono::milliseconds pause{200};
        /// Sleeps the pauses; null means the system clock.
        std::shared_ptr<const Clock> clock = Clock::system();
    };

    /// Paths::root() + "pc-identity".
    static std::filesystem::path defaultDirectory();

    /// The identity in directory/"identity.json", created first when nothing
    /// is there. Blocks (file I/O, one fsync; a damaged file costs the
    /// policy's retries, about 1.8 s); never on the Qt main thread. Any
    /// thread; a process serialises its own calls, other processes may call
    /// at the same moment. Never changes or removes an existing file, and
    /// leaves no temporary file behind, whatever the outcome.
    /// Throws:
    /// - FileError when the folder cannot be created, or the candidate cannot
    ///   be written or flushed;
    /// - LauncherError "No se pudo crear <temporary file name>: <error>",
    ///   "No se pudo guardar la identidad de la PC: <error>";
    /// - for an existing file, after the retries, the last read's error:
    ///   "No se pudo leer la identidad de la PC." (unreadable, not a regular
    ///   file, a symbolic link, or not JSON; a named pipe there never blocks),
    ///   "La identidad de la PC (<path>) está incompleta o dañada.",
    ///   "La llave privada de la PC no es base64 válido.",
    ///   "La llave privada de la PC no es PKCS#8 P-256." or
    ///   "La llave privada y la pública de la identidad de la PC no corresponden.".
    static PcIdentity loadOrCreate(const std::filesystem::path& directory, const ReadPolicy& policy);
    static PcIdentity loadOrCreate(const std::filesystem::path& directory);
};

}  // namespace orvenkast
