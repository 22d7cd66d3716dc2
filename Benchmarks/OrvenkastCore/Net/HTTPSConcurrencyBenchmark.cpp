// Fifty HTTPS requests at once, each to a loopback server of its own that
// answers after 300 ms, against `curl --parallel --parallel-immediate
// --parallel-max 50` fetching the same 50 URLs in its own process, rounds
// alternated. Ours trusts the system's CA bundle with a test authority
// added (which signs the servers' certificates), so that it loads as many
// certificates as a request against the system's trust does, through the
// store every connection shares. With no
// request waiting for another, a round takes one 300 ms answer and a small
// constant. curl is given only the test authority (--cacert), its fastest
// form: with the whole bundle as its CA file it loads it for every
// connection and takes several times longer. The first round of ours, which loads the store, is reported on
// its own; the 11 rounds after it give the median and the 90th percentile.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/CurlLibrary.hpp"
#include "Foundation/FileIO.hpp"
#include "Net/HTTP.hpp"
#include "Support/BenchmarkSupport.hpp"
#include "Support/LoopbackServer.hpp"

namespace orvenkast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int requests = 50;
constexpr int rounds = 11;

// libcurl's built-in CA file (the system bundle), empty when it has none.
std::string systemBundle() {
    const curlLibrary::Functions& curl = curlLibrary::functions();
    std::unique_ptr<CURL, decltype(curl.easyCleanup)> easy(curl.easyInit(), curl.easyCleanup);
    char* file = nullptr;
    curl.easyGetinfo(easy.get(), CURLINFO_CAINFO, &file);
    return file ? file : "";
}

struct Fixture {
    Fixture() {
        const std::string bundle = systemBundle();
        std::string trusted =
            bundle.empty() ? std::string()
                           : readWholeFile(bundle, std::numeric_limits<std::size_t>::max(), FinalLink::follow).value_or("");
        trusted += "\n" + authority.certificatePEM();
        replaceFileAtomically(trustedFile, trusted, 0644);
        replaceFileAtomically(authorityFile, authority.certificatePEM(), 0644);
        HTTP::trustOnlyForTesting(trustedFile);
        for (int index = 0; index < requests; ++index) {
            auto& server = servers.emplace_back(std::make_unique<test::LoopbackServer>(test::LoopbackServer::Options{
                .scheme = test::LoopbackServer::Scheme::https, .authority = &authority}));
            test::LoopbackServer* made = server.get();
            made->handle("GET", "/check", [made](const httplib::Request&, httplib::Response& response) {
                made->pause(300ms);
                response.set_content("ok", "text/plain");
            });
            urls.push_back(made->url("/check").absoluteString());
        }
    }
    test::TestCertificateAuthority authority;
    fs::path trustedFile = bench::scratchDirectory() / "trusted.pem";
    fs::path authorityFile = bench::scratchDirectory() / "authority.pem";
    std::vector<std::unique_ptr<test::LoopbackServer>> servers;
    std::vector<std::string> urls;
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// One round of ours: every request on a thread of its own, as the check of
// the implementations sends them. False when an answer was not "ok".
bool oursOnce(const Fixture& f) {
    std::vector<std::string> bodies(requests);
    {
        std::vector<std::jthread> threads;
        for (int index = 0; index < requests; ++index) {
            threads.emplace_back([&, index] {
                try {
                    bodies[index] = HTTP::data(HTTP::request(URL::fromTrusted(f.urls[index])), HTTP::session(10s));
                } catch (const std::exception& error) {
                    bodies[index] = error.what();
                }
            });
        }
    }
    return std::all_of(bodies.begin(), bodies.end(), [](const std::string& body) { return body == "ok"; });
}

void curlOnce(const Fixture& f) {
    std::vector<std::string> arguments{"curl",    "--parallel",           "--parallel-immediate", "--parallel-max",
                                       "50",      "--cacert",             f.authorityFile.string(), "--silent",
                                       "--fail"};
    for (const auto& url : f.urls) {
        arguments.push_back("--output");
        arguments.push_back("/dev/null");
        arguments.push_back(url);
    }
    bench::runQuietly(arguments);
}

double millisecondsOf(const std::function<void()>& round) {
    const auto started = Clock::now();
    round();
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

// Nearest rank.
double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(share * static_cast<double>(values.size())));
    return values[std::max<std::size_t>(rank, 1) - 1];
}

void BM_FiftyHTTPSAtOnceBesideCurlParallel(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        bool ok = true;
        const double first = millisecondsOf([&] { ok = oursOnce(f) && ok; });
        curlOnce(f);  // its files into the page cache
        std::vector<double> ours, curl;
        for (int round = 0; round < rounds; ++round) {
            ours.push_back(millisecondsOf([&] { ok = oursOnce(f) && ok; }));
            curl.push_back(millisecondsOf([&] { curlOnce(f); }));
        }
        if (!ok) state.SkipWithError("a request failed");
        state.counters["ours_first_ms"] = first;
        state.counters["ours_median_ms"] = percentile(ours, 0.5);
        state.counters["ours_p90_ms"] = percentile(ours, 0.9);
        state.counters["curl_median_ms"] = percentile(curl, 0.5);
        state.counters["curl_p90_ms"] = percentile(curl, 0.9);
    }
}
BENCHMARK(BM_FiftyHTTPSAtOnceBesideCurlParallel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace orvenkast
