// Fuzz target: the steuer reader of network input.
#include <cstdlib>

#include "Eingaenge.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!tessora::teilenfuzz::steuer({data, size})) std::abort();
    return 0;
}
