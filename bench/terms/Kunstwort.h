#pragma once
// Made-up words for the terms benchmarks: capitalised, built from syllables, different for every
// number, so large lexicons and term lists need no data files. Thread: any; pure.

#include <cstdint>
#include <string>

namespace tessora::bench {

inline std::string kunstwort(std::uint64_t n) {
    static constexpr char silben[][3] = {"ka", "lo", "mi", "ne", "ru", "sa", "te", "vo",
                                         "bi", "da", "fu", "go", "he", "ji", "po", "zu"};
    std::string text;
    do {
        text += silben[n % 16];
        n /= 16;
    } while (n > 0);
    text.front() = static_cast<char>(text.front() - 'a' + 'A');
    return text;
}

}  // namespace tessora::bench
