#pragma once
// Counts every global operator new of this test program, so that a test can show that a
// real-time path allocates nothing.

#include <cstddef>

namespace tessora::testing {

std::size_t allocationsSoFar();

}  // namespace tessora::testing
