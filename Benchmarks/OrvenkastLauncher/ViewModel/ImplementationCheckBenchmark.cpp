// The view model's check of 50 listed implementations against a loopback
// ERP server that answers each check-implementation request after 300 ms,
// against `curl --parallel --parallel-max 50` fetching the same 50 URLs, in
// the same run. Every check runs at once on threads of its own, so the
// whole check should take about as long as one slow request; a small fixed
// pool would serialise them. The server answers "known", so each
// implementation costs one request.

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoreApplication>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "Foundation/URL.hpp"
#include "Logging/LogFile.hpp"
#include "Support/BenchmarkSupport.hpp"
#include "Support/LoopbackServer.hpp"
#include "ViewModel/LauncherViewModel.hpp"

namespace orvenkast {
namespace {

using namespace std::chrono_literals;

constexpr int implementations = 50;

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

void BM_ViewModelCheckOfFiftyImplementations(benchmark::State& state) {
    application();
    const URL base = slowServer().baseURL();
    LauncherViewModel::Settings settings;
    auto check = ImplementationCheck::Settings::builtIn();
    check.erpAddress = [base](std::string_view, std::string_view) {
        return ErpAddress::Resolution{base, ErpAddress::Source::implementationName};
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
    for (auto _ : state) {
        bool done = false;
        auto check = [](LauncherViewModel* model, bool* done) -> mainthread::Task<> {
            auto whole = model->removeUnavailableImplementations();
            co_await whole;
            *done = true;
        }(&model, &done);
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (!done) std::this_thread::sleep_for(1ms);
        }
        if (model.implementations().size() != listed.size()) state.SkipWithError("an implementation was removed");
    }
}
BENCHMARK(BM_ViewModelCheckOfFiftyImplementations)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_CurlParallelFifty(benchmark::State& state) {
    std::vector<std::string> arguments{"curl", "--parallel", "--parallel-max", "50", "--silent", "--fail"};
    for (int index = 0; index < implementations; ++index) {
        arguments.push_back("--output");
        arguments.push_back("/dev/null");
        arguments.push_back(slowServer().url("/check-implementation?iname=" + percentEncode(name(index))).absoluteString());
    }
    for (auto _ : state) bench::runQuietly(arguments);
}
BENCHMARK(BM_CurlParallelFifty)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
}  // namespace orvenkast
