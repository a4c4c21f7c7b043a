#include "base/SecretBytes.h"

#include <openssl/crypto.h>

#include "base/Crypto.h"

namespace tessora::base {

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
    if (this != &other) {
        wipe();
        m_bytes = other.m_bytes;
    }
    return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
        other.wipe();
    }
    return *this;
}

bool SecretBytes::operator==(const SecretBytes& other) const {
    return constantTimeEquals(m_bytes, other.m_bytes);
}

void SecretBytes::wipe() noexcept {
    if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
    // A moved-from vector may keep capacity it did not hand over; release it wiped.
    m_bytes.shrink_to_fit();
}

}  // namespace tessora::base
