#pragma once
// Ed25519 (RFC 8032, pure): the program verifies catalogues, lexicons and update tokens against
// public keys from settings and resources; signing and key generation are for tests and tools.
// Thread: any; nothing keeps state. verify() answers false for anything that is not a valid
// signature, wrong sizes included; the rest fail with CryptoError. Results belong to the caller.

#include <cstddef>
#include <optional>
#include <string>

#include "base/Bytes.h"
#include "base/Crypto.h"
#include "base/Expected.h"

namespace tessora::base::ed25519 {

inline constexpr std::size_t publicKeySize = 32;
inline constexpr std::size_t seedSize = 32;  // the private key as RFC 8032 writes it
inline constexpr std::size_t signatureSize = 64;

struct KeyPair {
    Bytes seed;
    Bytes publicKey;
};

// Also refuses a non-canonical S (S >= L), so a signature cannot be altered and still pass.
bool verify(ByteView publicKey, ByteView message, ByteView signature) noexcept;

Expected<KeyPair, CryptoError> generateKeyPair() noexcept;
Expected<Bytes, CryptoError> publicKeyFromSeed(ByteView seed) noexcept;
Expected<Bytes, CryptoError> sign(ByteView seed, ByteView message) noexcept;

// The seed of an Ed25519 private key in a PKCS#8 PEM file (openssl genpkey's form included);
// nullopt for an unreadable file, another key type or anything that is no such key.
std::optional<Bytes> readPrivateKeyPem(const std::string& file) noexcept;
// Writes the seed as PKCS#8 PEM, readable by its owner only from the first byte on; a link in
// the last place is not followed. False when any step fails.
bool writePrivateKeyPem(const std::string& file, ByteView seed) noexcept;

}  // namespace tessora::base::ed25519
