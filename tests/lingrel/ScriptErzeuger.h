#pragma once
// A generator for tests: records the six arguments of every call and answers from a script,
// or, when the script is empty, like the echo model: the source words that follow the prefix.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "lingrel/Erzeuger.h"
#include "lingrel/Schnitte.h"
#include "lingrel/Text.h"

namespace mt::test {

struct Aufruf {
    std::string quelle;
    std::vector<std::string> praefix;
    bool satzendeWeg;
    std::int32_t anzahl;
    std::int32_t deckel;
    bool mindestensZwei;
    bool operator==(const Aufruf&) const = default;
};

inline std::ostream& operator<<(std::ostream& aus, const Aufruf& a) {
    aus << "erzeuge(\"" << a.quelle << "\", [";
    for (const auto& w : a.praefix) aus << w << ",";
    return aus << "], " << a.satzendeWeg << ", " << a.anzahl << ", " << a.deckel << ", "
               << a.mindestensZwei << ")";
}

inline Woerter u32(const std::vector<std::string>& woerter) {
    Woerter liste;
    for (const auto& w : woerter) liste.push_back(zuU32(w));
    return liste;
}

inline std::vector<std::string> utf8(const Woerter& woerter) {
    std::vector<std::string> liste;
    for (const auto& w : woerter) liste.push_back(zuUtf8(w));
    return liste;
}

class ScriptErzeuger final : public Erzeuger {
public:
    std::vector<Aufruf> aufrufe;
    std::deque<std::vector<std::string>> skript;
    std::optional<std::string> fehler;  // thrown by the next call
    std::function<void(const Aufruf&)> beiAufruf;  // runs inside every call, e.g. to be slow
    // The first calls answer like the echo model and leave the script, the hook and the error
    // to the calls after them (lauf's warm-up).
    std::size_t vorlauf = 0;

    Woerter erzeuge(const U32& quelle, const Woerter& praefix, bool satzendeWeg,
                    std::int32_t anzahl, std::int32_t deckel, bool mindestensZwei) override {
        aufrufe.push_back(
            {zuUtf8(quelle), utf8(praefix), satzendeWeg, anzahl, deckel, mindestensZwei});
        const bool geskriptet = aufrufe.size() > vorlauf;
        if (geskriptet && beiAufruf) beiAufruf(aufrufe.back());
        if (geskriptet && fehler) {
            const std::string text = *fehler;
            fehler.reset();
            throw std::runtime_error(text);
        }
        if (geskriptet && !skript.empty()) {
            auto antwort = u32(skript.front());
            skript.pop_front();
            return antwort;
        }
        const Woerter woerter = trenne(quelle);
        Woerter neu;
        for (std::size_t i = praefix.size(); i < woerter.size(); ++i) {
            if (anzahl > 0 && neu.size() == static_cast<std::size_t>(anzahl)) break;
            neu.push_back(satzendeWeg ? rstripZeichen(woerter[i], kSatzende) : woerter[i]);
        }
        return neu;
    }
};

}  // namespace mt::test
