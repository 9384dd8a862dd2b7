// quillary-signin-server: the sign-in server stand-in (see SignInServer.h).
//   quillary-signin-server --folder DIR [--port N] [--port-file FILE]
//                          [--tls-cert CHAIN.pem --tls-key KEY.pem [--tls-port N] [--tls-port-file FILE]]
// With a certificate it also serves HTTPS (prints "tls on PORT").
// Listens on 127.0.0.1 (port 0: any free port), prints "listening on PORT",
// writes the port to FILE when given, and serves until SIGTERM or SIGINT.
#include "SignInServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <pthread.h>
#include <signal.h>

int main(int argc, char** argv) {
    std::string folder, portFile, tlsCert, tlsKey, tlsPortFile;
    unsigned long port = 0, tlsPort = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--folder")) folder = argv[i + 1];
        else if (!std::strcmp(argv[i], "--port")) port = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--port-file")) portFile = argv[i + 1];
        else if (!std::strcmp(argv[i], "--tls-cert")) tlsCert = argv[i + 1];
        else if (!std::strcmp(argv[i], "--tls-key")) tlsKey = argv[i + 1];
        else if (!std::strcmp(argv[i], "--tls-port")) tlsPort = std::strtoul(argv[i + 1], nullptr, 10);
        else if (!std::strcmp(argv[i], "--tls-port-file")) tlsPortFile = argv[i + 1];
    }
    if (folder.empty() || port > 65535 || tlsPort > 65535 || tlsCert.empty() != tlsKey.empty()) {
        std::fprintf(stderr, "usage: quillary-signin-server --folder DIR [--port N] [--port-file FILE]\n");
        return 2;
    }
    // Blocked before the serving thread starts, so only sigwait takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    SignInServer server(folder);
    if (!server.start(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%lu\n", port);
        return 1;
    }
    if (!tlsCert.empty() && !server.startTls(tlsCert, tlsKey, static_cast<uint16_t>(tlsPort))) {
        std::fprintf(stderr, "cannot serve HTTPS on 127.0.0.1:%lu with %s\n", tlsPort, tlsCert.c_str());
        return 1;
    }
    if (!tlsPortFile.empty()) std::ofstream(tlsPortFile) << server.tlsPort();
    if (!portFile.empty()) std::ofstream(portFile) << server.port();
    std::printf("listening on %u\n", server.port());
    if (!tlsCert.empty()) std::printf("tls on %u\n", server.tlsPort());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
    return 0;
}
