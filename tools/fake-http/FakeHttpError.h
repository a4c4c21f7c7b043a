#pragma once
// Why the fake HTTP server or its test CA could not be set up. Returned by
// FakeHttpServer::start and TestCertificateAuthority::create; plain values, any thread.

#include <string>

namespace tessora::fakehttp {

enum class FakeHttpError {
    socketFailed,       // no listening socket on 127.0.0.1
    tlsFailed,          // certificate or key not usable by the TLS server
    certificateFailed,  // the test CA or its files could not be made
};

// German text for test output.
std::string describe(FakeHttpError error);

}  // namespace tessora::fakehttp
