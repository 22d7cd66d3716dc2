// A loopback stand-in of the maker's download server for the README's main
// job: serves the files below a folder over http on 127.0.0.1 and a given
// port until it receives SIGTERM or SIGINT.
//
//   orvenkast-download-server <port> <folder>
//
// GET /<relative path> answers the file <folder>/<relative path>; anything
// else is 404. Prints "Servidor de descargas: http://127.0.0.1:<port>/" once
// it listens.
#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "Foundation/ProcessSetup.hpp"
#include "Support/LoopbackServer.hpp"

int main(int argc, char** argv) {
    orvenkast::initializeProcess();
    if (argc != 3) {
        std::cerr << "usage: orvenkast-download-server <port> <folder>\n";
        return 2;
    }
    const int port = std::atoi(argv[1]);
    if (port <= 0 || port > 65535) {
        std::cerr << "orvenkast-download-server: invalid port " << argv[1] << "\n";
        return 2;
    }
    // Block the stop signals before any thread starts, then wait for one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    try {
        orvenkast::test::LoopbackServer server(orvenkast::test::LoopbackServer::Scheme::http, port);
        server.serveFolder("/", argv[2]);
        std::cout << "Servidor de descargas: " << server.baseURL().absoluteString() << "/" << std::endl;
        int received = 0;
        sigwait(&stopSignals, &received);
    } catch (const std::exception& error) {
        std::cerr << "orvenkast-download-server: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
