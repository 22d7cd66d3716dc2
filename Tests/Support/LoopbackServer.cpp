/*
 * Runs an HTTP or HTTPS server on a thread inside the test process and makes the certificates its
 * TLS side needs. The constructor binds, listens and waits for the accept loop; after that,
 * dispatch records a request and picks its route under the mutex, then runs the handler outside
 * it. The helpers that register answers, folders and broken or slow bodies end in addRoute, so
 * routes can change while the server runs. Handlers here that wait use pause, which the destructor
 * wakes before stopping the server. A test authority holds its certificate and key as PEM text and
 * parses them again for a signature.
 */
#include "Support/LoopbackServer.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

namespace orvenkast::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// HTTP header names ignore case, so "content-type" finds "Content-Type". Of a repeated header, the
// first recorded value is returned.
std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    const auto found = std::find_if(headers.begin(), headers.end(), [&name](const auto& header) {
        // The sizes are compared first because std::equal reads name.size() characters from the
        // header's name and would run past a shorter one.
        return header.first.size() == name.size() &&
               std::equal(name.begin(), name.end(), header.first.begin(), [](char a, char b) {
                   // std::tolower is undefined for negative values, which a plain char above 127
                   // can be; hence the casts.
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    });
    if (found == headers.end()) return std::nullopt;
    return found->second;
}

namespace {

// A private temporary folder for a certificate and its key as PEM files
// (the TLS server reads them from files), removed with the value.
struct CertificateFolder {
    CertificateFolder() {
        // mkdtemp overwrites the six X's in place, so it needs a writable string. It creates the
        // folder for the current user alone, which keeps the key file private.
        std::string pattern = (fs::temp_directory_path() / "orvenkast-tls-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder = pattern;
    }
    // A copy would remove the folder in its destructor while the other value still uses it.
    CertificateFolder(const CertificateFolder&) = delete;
    CertificateFolder& operator=(const CertificateFolder&) = delete;
    ~CertificateFolder() {
        // The overload with an error code does not throw for a failed removal, which in a
        // destructor would end the process.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    fs::path certificatePath() const { return folder / "certificate.pem"; }
    fs::path keyPath() const { return folder / "key.pem"; }
    fs::path folder;
};

// A self-signed certificate and key for a loopback address.
struct SelfSignedCertificate : CertificateFolder {
    explicit SelfSignedCertificate(const std::string& address) {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        X509* certificate = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        // Valid from an hour ago to a day ahead, in seconds: the early start also suits a client
        // whose clock runs slightly behind.
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(address.c_str()),
                                   -1, -1, 0);
        // Subject and issuer are the same name, and the certificate's own key signs it below: that
        // makes it self-signed.
        X509_set_issuer_name(certificate, name);
        const std::string alternativeName = "IP:" + address;
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, alternativeName.c_str());
        X509_add_ext(certificate, san, -1);
        X509_EXTENSION_free(san);
        // Signing comes after all the fields and the extension are set, because the signature
        // covers them.
        X509_sign(certificate, key, EVP_sha256());
        FILE* out = fopen(certificatePath().c_str(), "w");
        PEM_write_X509(out, certificate);
        fclose(out);
        out = fopen(keyPath().c_str(), "w");
        PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
        fclose(out);
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// Turns a failed step into an exception that names it. The owning Key, Certificate and BIO
// pointers then release what was made so far.
void check(bool succeeded, const char* step) {
    if (!succeeded) throw std::runtime_error(std::string("TestCertificateAuthority: ") + step);
}

Key newKey() {
    // An elliptic-curve key is far quicker to make than an RSA one, which counts when a test
    // issues several certificates.
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    check(key != nullptr, "key");
    return key;
}

// `value` is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The null context rules
// out values computed from the subject or issuer, such as a key identifier.
void addExtension(X509* certificate, int nid, const std::string& value) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, nid, value.c_str());
    check(extension != nullptr, "extension");
    // The certificate stores a copy, so the extension made above is still ours to free.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A version 3 certificate for `commonName`, valid from an hour ago for a
// day, still without issuer, extensions and signature.
Certificate newCertificate(const std::string& commonName, EVP_PKEY* key, long serial) {
    Certificate certificate(X509_new(), X509_free);
    check(certificate != nullptr, "certificate");
    // The version field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), key);
    // The first -1 takes the length from the terminating zero, the second appends the entry at the
    // end of the name, and 0 makes it a component of its own.
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return certificate;
}

// Runs one of OpenSSL's PEM writers against a memory buffer and returns the text. `write` must
// return 1 for success, as those writers do.
std::string pem(const std::function<int(BIO*)>& write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    check(bio != nullptr && write(bio.get()) == 1, "PEM");
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &bytes);
    // `bytes` points into the BIO's own memory, so the text is copied out before the BIO is freed
    // on return.
    return std::string(bytes, static_cast<std::size_t>(size));
}

void writeText(const fs::path& path, const std::string& text) {
    // The "e" opens the file close-on-exec, so a child process that a test starts does not inherit
    // it.
    FILE* out = fopen(path.c_str(), "we");
    check(out != nullptr, "open");
    const bool written = fwrite(text.data(), 1, text.size(), out) == text.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, since buffered bytes may fail to reach the disk only then.
    check(fclose(out) == 0 && written, "write");
}

bool isIPAddress(const std::string& name) {
    unsigned char address[16];
    return inet_pton(AF_INET, name.c_str(), address) == 1 || inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// A certificate and key signed by a test authority.
struct IssuedCertificate : CertificateFolder {
    // The base has already made the folder when this body runs, so if issue throws, the base's
    // destructor still removes it.
    IssuedCertificate(const TestCertificateAuthority& authority, const std::string& name) {
        authority.issue(name, certificatePath(), keyPath());
    }
};

}  // namespace

TestCertificateAuthority::TestCertificateAuthority() : TestCertificateAuthority(uniqueName(), nullptr) {}

TestCertificateAuthority::TestCertificateAuthority(const std::string& name) : TestCertificateAuthority(name, nullptr) {}

// The issuer is read inside the constructor, which keeps no pointer to it: the intermediate may
// outlive this authority.
TestCertificateAuthority TestCertificateAuthority::intermediate() const { return {uniqueName(), this}; }

// The counter separates authorities within a process and the process id those of parallel test
// runs, as in "Orvenkast Test CA 1-4242". Chains are built by subject name, so two authorities
// sharing one could be confused.
std::string TestCertificateAuthority::uniqueName() {
    static std::atomic<int> made{0};
    return "Orvenkast Test CA " + std::to_string(++made) + "-" + std::to_string(::getpid());
}

namespace {

struct Signer {
    Certificate certificate;
    Key key;
};

// The BIOs read the two strings in place without copying, so the strings must live until parsing
// is done. Text that is not valid PEM gives a null pointer, which the second check turns into an
// exception.
Signer readSigner(const std::string& certificatePEM, const std::string& keyPEM) {
    std::unique_ptr<BIO, decltype(&BIO_free)> certificateBio(
        BIO_new_mem_buf(certificatePEM.data(), static_cast<int>(certificatePEM.size())), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size())),
                                                     BIO_free);
    check(certificateBio != nullptr && keyBio != nullptr, "read");
    Signer signer{Certificate(PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr), X509_free),
                  Key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free)};
    check(signer.certificate != nullptr && signer.key != nullptr, "read");
    return signer;
}

