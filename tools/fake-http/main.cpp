// fake-http --port 0 --script routes.json [--tls]
// Serves the script's routes on 127.0.0.1 until SIGINT or SIGTERM. Prints "port N" once it
// listens, and with --tls "ca FILE", the certificate a client must trust.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include <signal.h>

#include "FakeHttpScript.h"
#include "fake-http/FakeHttpServer.h"
#include "fake-http/TestCertificateAuthority.h"

using namespace tessora::fakehttp;

namespace {

int usage() {
    std::fprintf(stderr, "Aufruf: fake-http [--port N] --script DATEI.json [--tls]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> script;
    long port = 0;
    bool tls = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--script" && i + 1 < argc) {
            script = argv[++i];
        } else if (argument == "--port" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) {
                return usage();
            }
        } else if (argument == "--tls") {
            tls = true;
        } else {
            return usage();
        }
    }
    if (!script) {
        return usage();
    }

    // Every thread inherits this mask, so the signals reach only the sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::optional<TestCertificateAuthority> authority;
    if (tls) {
        auto made = TestCertificateAuthority::create();
        if (!made) {
            std::fprintf(stderr, "fake-http: %s\n", describe(made.error()).c_str());
            return 1;
        }
        authority.emplace(std::move(made).value());
    }
    auto server = FakeHttpServer::start(authority ? std::optional(authority->serverTls()) : std::nullopt,
                                        static_cast<std::uint16_t>(port));
    if (!server) {
        std::fprintf(stderr, "fake-http: %s\n", describe(server.error()).c_str());
        return 1;
    }
    if (const auto applied = applyScript(*script, **server); !applied) {
        std::fprintf(stderr, "fake-http: %s\n", applied.error().c_str());
        return 1;
    }
    std::printf("port %u\n", static_cast<unsigned>((*server)->port()));
    if (authority) {
        std::printf("ca %s\n", authority->caFile().c_str());
    }
    std::fflush(stdout);

    int received = 0;
    sigwait(&stop, &received);
    return 0;
}
