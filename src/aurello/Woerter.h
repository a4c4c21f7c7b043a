#pragma once
// Words from the recogniser's tokens: a token that begins with "▁" or a blank starts a word,
// others continue it, punctuation attaches to the word before it.
// Thread: any; pure functions.

#include <string>
#include <vector>

#include "aurello/Erkennungspaket.h"

namespace aurello {

struct Wort {
    std::string w;  // with the punctuation the recogniser attached
    double a = 0;   // stream seconds
    double e = 0;
    float s = 0;
};

// `versatz`: stream seconds of the first decoded sample.
std::vector<Wort> woerterAusTokens(const std::vector<TokenZeit>& tokens, double versatz);

}  // namespace aurello