// Issuer and serial number together identify a certificate, so numbers are not reused within the
// process. The first one handed out is 2; the counter is atomic for tests that issue from several
// threads.
long nextSerial() {
    static std::atomic<long> serial{1};
    return ++serial;
}

std::string keyPEM(EVP_PKEY* key) {
    return pem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr); });
}

}  // namespace

// Without an issuer the new authority signs itself and is a root; with one it is signed by the
// issuer's key and becomes an intermediate.
TestCertificateAuthority::TestCertificateAuthority(const std::string& name, const TestCertificateAuthority* issuer)
    : name_(name) {
    const Key key = newKey();
    const Certificate certificate = newCertificate(name, key.get(), nextSerial());
    std::optional<Signer> signer;
    if (issuer != nullptr) signer.emplace(readSigner(issuer->certificate_, issuer->key_));
    // A verifier finds the next certificate of a chain by matching this name with the signer's
    // subject, so it is copied from there, or from the certificate itself for a root.
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer ? signer->certificate.get() : certificate.get()));
    // Verifiers refuse to build a chain through a certificate that is not marked as a CA or whose
    // key usage leaves out certificate signing.
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    // X509_sign returns the size of the signature, not 1, hence the comparison with zero.
    check(X509_sign(certificate.get(), signer ? signer->key.get() : key.get(), EVP_sha256()) > 0, "sign");
    certificate_ = pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); });
    key_ = keyPEM(key.get());
}

