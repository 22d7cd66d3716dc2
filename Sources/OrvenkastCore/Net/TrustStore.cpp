#include "Net/TrustStore.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "Foundation/CurlLibrary.hpp"
#include "Net/HTTP.hpp"

namespace orvenkast::HTTP {

namespace {

// Empty: none.
struct Anchors {
    std::string file;
    std::string folder;
};

std::mutex mutex;  // guards everything below
std::optional<Anchors> namedForTesting;
std::optional<Anchors> libcurlDefaults;
// Kept for the life of the process; each context takes its own reference.
X509_STORE* shared = nullptr;

Anchors anchorsLocked(CURL* easy) {
    if (namedForTesting) return *namedForTesting;
    if (!libcurlDefaults) {
        // On a handle whose CA options are untouched these are libcurl's
        // built-in defaults.
        char* file = nullptr;
        char* folder = nullptr;
        const curlLibrary::Functions& curl = curlLibrary::functions();
        curl.easyGetinfo(easy, CURLINFO_CAINFO, &file);
        curl.easyGetinfo(easy, CURLINFO_CAPATH, &folder);
        libcurlDefaults = Anchors{file ? file : "", folder ? folder : ""};
    }
    return *libcurlDefaults;
}

// As libcurl fills a context's store: the CA file and the CA folder (a
// failure of either refuses every connection), then trusted certificates
// first and an intermediate in the store taken as an anchor. (Debian's
// libcurl sets up a context's store after this callback: it then finds
// ours with no CA file or folder to add and sets these same two flags.)
X509_STORE* load(const Anchors& anchors) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    const bool loaded = (anchors.file.empty() || X509_STORE_load_file(store, anchors.file.c_str()) == 1) &&
                        (anchors.folder.empty() || X509_STORE_load_path(store, anchors.folder.c_str()) == 1);
    if (!loaded) {
        X509_STORE_free(store);
        ERR_clear_error();  // libcurl reads this thread's queue after a handshake
        return nullptr;
    }
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// A store that failed to load is tried again at the next connection, as
// libcurl reads its file anew for each one.
CURLcode giveSharedStore(CURL* easy, void* context, void*) {
    std::lock_guard lock(mutex);
    if (!shared) shared = load(anchorsLocked(easy));
    if (!shared) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), shared);
    return CURLE_OK;
}

}  // namespace

void trust::useSharedStore(CURL* easy) {
    const curlLibrary::Functions& curl = curlLibrary::functions();
    std::unique_lock lock(mutex);
    const Anchors anchors = anchorsLocked(easy);
    const bool testing = namedForTesting.has_value();
    lock.unlock();
    if (curl.easySetopt(easy, CURLOPT_SSL_CTX_FUNCTION, giveSharedStore) == CURLE_OK) {
        curl.easySetopt(easy, CURLOPT_CAINFO, nullptr);
        curl.easySetopt(easy, CURLOPT_CAPATH, nullptr);
        return;
    }
    if (testing) {
        curl.easySetopt(easy, CURLOPT_CAINFO, anchors.file.empty() ? nullptr : anchors.file.c_str());
        curl.easySetopt(easy, CURLOPT_CAPATH, anchors.folder.empty() ? nullptr : anchors.folder.c_str());
    }
}

void trustOnlyForTesting(const std::filesystem::path& caFile) {
    std::lock_guard lock(mutex);
    if (shared) throw std::logic_error("trustOnlyForTesting after the first TLS connection");
    namedForTesting = Anchors{caFile.string(), ""};
}

}  // namespace orvenkast::HTTP
