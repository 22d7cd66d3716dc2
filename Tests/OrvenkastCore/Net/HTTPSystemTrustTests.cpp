// HTTPS against the system's trust store: inside a private system root
// whose CA folder (libcurl's default, /etc/ssl/certs here) is fresh, the
// system bundle holds a test authority of the test's own, so that a
// loopback server can show what the system trusts and what it refuses.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/CurlLibrary.hpp"
#include "Net/HTTP.hpp"
#include "Support/LoopbackServer.hpp"
#include "Support/PrivateSystemRoot.hpp"
#include "Support/TestSupport.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::LoopbackServer;
using test::TestCertificateAuthority;

// libcurl's built-in CA file: the system bundle every request trusts.
fs::path systemBundle() {
    const curlLibrary::Functions& curl = curlLibrary::functions();
    std::unique_ptr<CURL, decltype(curl.easyCleanup)> easy(curl.easyInit(), curl.easyCleanup);
    char* file = nullptr;
    curl.easyGetinfo(easy.get(), CURLINFO_CAINFO, &file);
    if (file == nullptr) throw std::runtime_error("libcurl has no default CA file");
    return file;
}

std::unique_ptr<LoopbackServer> serverSignedBy(const TestCertificateAuthority* authority, std::string name = {}) {
    auto server = std::make_unique<LoopbackServer>(LoopbackServer::Options{
        .scheme = LoopbackServer::Scheme::https, .authority = authority, .certificateName = std::move(name)});
    server->answer("/x", {200, "ok"});
    return server;
}

// What a GET of /x brings: its body, or the transport error's code
// ("serverCertificateUntrusted") and libcurl's code.
std::string outcomeOf(const LoopbackServer& server) {
    try {
        return HTTP::data(HTTP::request(server.url("/x")), HTTP::session(10s));
    } catch (const URLError& error) {
        return urlErrorCodeName(error.code()) + " " + std::to_string(error.transportCode());
    }
}

const std::string untrusted = "serverCertificateUntrusted " + std::to_string(CURLE_PEER_FAILED_VERIFICATION);
const std::string noBundle = "serverCertificateUntrusted " + std::to_string(CURLE_SSL_CACERT_BADFILE);

TEST(HTTPSystemTrustAsRoot, TheSystemBundleDecidesWhichServersAreTrusted) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT_WITH_FRESH(systemBundle().parent_path());
    const TestCertificateAuthority system;
    const TestCertificateAuthority other;
    const TestCertificateAuthority impostor(system.name());
    const TestCertificateAuthority root;
    const TestCertificateAuthority intermediate = root.intermediate();
    const TestCertificateAuthority belowSystem = system.intermediate();
    // The bundle may hold an intermediate without its root.
    test::writeFile(systemBundle(), system.certificatePEM() + intermediate.certificatePEM());

    struct Row {
        const char* name;
        const TestCertificateAuthority* authority;  // none: self-signed
        std::string certificateName;                // empty: the server's address
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"signed by the system's authority for its address", &system, "", "ok"},
        {"self-signed", nullptr, "", untrusted},
        {"signed by an authority the system does not hold", &other, "", untrusted},
        // Its issuer is found by name and its signature fails in the handshake.
        {"signed by a key not the system's under the system's authority's name", &impostor, "",
         "secureConnectionFailed " + std::to_string(CURLE_SSL_CONNECT_ERROR)},
        {"signed by the system's authority for another address", &system, "127.0.0.2", untrusted},
        {"signed by the system's authority for a host name", &system, "descargas.example", untrusted},
        {"signed by an intermediate the bundle holds without its root", &intermediate, "", "ok"},
        // The server sends no chain, and the bundle lacks the intermediate.
        {"signed by an intermediate below the system's authority", &belowSystem, "", untrusted},
        {"signed by the system's authority for its address, again", &system, "", "ok"},
    };
    for (const auto& row : rows) {
        const auto server = serverSignedBy(row.authority, row.certificateName);
        EXPECT_EQ(outcomeOf(*server), row.expected) << row.name;
        if (row.expected != "ok") {
            EXPECT_TRUE(server->requests().empty()) << row.name;
        }
    }
}

TEST(HTTPSystemTrustAsRoot, FiftyRequestsAtOnceAllTrustTheSystemBundle) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT_WITH_FRESH(systemBundle().parent_path());
    const TestCertificateAuthority system;
    test::writeFile(systemBundle(), system.certificatePEM());
    // Several servers, so that the connections are made at the same time
    // rather than queued behind one server's workers.
    std::vector<std::unique_ptr<LoopbackServer>> servers;
    for (int index = 0; index < 10; ++index) servers.push_back(serverSignedBy(&system));
    std::vector<std::string> outcomes(50);
    {
        std::vector<std::jthread> threads;
        for (std::size_t index = 0; index < outcomes.size(); ++index) {
            threads.emplace_back([&, index] { outcomes[index] = outcomeOf(*servers[index % servers.size()]); });
        }
    }
    EXPECT_EQ(outcomes, std::vector<std::string>(50, "ok"));
}

// The bundle is read at the first TLS connection and kept for the process:
// a bundle that disappears later changes nothing, and none is read before.
TEST(HTTPSystemTrustAsRoot, TheSystemBundleIsReadOnceAtTheFirstTLSConnection) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT_WITH_FRESH(systemBundle().parent_path());
    const TestCertificateAuthority system;
    const auto server = serverSignedBy(&system);
    test::writeFile(systemBundle(), system.certificatePEM());
    EXPECT_EQ(outcomeOf(*server), "ok");
    fs::remove(systemBundle());
    EXPECT_EQ(outcomeOf(*server), "ok");
    EXPECT_EQ(outcomeOf(*serverSignedBy(&system)), "ok");
    EXPECT_EQ(outcomeOf(*serverSignedBy(nullptr)), untrusted);
}

TEST(HTTPSystemTrustAsRoot, WithoutASystemBundleNothingIsTrustedUntilOneIsThere) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT_WITH_FRESH(systemBundle().parent_path());
    const TestCertificateAuthority system;
    const auto server = serverSignedBy(&system);
    EXPECT_EQ(outcomeOf(*server), noBundle);
    EXPECT_EQ(outcomeOf(*server), noBundle);
    EXPECT_TRUE(server->requests().empty());
    test::writeFile(systemBundle(), system.certificatePEM());
    EXPECT_EQ(outcomeOf(*server), "ok");
}

TEST(HTTPSystemTrustAsRoot, CertificatesNamedForTestingReplaceTheSystemBundle) {
    ORVENKAST_RUN_IN_PRIVATE_SYSTEM_ROOT_WITH_FRESH(systemBundle().parent_path());
    const TestCertificateAuthority system;
    const TestCertificateAuthority named;
    test::writeFile(systemBundle(), system.certificatePEM());
    const fs::path namedFile = test::scratchDirectory() / "named-ca.pem";
    test::writeFile(namedFile, named.certificatePEM());
    HTTP::trustOnlyForTesting(namedFile);
    EXPECT_EQ(outcomeOf(*serverSignedBy(&named)), "ok");
    EXPECT_EQ(outcomeOf(*serverSignedBy(&system)), untrusted);
    EXPECT_THROW(HTTP::trustOnlyForTesting(namedFile), std::logic_error);
}

}  // namespace
}  // namespace orvenkast
