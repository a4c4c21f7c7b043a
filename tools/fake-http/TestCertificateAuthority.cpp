#include "fake-http/TestCertificateAuthority.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tessora::fakehttp {

namespace {

// The free function is a template argument, so the deleter holds no state and the unique_ptr needs
// no function pointer stored beside the object.
template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* object) const noexcept {
        Free(object);
    }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using File = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

// Valid from an hour ago, so a clock a little behind does not reject it, for one day.
constexpr long validFromSeconds = -3600;
// Both offsets count from now, not from each other: a certificate made at 12:00 is valid from
// 11:00 until 12:00 the next day, 25 hours in all.
constexpr long validForSeconds = 24 * 3600;

// Builds the extension from OpenSSL's text syntax. The context supplies the certificates that
// "hash" and "keyid" derive their values from. X509_add_ext stores a copy, at the end for -1, so
// the local extension is freed here either way.
bool addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    const Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

// A certificate for `key` named `commonName`, signed by `issuerKey`; self-signed without issuer.
Certificate makeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                            bool authority) {
    Certificate certificate(X509_new());
    std::uint64_t serial = 0;
    // Version 2 is the encoded value for X.509 v3, which extensions require. The shift clears the
    // serial's top bit, so it fits in eight DER bytes without a leading zero. The public key has
    // to be in place before the extensions, since the subject key identifier is hashed from it.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1 ||
        RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof(serial)) != 1 ||
        ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate.get()), serial >> 1) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), validFromSeconds) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), validForSeconds) == nullptr ||
        X509_set_pubkey(certificate.get(), key) != 1) {
        return nullptr;
    }
    // This points into the certificate, so the entry is added in place and the name must not be
    // freed.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0) != 1) {
        return nullptr;
    }
    // Without an issuer the certificate is its own signer; its subject must therefore be set
    // before it is copied as the issuer name.
    X509* signer = issuer != nullptr ? issuer : certificate.get();
    if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer)) != 1) {
        return nullptr;
    }
    // The leaf's authority key identifier is read from the CA's subject key identifier, so the CA
    // must carry its extensions before a leaf is made.
    const bool ok =
        authority
            ? addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
                  addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
                  addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash")
            : addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
                  addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature") &&
                  addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth") &&
                  addExtension(certificate.get(), signer, NID_subject_alt_name,
                               "IP:127.0.0.1,DNS:localhost") &&
                  addExtension(certificate.get(), signer, NID_authority_key_identifier, "keyid:always");
    // Signing comes last because the signature covers all the fields above; X509_sign returns the
    // signature's length, or 0 on failure.
    if (!ok || X509_sign(certificate.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) <= 0) {
        return nullptr;
    }
    return certificate;
}

bool writeCertificate(const std::filesystem::path& path, X509* certificate) {
    const File file(BIO_new_file(path.c_str(), "w"));
    return file && PEM_write_bio_X509(file.get(), certificate) == 1;
}

// Made 0600 whatever the umask: the folder may be kept.
bool writeKey(const std::filesystem::path& path, EVP_PKEY* key) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // The mode given to open counts only for a new file and is cut by the umask; this also
    // tightens an existing file, before any key bytes are written.
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return false;
    }
    // BIO_CLOSE hands the descriptor to the BIO, which closes it when freed.
    const File file(BIO_new_fd(fd, BIO_CLOSE));
    return file && PEM_write_bio_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

// The key pair, CA and leaf into the authority's folder; the key file readable by us alone.
bool writeFiles(const TestCertificateAuthority& authority) {
    // The CA key is never written and is gone on return, so no further leaf can be signed by this
    // CA later.
    const Key caKey(EVP_EC_gen("P-256"));
    const Key serverKey(EVP_EC_gen("P-256"));
    const Certificate caCertificate =
        caKey ? makeCertificate(caKey.get(), "Tessora Test CA", nullptr, nullptr, true) : nullptr;
    const Certificate serverCertificate =
        caCertificate && serverKey ? makeCertificate(serverKey.get(), "127.0.0.1", caCertificate.get(),
                                                     caKey.get(), false)
                                   : nullptr;
    // A failed key or certificate arrives here as null through the chain above, so nothing is
    // written unless both certificates exist.
    if (!serverCertificate || !writeCertificate(authority.caFile(), caCertificate.get()) ||
        !writeCertificate(authority.serverTls().certificateFile, serverCertificate.get()) ||
        !writeKey(authority.serverTls().keyFile, serverKey.get())) {
        // Leftover entries in the thread's OpenSSL error queue could be mistaken for the failure
        // of a later TLS call.
        ERR_clear_error();
        return false;
    }
    return true;
}

}  // namespace

base::Expected<TestCertificateAuthority, FakeHttpError> TestCertificateAuthority::create() {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
                          "/tessora-test-ca-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so pattern holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return base::unexpected(FakeHttpError::certificateFailed);
    }
    TestCertificateAuthority authority;
    authority.m_directory = pattern;
    if (!writeFiles(authority)) {
        return base::unexpected(FakeHttpError::certificateFailed);
    }
    return authority;
}

base::Expected<TestCertificateAuthority, FakeHttpError> TestCertificateAuthority::createIn(
    const std::filesystem::path& directory) {
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) {
        return base::unexpected(FakeHttpError::certificateFailed);
    }
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, error);
    TestCertificateAuthority authority;
    authority.m_directory = directory;
    authority.m_kept = true;
    const FakeTls server = authority.serverTls();
    // One missing file means making the whole set anew: without the CA key, a single replacement
    // could not match the rest.
    const bool present = std::filesystem::is_regular_file(authority.caFile(), error) &&
                         std::filesystem::is_regular_file(server.certificateFile, error) &&
                         std::filesystem::is_regular_file(server.keyFile, error);
    if (!present && !writeFiles(authority)) {
        return base::unexpected(FakeHttpError::certificateFailed);
    }
    return authority;
}


// The exchange leaves the source with an empty path, so its destructor removes nothing.
TestCertificateAuthority::TestCertificateAuthority(TestCertificateAuthority&& other) noexcept
    : m_directory(std::exchange(other.m_directory, {})), m_kept(other.m_kept) {}

TestCertificateAuthority& TestCertificateAuthority::operator=(TestCertificateAuthority&& other) noexcept {
    if (this != &other) {
        // The old folder goes before its path is overwritten; on self-assignment this would delete
        // the object's own files.
        removeDirectory();
        m_directory = std::exchange(other.m_directory, {});
        m_kept = other.m_kept;
    }
    return *this;
}

TestCertificateAuthority::~TestCertificateAuthority() { removeDirectory(); }

void TestCertificateAuthority::removeDirectory() noexcept {
    if (!m_directory.empty() && !m_kept) {
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
        m_directory.clear();
    }
}

}  // namespace tessora::fakehttp
