#pragma once
// A test against the update service as the in-process fake server plays it: the main queue,
// the real HTTP client and the server, started before each test.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NorvUpdateKit/UpdateAPIClient.h"
#include "base/HttpClient.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "fake-http/FakeHttpServer.h"

namespace tessora::update::test {

class FakeServiceTest : public testing::Test {
protected:
    void SetUp() override {
        tessora::test::qtTestApp();
        auto server = fakehttp::FakeHttpServer::start();
        ASSERT_TRUE(server);
        m_server = std::move(*server);
    }

    // The server's address, the service's base.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_server->port()); }
    UpdateSession session() { return UpdateSession{m_http, m_main}; }

    base::MainQueue m_main;
    base::HttpClient m_http;
    std::unique_ptr<fakehttp::FakeHttpServer> m_server;
};

}  // namespace tessora::update::test
