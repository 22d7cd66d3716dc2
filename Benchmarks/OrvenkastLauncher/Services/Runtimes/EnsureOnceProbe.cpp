// One `ensure` of the managed server in a process of its own (the
// launcher's services and our process set-up), so that
// ManagedPostgresBenchmark times it beside a bare pg_isready process: both
// pay a process start. Arguments: the
// server's root folder (pgsql/, data/) and its port. Exits with 0 when
// `ensure` returned, else with 1 and the error on standard error.

#include <cstdio>
#include <exception>
#include <string>

#include "Foundation/ProcessSetup.hpp"
#include "Foundation/Text.hpp"
#include "Services/Runtimes/ManagedPostgres.hpp"

int main(int argc, char** argv) {
    using namespace orvenkast;
    const auto port = argc == 3 ? text::toInteger<int>(argv[2]) : std::nullopt;
    if (!port) {
        std::fputs("usage: EnsureOnceProbe <root> <port>\n", stderr);
        return 2;
    }
    initializeProcess();
    auto settings = ManagedPostgres::Settings::builtIn();
    settings.root = argv[1];
    settings.connection.port = *port;
    try {
        ManagedPostgres(settings).ensure([](std::string) {});
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
