#pragma once
// Test vectors are written in hex; a malformed literal fails the test that uses it.

#include <gtest/gtest.h>

#include <string_view>

#include "base/Bytes.h"
#include "base/Crypto.h"

namespace tessora::base::test {

inline Bytes unhex(std::string_view text) {
    auto bytes = fromHex(text);
    EXPECT_TRUE(bytes.has_value()) << text;
    return bytes.value_or(Bytes{});
}

}  // namespace tessora::base::test