// Writes only the new certificate, without its signer's. When an intermediate issues it, a client
// that knows just the root cannot complete the chain.
void TestCertificateAuthority::issue(const std::string& name, const fs::path& certificateFile,
                                     const fs::path& keyFile) const {
    const Signer signer = readSigner(certificate_, key_);
    const Key key = newKey();
    const Certificate certificate = newCertificate(name, key.get(), nextSerial());
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer.certificate.get()));
    addExtension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate.get(), NID_subject_alt_name, (isIPAddress(name) ? "IP:" : "DNS:") + name);
    check(X509_sign(certificate.get(), signer.key.get(), EVP_sha256()) > 0, "sign");
    writeText(certificateFile, pem([&](BIO* bio) { return PEM_write_bio_X509(bio, certificate.get()); }));
    writeText(keyFile, keyPEM(key.get()));
}

LoopbackServer::LoopbackServer(Scheme scheme) : LoopbackServer(scheme, 0) {}

LoopbackServer::LoopbackServer(Scheme scheme, int port) : LoopbackServer(scheme, port, 0) {}

LoopbackServer::LoopbackServer(Scheme scheme, int port, std::size_t workerThreads)
    : LoopbackServer(Options{.scheme = scheme, .port = port, .workerThreads = workerThreads}) {}

