/*
 * Makes the length check the only way to build a key from bytes; the lengths are those of AES-128,
 * AES-192 and AES-256.
 */
#include "CharacterRender/figure/SymmetricKey.h"

namespace tessora {

base::Expected<SymmetricKey, base::CryptoError> SymmetricKey::make(base::ByteView bytes) {
    if (bytes.size() != 16 && bytes.size() != 24 && bytes.size() != 32)
        return base::Unexpected(base::CryptoError::invalidKey);
    return SymmetricKey(base::SecretBytes(bytes));
}

}  // namespace tessora
