#include "NorvKamera/speech/AppleSprachdaten.h"

#include <algorithm>

namespace tessora {

std::string_view AppleSprachdaten::name(Stand stand) {
    switch (stand) {
    case Stand::bereit:
        return "bereit";
    case Stand::fehlen:
        return "fehlen";
    case Stand::nicht:
        return "nicht";
    }
    return "nicht";
}

QCoro::Task<AppleSprachdaten::Stand> AppleSprachdaten::erkennung(std::string /*locale*/) {
    co_return Stand::nicht;
}

QCoro::Task<AppleSprachdaten::Stand> AppleSprachdaten::uebersetzung(std::string /*quelle*/,
                                                                    std::string /*ziel*/) {
    co_return Stand::nicht;
}

AppleSprachdaten::Stand AppleSprachdaten::gesamt(const std::vector<Stand>& staende) {
    const auto enthaelt = [&](Stand stand) {
        return std::find(staende.begin(), staende.end(), stand) != staende.end();
    };
    if (staende.empty() || enthaelt(Stand::nicht)) return Stand::nicht;
    if (enthaelt(Stand::fehlen)) return Stand::fehlen;
    return Stand::bereit;
}

}  // namespace tessora