LoopbackServer::LoopbackServer(Options options) : scheme_(options.scheme), address_(std::move(options.address)) {
    const int port = options.port;
    const std::size_t workerThreads = options.workerThreads;
    if (scheme_ == Scheme::https && options.authority != nullptr) {
        // The PEM files are needed only while the TLS server's constructor loads them; the folder
        // goes with this value at the end of the branch. An empty certificate name stands for the
        // address served.
        const IssuedCertificate certificate(
            *options.authority, options.certificateName.empty() ? address_ : options.certificateName);
        server_ = std::make_unique<httplib::SSLServer>(certificate.certificatePath().c_str(),
                                                       certificate.keyPath().c_str());
        if (!server_->is_valid()) throw std::runtime_error("LoopbackServer: TLS set-up failed");
    } else if (scheme_ == Scheme::https) {
        const SelfSignedCertificate certificate(address_);
        server_ = std::make_unique<httplib::SSLServer>(certificate.certificatePath().c_str(),
                                                       certificate.keyPath().c_str());
        if (!server_->is_valid()) throw std::runtime_error("LoopbackServer: TLS set-up failed");
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    auto dispatcher = [this](const httplib::Request& request, httplib::Response& response) {
        dispatch(request, response);
    };
    // One pattern for all paths leaves the choice of route to dispatch, so requests without a
    // route are recorded too. httplib sends HEAD requests to the Get handlers.
    server_->Get(".*", dispatcher);
    server_->Post(".*", dispatcher);
    server_->Put(".*", dispatcher);
    server_->Patch(".*", dispatcher);
    server_->Delete(".*", dispatcher);
    server_->Options(".*", dispatcher);
    // An idle kept-alive connection occupies a worker until this timeout, in seconds, so a short
    // one frees workers and shortens the shutdown.
    server_->set_keep_alive_timeout(1);
    // Zero keeps httplib's own pool size. Otherwise httplib takes ownership of the pool returned
    // here.
    if (workerThreads > 0) {
        server_->new_task_queue = [workerThreads] { return new httplib::ThreadPool(workerThreads); };
    }

    // cpp-httplib listens with a backlog of 5: a burst of connections beyond
    // it (fifty requests at once) loses handshakes, which a client repeats
    // only a second later. The bound socket is listened on again with the
    // system's limit, which only widens its queue.
    auto listening = std::make_shared<socket_t>(-1);
    // This callback replaces httplib's default one, so the default options are applied by hand. It
    // runs during the bind below, which is how the socket becomes known for the second listen.
    server_->set_socket_options([listening](socket_t socket) {
        httplib::default_socket_options(socket);
        *listening = socket;
    });
    // Port 0 lets the system choose a free port, and the call returns it. bind_to_port only
    // reports success, so its result is brought to the same form and one check serves both.
    if (port == 0) {
        port_ = server_->bind_to_any_port(address_);
    } else {
        port_ = server_->bind_to_port(address_, port) ? port : -1;
    }
    if (port_ <= 0) throw std::runtime_error("LoopbackServer: cannot bind " + address_);
    if (::listen(*listening, SOMAXCONN) != 0) throw std::runtime_error("LoopbackServer: cannot listen on " + address_);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // The socket already listens; wait for the accept loop, so that stop()
    // in the destructor cannot come before it and leave it running.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server_->is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
}

// The flag is set under the mutex so that a handler about to sleep in pause cannot miss the
// wake-up. Waiting handlers are woken before the stop because the join waits for running ones: a
// long silent route would otherwise hold up the end of the test.
LoopbackServer::~LoopbackServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

URL LoopbackServer::baseURL() const {
    return URL::fromTrusted(std::string(scheme_ == Scheme::https ? "https" : "http") + "://" + address_ + ":" +
                            std::to_string(port_));
}

// The text is appended as it stands, so it must begin with "/" and already be percent-encoded, as
// in "/files/a%20b?x=1".
URL LoopbackServer::url(std::string_view pathAndQuery) const {
    return URL::fromTrusted(baseURL().absoluteString() + std::string(pathAndQuery));
}

// A route with the same method, path and kind is replaced, so a test can change an answer by
// registering it again. An empty method differs from "GET" here, so two such routes stay side by
// side and dispatch chooses.
void LoopbackServer::addRoute(Route route) {
    std::lock_guard lock(mutex_);
    std::erase_if(routes_, [&](const Route& r) {
        return r.method == route.method && r.path == route.path && r.prefix == route.prefix;
    });
    routes_.push_back(std::move(route));
}

void LoopbackServer::handle(std::string method, std::string path, Handler handler) {
    addRoute({std::move(method), std::move(path), false, std::move(handler)});
}

void LoopbackServer::handlePrefix(std::string method, std::string prefix, Handler handler) {
    addRoute({std::move(method), std::move(prefix), true, std::move(handler)});
}

// An empty method matches all methods in dispatch.
void LoopbackServer::answer(std::string path, Answer answer) { this->answer("", std::move(path), std::move(answer)); }

void LoopbackServer::answer(std::string method, std::string path, Answer answer) {
    // The handler owns its copy of the answer and only reads it, so it can serve repeated and
    // simultaneous requests.
    handle(std::move(method), std::move(path), [answer = std::move(answer)](const httplib::Request&, httplib::Response& res) {
        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        res.set_content(answer.body, answer.contentType);
    });
}

void LoopbackServer::serveFolder(std::string prefix, fs::path folder) {
    handlePrefix("GET", prefix, folderHandler(prefix, std::move(folder)));
}

// What follows the prefix is taken as a path below `folder`. The prefix should end in "/": with
// "/files/", a request for "/files/a/b.txt" leaves "a/b.txt", but with "/files" it leaves
// "/a/b.txt", which is absolute and gets a 404.
LoopbackServer::Handler LoopbackServer::folderHandler(std::string prefix, fs::path folder) {
    return [prefix = std::move(prefix), folder = std::move(folder)](const httplib::Request& req, httplib::Response& res) {
        const fs::path relative(req.path.substr(prefix.size()));
        // Joining an absolute path would replace `folder` altogether, and a ".." part could climb
        // out of it.
        const bool safe = !relative.empty() && relative.is_relative() &&
                          std::none_of(relative.begin(), relative.end(), [](const fs::path& p) { return p == ".."; });
        const int fd = safe ? ::open((folder / relative).c_str(), O_RDONLY | O_CLOEXEC) : -1;
        struct stat status {};
        // The open descriptor is examined, not the path, so size and content belong to the same
        // file even if the name is replaced meanwhile. A folder can be opened for reading too, and
        // is turned away by the S_ISREG test.
        if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            if (fd >= 0) ::close(fd);
            res.status = 404;
            res.set_content("Not Found", "text/plain");
            return;
        }
        // Shared because httplib keeps the provider in a std::function, which must be copyable;
        // one buffer of 1 MiB serves the whole response.
        auto buffer = std::make_shared<std::vector<char>>(1 << 20);
        res.status = 200;
        // httplib calls the provider with a growing offset until the announced size is sent: a
        // file of 2.5 MiB takes three calls, of 1, 1 and 0.5 MiB. Should the file shrink
        // meanwhile, pread returns 0 and the transfer is broken off.
        res.set_content_provider(
            static_cast<std::size_t>(status.st_size), "application/octet-stream",
            [fd, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                const std::size_t want = std::min(length, buffer->size());
                const ssize_t got = ::pread(fd, buffer->data(), want, static_cast<off_t>(offset));
                if (got <= 0) return false;
                return sink.write(buffer->data(), static_cast<std::size_t>(got));
            },
            [fd](bool) { ::close(fd); });
    };
}

// `announced` goes out as the Content-Length and should exceed the body: with 1000 announced and a
// body of 10 bytes, the client gets 10 and then the end of the connection.
void LoopbackServer::truncatedBody(std::string path, std::size_t announced, std::string body) {
    handle("", std::move(path), [announced, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
        res.status = 200;
        res.set_content_provider(announced, "application/octet-stream",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                     if (offset < body.size()) sink.write(body.data() + offset, body.size() - offset);
                                     return false;  // the rest never comes: the connection closes
                                 });
    });
}

