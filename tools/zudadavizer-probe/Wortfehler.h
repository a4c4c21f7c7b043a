#pragma once
// The word error rate of a recognised text against the text that was spoken: texts are split at
// white space, lower-cased and stripped of punctuation, and the errors are the fewest word
// substitutions, insertions and deletions that turn the spoken words into the recognised ones.
// Thread: any; pure functions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zudadavizerprobe {

struct Wortfehler {
    std::int64_t fehler = 0;
    std::int64_t woerter = 0;  // of the spoken text

    friend bool operator==(const Wortfehler&, const Wortfehler&) = default;
};

// The words as they are compared; words of punctuation alone are dropped.
std::vector<std::string> vergleichsWoerter(std::string_view text);
Wortfehler wortfehler(std::string_view referenz, std::string_view erkannt);
// "WER: 16.7 % (2/12)"; "WER: – (f/0)" without spoken words.
std::string werText(const Wortfehler& wer);

}  // namespace zudadavizerprobe
