#pragma once
// A throwaway certificate authority for TLS tests: made at test time with OpenSSL, it writes a
// CA certificate and a server certificate for 127.0.0.1 and localhost (with its key) as PEM into
// a fresh temporary folder, removed again by the destructor (or into a given folder, kept). Thread: any; create() blocks for
// the key generation. Moved-from objects own no folder. Failure: FakeHttpError::certificateFailed.

#include <filesystem>

#include "base/Expected.h"
#include "fake-http/FakeHttpError.h"
#include "fake-http/FakeHttpServer.h"

namespace tessora::fakehttp {

class TestCertificateAuthority {
public:
    static base::Expected<TestCertificateAuthority, FakeHttpError> create();
    // The same files in `directory` (made 0700 when missing), kept there: a CA found there
    // from an earlier run is used again, so its clients keep trusting it.
    static base::Expected<TestCertificateAuthority, FakeHttpError> createIn(
        const std::filesystem::path& directory);

    TestCertificateAuthority(TestCertificateAuthority&& other) noexcept;
    TestCertificateAuthority& operator=(TestCertificateAuthority&& other) noexcept;
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;
    ~TestCertificateAuthority();

    const std::filesystem::path& directory() const { return m_directory; }
    // What a client trusts to talk to the server.
    std::filesystem::path caFile() const { return m_directory / "ca.pem"; }
    // The server's certificate chain and key, for FakeHttpServer::start.
    FakeTls serverTls() const { return {m_directory / "server.pem", m_directory / "server-key.pem"}; }

private:
    TestCertificateAuthority() = default;
    void removeDirectory() noexcept;

    std::filesystem::path m_directory;
    bool m_kept = false;
};

}  // namespace tessora::fakehttp