// Not even the status line goes out until the pause ends, so a client sees a connection without
// any answer. The request holds a worker for that time.
void LoopbackServer::silent(std::string path, std::chrono::milliseconds duration) {
    handle("", std::move(path), [this, duration](const httplib::Request&, httplib::Response& res) {
        pause(duration);
        res.status = 200;
        res.set_content("", "text/plain");
    });
}

void LoopbackServer::chunked(std::string path, std::vector<std::string> chunks, std::chrono::milliseconds gap,
                             int status) {
    auto shared = std::make_shared<const std::vector<std::string>>(std::move(chunks));
    handle("", std::move(path), [this, shared, gap, status](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        // The position belongs to one response, so a repeated request starts again at the first
        // chunk, while the chunks themselves are shared.
        auto next = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider("application/octet-stream",
                                         [this, shared, gap, next](std::size_t, httplib::DataSink& sink) {
                                             // done sends the closing zero-length chunk, which
                                             // tells the client that the body is complete.
                                             if (*next >= shared->size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             // The gap comes before each chunk except the first:
                                             // three chunks 100 ms apart take about 200 ms. If the
                                             // server is stopping, the body ends without its
                                             // closing chunk.
                                             if (*next > 0 && gap > 0ms && !pause(gap)) return false;
                                             const std::string& chunk = (*shared)[(*next)++];
                                             return sink.write(chunk.data(), chunk.size());
                                         });
    });
}

void LoopbackServer::redirect(std::string path, std::string location, int status) {
    handle("", std::move(path), [location = std::move(location), status](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(location, status);
    });
}

// HEAD is looked up as GET but recorded under its own name, so a test can still tell them apart.
void LoopbackServer::dispatch(const httplib::Request& request, httplib::Response& response) {
    const std::string method = request.method == "HEAD" ? "GET" : request.method;
    Handler handler;
    {
        // The lock covers recording and lookup only. The handler is copied and runs after its
        // release, because handlers call pause and may ask for the recorded requests, which lock
        // the same mutex; a replaced route cannot pull the handler away either.
        std::lock_guard lock(mutex_);
        requests_.push_back(RecordedRequest{request.method,
                                            request.path,
                                            request.target,
                                            {request.headers.begin(), request.headers.end()},
                                            request.body});
        const Route* best = nullptr;
        for (const auto& route : routes_) {
            if (!route.method.empty() && route.method != method) continue;
            if (!route.prefix) {
                if (route.path == request.path) best = &route;  // later ones win
                continue;
            }
            // Prefixes are compared by characters, not by path segments: "/a" also matches "/abc".
            if (request.path.compare(0, route.path.size(), route.path) != 0) continue;
            if (best && !best->prefix) continue;
            // An exact path beats a prefix in whatever order they were added. Among prefixes the
            // longest wins, and the later one at equal length: for "/files/a/x", "/files/a/" (9
            // characters) beats "/files/" (7).
            if (!best || route.path.size() >= best->path.size()) best = &route;
        }
        if (best) handler = best->handler;
    }
    if (!handler) {
        response.status = 404;
        response.set_content("Not Found", "text/plain");
        return;
    }
    handler(request, response);
}

// Returns a copy, so requests that arrive later do not change what the test is looking at.
std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Matches the path without its query, as dispatch recorded it.
std::vector<RecordedRequest> LoopbackServer::requests(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    for (const auto& r : requests_) {
        if (r.path == path) matching.push_back(r);
    }
    return matching;
}

// The last in order of arrival at dispatch, which need not be the last one answered.
std::optional<RecordedRequest> LoopbackServer::lastRequest() const {
    std::lock_guard lock(mutex_);
    if (requests_.empty()) return std::nullopt;
    return requests_.back();
}

void LoopbackServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// True when the whole duration has passed, false as soon as the server is stopping, even if that
// began before the call. The wait releases the mutex, so other requests go on meanwhile, and the
// condition absorbs spurious wake-ups.
bool LoopbackServer::pause(std::chrono::milliseconds duration) const {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

bool LoopbackServer::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

// Port 0 in the address makes bind pick a free port, which getsockname writes back into the same
// structure. The socket is never listened on and is closed before the return, so a connection to
// that port is refused.
int LoopbackServer::closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("closedPort: socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    if (port <= 0) throw std::runtime_error("closedPort: bind");
    return port;
}

}  // namespace orvenkast::test
