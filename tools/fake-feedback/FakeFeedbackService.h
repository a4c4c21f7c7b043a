#pragma once
// A stateful stand-in for the feedback and support service on the fake HTTP server: new
// feedback opens a ticket with its own token, support replies come through control routes, and
// every route of the client answers as the service does, errors included. Tests script single
// answers to try the client against broken ones. Thread: the server's connection threads
// serve it; every public call is safe from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Expected.h"
#include "fake-http/FakeHttpServer.h"

namespace tessora::fakefeedback {

// One scripted answer for a method and path. A status, body or raw bytes replace the
// service's answer and leave its state alone; a delay or reset alone applies to the real
// answer, after the state changed.
struct FakeFeedbackScript {
    std::optional<int> status{};
    fakehttp::FakeHeaders headers{};
    std::optional<std::string> body{};
    std::chrono::milliseconds delay{0};
    std::optional<std::size_t> resetAfter{};
    std::optional<std::string> raw{};

    bool replacesAnswer() const { return status || body || raw; }
};

class FakeFeedbackService {
public:
    static constexpr std::size_t maximumTicketsPerUpdate = 50;

    static base::Expected<std::unique_ptr<FakeFeedbackService>, fakehttp::FakeHttpError> start(
        std::optional<fakehttp::FakeTls> tls = std::nullopt, std::uint16_t port = 0);
    ~FakeFeedbackService();
    FakeFeedbackService(const FakeFeedbackService&) = delete;
    FakeFeedbackService& operator=(const FakeFeedbackService&) = delete;

    fakehttp::FakeHttpServer& server() { return *m_server; }
    std::uint16_t port() const { return m_server->port(); }
    std::string url(std::string_view target) const { return m_server->url(target); }

    // One JSON line per request to the service's routes (not the control routes) once its
    // answer ended: method, target as sent, headers in wire order, body, start and end in ms
    // since the fake started.
    void setLog(std::function<void(const std::string& line)> log);

    // What the control routes do, for tests in the same process.
    std::optional<std::int64_t> addAgentMessage(std::int64_t ticket, std::string body,
                                                bool internal = false,
                                                std::optional<std::string> scheduledAt = std::nullopt);
    bool setStatus(std::int64_t ticket, std::string status);
    // "poll_after_s" of the next updates answers, in order; none leaves it out.
    void queuePollAfter(std::vector<std::optional<std::int64_t>> values);
    void script(std::string method, std::string path, FakeFeedbackScript answer);
    // GET /_fake/state's answer: tickets with tokens, messages and receipts, and how many
    // repeated Idempotency-Keys came.
    std::string stateJson() const;
    std::optional<std::string> token(std::int64_t ticket) const;
    std::size_t duplicates() const;

private:
    struct State;
    FakeFeedbackService();
    fakehttp::FakeResponse handle(const fakehttp::FakeRequest& request);
    fakehttp::FakeResponse control(const fakehttp::FakeRequest& request);
    fakehttp::FakeResponse serve(const fakehttp::FakeRequest& request);
    void logAnswer(const fakehttp::FakeRequest& request);

    std::unique_ptr<State> m_state;
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    // Last: its threads stop before the state goes.
    std::unique_ptr<fakehttp::FakeHttpServer> m_server;
};

}  // namespace tessora::fakefeedback
