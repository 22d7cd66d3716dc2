// The view model's check of 50 listed implementations against their ERP
// servers, each answering its check-implementation request after 300 ms,
// beside `curl --parallel --parallel-immediate --parallel-max 50` fetching
// the same 50 URLs in a process of its own. Every check runs at once, so the
// whole check should take about one slow request plus a small constant; a
// pool, a connection limit or a lock that made one request wait for another
// would add a round. The servers answer "known", so each implementation
// costs one address resolution and one request.
//
// The addresses are resolved as at every start of the launcher: by the
// name-service resolver with cold caches (each implementation's own host,
// then the probe of the zone's honesty), and the request's host is the one
// resolved. The hosts are "empresa-<n>.erp.localhost", which libcurl (and
// curl) connect to on the loopback without asking a name server; the
// system's getaddrinfo knows no names below localhost, so the resolver looks
// each listed host up as "localhost" through it, and the probe of a made-up
// name finds nothing, as from an honest name service, without asking an
// outside one. The servers speak plain http on one loopback port (the
// program trusts no test certificate), so the resolved URL gets that scheme
// and port.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "Erp/ErpAddress.hpp"
#include "Foundation/URL.hpp"
#include "Logging/LogFile.hpp"
#include "Support/BenchmarkSupport.hpp"
#include "Support/LoopbackServer.hpp"
#include "ViewModel/LauncherViewModel.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;

constexpr int implementations = 50;
constexpr int runs = 11;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "ImplementationCheckBenchmark";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Answers every check after 300 ms, with room for all of them at once.
test::LoopbackServer& slowServer() {
    static test::LoopbackServer* server = [] {
        auto* made = new test::LoopbackServer(test::LoopbackServer::Scheme::http, 0, 2 * implementations);
        made->handle("GET", "/check-implementation", [made](const httplib::Request& request, httplib::Response& response) {
            made->pause(300ms);
            response.status = 200;
            response.set_content(nlohmann::json{{"iname", request.get_param_value("iname")}}.dump(), "application/json");
        });
        return made;
    }();
    return *server;
}

std::string name(int index) { return "EMPRESA-" + std::to_string(index); }

// The resolver of the check: the launcher's, on the domain "localhost".
ErpAddress& resolver() {
    static ErpAddress* instance = [] {
        auto listed = std::make_shared<std::set<std::string>>();
        for (int index = 0; index < implementations; ++index) {
            listed->insert(*ErpAddress::label(name(index)) + "." + ErpAddress::zone("PROD", "localhost"));
        }
        ErpAddress::Options options = ErpAddress::builtInOptions();
        options.domain = "localhost";
        options.lookup = [listed](const std::string& host) {
            return listed->contains(host) ? ErpAddress::systemLookup("localhost") : ErpAddress::Lookup::notFound;
        };
        return new ErpAddress(options);  // never destroyed: lookups may outlive it
    }();
    return *instance;
}

// The resolved server, reached over plain http on the loopback server's port.
URL servedURL(const URL& resolved) {
    return URL::fromTrusted("http://" + resolved.host() + ":" + std::to_string(slowServer().port()));
}

void BM_ViewModelCheckOfFiftyImplementations(benchmark::State& state) {
    application();
    slowServer();
    LauncherViewModel::Settings settings;
    auto check = ImplementationCheck::Settings::builtIn();
    check.erpAddress = [](std::string_view environment, std::string_view implementation) {
        ErpAddress::Resolution resolution = resolver().resolve(environment, implementation);
        resolution.url = servedURL(resolution.url);
        return resolution;
    };
    settings.implementationCheck = std::make_shared<const ImplementationCheck>(check);
    settings.timer = mainthread::qtTimer();
    settings.diagnosticLog = &LogFile::launcher();
    LauncherViewModel model({"ImplementationCheckBenchmark"}, settings);
    LauncherViewModel::List listed;
    for (int index = 0; index < implementations; ++index) {
        listed.push_back(std::make_shared<Implementation>(name(index), name(index), "", "PROD", DatabaseMode::noDatabase));
    }
    model.setImplementations(listed);
    const std::size_t requestsBefore = slowServer().requests().size();
    for (auto _ : state) {
        state.PauseTiming();
        resolver().resetCaches();  // a start of the launcher finds no host trusted yet
        state.ResumeTiming();
        bool done = false;
        auto whole = [](LauncherViewModel* model, bool* done) -> mainthread::Task<> {
            auto check = model->removeUnavailableImplementations();
            co_await check;
            *done = true;
        }(&model, &done);
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    if (model.implementations().size() != listed.size()) state.SkipWithError("an implementation was removed");
    const std::vector<test::RecordedRequest> requests = slowServer().requests();
    std::set<std::string> hosts;
    for (std::size_t index = requestsBefore; index < requests.size(); ++index) {
        hosts.insert(requests[index].header("Host").value_or(""));
    }
    if (requests.size() - requestsBefore != static_cast<std::size_t>(state.iterations()) * implementations ||
        hosts.size() != implementations) {
        state.SkipWithError("not every implementation was asked once at its own host");
    }
}
BENCHMARK(BM_ViewModelCheckOfFiftyImplementations)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(runs);

void BM_CurlParallelFifty(benchmark::State& state) {
    std::vector<std::string> arguments{"curl",          "--parallel", "--parallel-immediate", "--parallel-max",
                                       "50",            "--silent",   "--fail"};
    for (int index = 0; index < implementations; ++index) {
        const URL resolved = resolver().resolve("PROD", name(index)).url;
        arguments.push_back("--output");
        arguments.push_back("/dev/null");
        arguments.push_back(ImplementationCheck::requestURL(servedURL(resolved), name(index)).absoluteString());
    }
    for (auto _ : state) bench::runQuietly(arguments);
}
BENCHMARK(BM_CurlParallelFifty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(runs);

}  // namespace
}  // namespace orvenkast
