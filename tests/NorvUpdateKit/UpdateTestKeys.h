#pragma once
// One Ed25519 key pair per test process, for tokens and manifests the tests sign themselves.

#include "base/Bytes.h"
#include "base/Signing.h"

namespace tessora::update::test {

struct TestKeys {
    base::Bytes seed;
    base::Bytes publicKey;
};

inline const TestKeys& testKeys() {
    static const TestKeys made = [] {
        auto pair = base::ed25519::generateKeyPair();
        return TestKeys{pair->seed, pair->publicKey};
    }();
    return made;
}

}  // namespace tessora::update::test
