// fake-http --port 0 [--script routes.json] [--ordner DIR [--ohne-bereiche]] [--rate BYTES]
//           [--tls] [--log FILE] [--protokoll FILE]
// Serves the script's routes on 127.0.0.1 until SIGINT or SIGTERM, and with --ordner every
// regular file below DIR at its path (with ranges, read from disk; --ohne-bereiche answers 200
// to every Range); script routes win over files. --rate paces every body. Prints "port N" once
// it listens, and with --tls "ca FILE", the certificate a client must trust. With --log, every
// request becomes one JSON line in FILE before it is answered: method, target, headers in wire
// order as [name, value] pairs, bodySize and ms since the start. With --protokoll, every answer
// becomes one JSON line once it has ended: method, target, range, status and body bytes sent.

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <signal.h>

#include "FakeHttpScript.h"
#include "fake-http/FakeHttpServer.h"
#include "fake-http/TestCertificateAuthority.h"

using namespace tessora::fakehttp;

namespace {

int usage() {
    std::fprintf(stderr,
                 "Aufruf: fake-http [--port N] [--script DATEI.json] [--ordner DIR [--ohne-bereiche]]\n"
                 "                  [--rate BYTES] [--tls] [--log DATEI] [--protokoll DATEI]\n");
    return 2;
}

// Appends one line per request. Thread: any connection thread of the server; lines never mix.
class RequestLog {
public:
    explicit RequestLog(const std::string& path) : m_file(path, std::ios::trunc) {}
    bool isOpen() const { return m_file.is_open(); }

    void write(const FakeRequest& request) {
        nlohmann::ordered_json headers = nlohmann::ordered_json::array();
        for (const auto& [name, value] : request.headers) {
            headers.push_back({name, value});
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(request.arrival - m_start);
        const nlohmann::ordered_json line = {{"method", request.method},
                                             {"target", request.target},
                                             {"headers", std::move(headers)},
                                             {"bodySize", request.body.size()},
                                             {"ms", ms.count()}};
        const std::lock_guard lock(sperre);
        m_file << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        m_file.flush();
    }

private:
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::mutex sperre;
    std::ofstream m_file;
};

// One line per answer. Thread: any connection thread; lines never mix.
class AnswerLog {
public:
    explicit AnswerLog(const std::string& path) : m_file(path, std::ios::trunc) {}
    bool isOpen() const { return m_file.is_open(); }

    void write(const FakeRequest& request, int status, std::size_t bodyBytes) {
        const auto range = request.header("Range");
        const nlohmann::ordered_json line = {{"method", request.method},
                                             {"target", request.target},
                                             {"range", range ? nlohmann::ordered_json(*range) : nullptr},
                                             {"status", status},
                                             {"bytes", bodyBytes}};
        const std::lock_guard lock(sperre);
        m_file << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        m_file.flush();
    }

private:
    std::mutex sperre;
    std::ofstream m_file;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> script;
    std::optional<std::string> logFile;
    std::optional<std::string> answerFile;
    std::optional<std::string> folder;
    bool ohneBereiche = false;
    unsigned long long rate = 0;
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
        } else if (argument == "--log" && i + 1 < argc) {
            logFile = argv[++i];
        } else if (argument == "--protokoll" && i + 1 < argc) {
            answerFile = argv[++i];
        } else if (argument == "--ordner" && i + 1 < argc) {
            folder = argv[++i];
        } else if (argument == "--ohne-bereiche") {
            ohneBereiche = true;
        } else if (argument == "--rate" && i + 1 < argc) {
            char* end = nullptr;
            rate = std::strtoull(argv[++i], &end, 10);
            if (*end != '\0') {
                return usage();
            }
        } else if (argument == "--tls") {
            tls = true;
        } else {
            return usage();
        }
    }
    if (!script && !folder) {
        return usage();
    }

    // Every thread inherits this mask, so the signals reach only the sigwait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::optional<RequestLog> log;
    if (logFile) {
        log.emplace(*logFile);
        if (!log->isOpen()) {
            std::fprintf(stderr, "fake-http: Protokoll nicht schreibbar: %s\n", logFile->c_str());
            return 1;
        }
    }

    std::optional<AnswerLog> answers;
    if (answerFile) {
        answers.emplace(*answerFile);
        if (!answers->isOpen()) {
            std::fprintf(stderr, "fake-http: Protokoll nicht schreibbar: %s\n", answerFile->c_str());
            return 1;
        }
    }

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
    if (log) {
        (*server)->setRequestObserver([&log](const FakeRequest& request) { log->write(request); });
    }
    if (answers) {
        (*server)->setAnswerObserver([&answers](const FakeRequest& request, int status, std::size_t bytes) {
            answers->write(request, status, bytes);
        });
    }
    if (folder) {
        (*server)->serveFolder(*folder, !ohneBereiche);
    }
    (*server)->setRate(rate);
    if (script) {
        if (const auto applied = applyScript(*script, **server); !applied) {
            std::fprintf(stderr, "fake-http: %s\n", applied.error().c_str());
            return 1;
        }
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
