// fake-feedback [--port N] [--print-port] [--tls-dir DIR] [--log FILE]
// Serves the feedback and support routes on 127.0.0.1 until SIGINT or SIGTERM, with the
// control routes under /_fake/. --print-port prints the port alone on a line once it listens.
// --tls-dir serves TLS with a test CA kept in DIR (ca.pem is what a client trusts; a CA found
// there is used again). --log appends one JSON line per service request once it was answered.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <signal.h>

#include "fake-feedback/FakeFeedbackService.h"
#include "fake-http/TestCertificateAuthority.h"

using namespace tessora;

namespace {

int usage() {
    std::fprintf(stderr, "Aufruf: fake-feedback [--port N] [--print-port] [--tls-dir DIR] [--log DATEI]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    long port = 0;
    bool printPort = false;
    std::optional<std::string> tlsDir;
    std::optional<std::string> logFile;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--port" && i + 1 < argc) {
            char* end = nullptr;
            port = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || port < 0 || port > 65535) return usage();
        } else if (argument == "--print-port") {
            printPort = true;
        } else if (argument == "--tls-dir" && i + 1 < argc) {
            tlsDir = argv[++i];
        } else if (argument == "--log" && i + 1 < argc) {
            logFile = argv[++i];
        } else {
            return usage();
        }
    }

    // Every thread inherits this mask, so the signals reach only the sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::ofstream log;
    std::mutex logLock;
    if (logFile) {
        log.open(*logFile, std::ios::app);
        if (!log) {
            std::fprintf(stderr, "fake-feedback: Protokoll nicht schreibbar: %s\n", logFile->c_str());
            return 1;
        }
    }

    std::optional<fakehttp::TestCertificateAuthority> authority;
    if (tlsDir) {
        auto made = fakehttp::TestCertificateAuthority::createIn(*tlsDir);
        if (!made) {
            std::fprintf(stderr, "fake-feedback: %s\n", fakehttp::describe(made.error()).c_str());
            return 1;
        }
        authority.emplace(std::move(made).value());
    }
    auto service = fakefeedback::FakeFeedbackService::start(
        authority ? std::optional(authority->serverTls()) : std::nullopt, static_cast<std::uint16_t>(port));
    if (!service) {
        std::fprintf(stderr, "fake-feedback: %s\n", fakehttp::describe(service.error()).c_str());
        return 1;
    }
    if (logFile) {
        (*service)->setLog([&](const std::string& line) {
            const std::lock_guard lock(logLock);
            log << line << '\n';
            log.flush();
        });
    }
    if (printPort) {
        std::printf("%u\n", static_cast<unsigned>((*service)->port()));
        std::fflush(stdout);
    }
    std::fprintf(stderr, "fake-feedback: %s\n", (*service)->url("/").c_str());

    int received = 0;
    sigwait(&stop, &received);
    return 0;
}
