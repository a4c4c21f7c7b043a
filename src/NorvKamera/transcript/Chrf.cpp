#include "NorvKamera/transcript/Chrf.h"

#include <algorithm>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace tessora {

namespace {

// Both spellings of the Romanian letters: the cedilla forms people type, the comma forms the
// orthography asks for. Replaced after NFC, which has composed any decomposed cedilla.
struct Ersatz {
    UChar32 von;
    UChar32 nach;
};
constexpr Ersatz chrfErsatz[] = {{0x015F, 0x0219}, {0x0163, 0x021B}};

icu::UnicodeString ohneLeerraum(const icu::UnicodeString& text) {
    icu::UnicodeString rest;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        if (!u_isUWhiteSpace(c)) rest.append(c);
        i += U16_LENGTH(c);
    }
    return rest;
}

std::string normalesZeichen(const icu::UnicodeString& cluster, const icu::Normalizer2& nfc) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString zeichen = nfc.normalize(cluster, status);
    if (U_FAILURE(status)) zeichen = cluster;
    for (const Ersatz& ersatz : chrfErsatz) {
        zeichen.findAndReplace(icu::UnicodeString(ersatz.von), icu::UnicodeString(ersatz.nach));
    }
    std::string utf8;
    zeichen.toUTF8String(utf8);
    return utf8;
}

}  // namespace

std::vector<std::string> chrfZeichen(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    // Removed before splitting, so a combining mark after a blank joins the character before it.
    const icu::UnicodeString rest = ohneLeerraum(unicode);

    std::vector<std::string> zeichen;
    if (rest.isEmpty()) return zeichen;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // Making a break iterator costs more than scoring a sentence; each thread keeps one.
    thread_local std::unique_ptr<icu::BreakIterator> grenzen(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || nfc == nullptr || !grenzen) {
        // Without ICU's data every code point stands for itself.
        for (int32_t i = 0; i < rest.length();) {
            const UChar32 c = rest.char32At(i);
            std::string utf8;
            icu::UnicodeString(c).toUTF8String(utf8);
            zeichen.push_back(std::move(utf8));
            i += U16_LENGTH(c);
        }
        return zeichen;
    }
    grenzen->setText(rest);
    int32_t anfang = grenzen->first();
    for (int32_t ende = grenzen->next(); ende != icu::BreakIterator::DONE;
         anfang = ende, ende = grenzen->next()) {
        zeichen.push_back(normalesZeichen(icu::UnicodeString(rest, anfang, ende - anfang), *nfc));
    }
    return zeichen;
}

namespace {

// The characters joined once, so every n-gram is a view of that text.
struct Verkettet {
    std::string text;
    std::vector<std::size_t> grenzen;  // start of each character, then the end

    explicit Verkettet(const std::vector<std::string>& zeichen) {
        grenzen.reserve(zeichen.size() + 1);
        for (const std::string& z : zeichen) {
            grenzen.push_back(text.size());
            text += z;
        }
        grenzen.push_back(text.size());
    }
    std::size_t anzahl() const { return grenzen.size() - 1; }
    std::string_view gramm(std::size_t i, std::size_t n) const {
        return std::string_view(text).substr(grenzen[i], grenzen[i + n] - grenzen[i]);
    }
};

std::unordered_map<std::string_view, int> zaehle(const Verkettet& zeichen, std::size_t n) {
    std::unordered_map<std::string_view, int> zaehler;
    if (n < 1 || zeichen.anzahl() < n) return zaehler;
    zaehler.reserve(zeichen.anzahl() - n + 1);
    for (std::size_t i = 0; i + n <= zeichen.anzahl(); ++i) ++zaehler[zeichen.gramm(i, n)];
    return zaehler;
}

// The sorted n-grams, so two lists are matched by one merge without a hash table.
void sortierteGramme(const Verkettet& zeichen, std::size_t n,
                     std::vector<std::string_view>& gramme) {
    gramme.clear();
    for (std::size_t i = 0; i + n <= zeichen.anzahl(); ++i) gramme.push_back(zeichen.gramm(i, n));
    std::sort(gramme.begin(), gramme.end());
}

// The sum over distinct n-grams of the smaller count in the two sorted lists.
double gemeinsam(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
    double treffer = 0;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            ++treffer;
            ++i;
            ++j;
        }
    }
    return treffer;
}

}  // namespace

std::unordered_map<std::string, int> ngramme(const std::vector<std::string>& zeichen, int n) {
    std::unordered_map<std::string, int> zaehler;
    if (n < 1) return zaehler;
    const Verkettet verkettet(zeichen);
    for (const auto& [gramm, mal] : zaehle(verkettet, static_cast<std::size_t>(n))) {
        zaehler.emplace(gramm, mal);
    }
    return zaehler;
}

double chrf(std::string_view hypothese, std::string_view referenz, int n, double beta) {
    const Verkettet h(chrfZeichen(hypothese));
    const Verkettet r(chrfZeichen(referenz));
    if (h.anzahl() == 0 || r.anzahl() == 0) return 0;

    // Lengths without n-grams on one side add a tiny term to the sums but do not divide them.
    constexpr double winzig = 1e-16;
    double praezisionSumme = 0;
    double trefferquoteSumme = 0;
    int wirksam = 0;
    double treffer = 0;
    std::vector<std::string_view> hGramme;
    std::vector<std::string_view> rGramme;
    for (int k = 1; k <= n; ++k) {
        const auto laenge = static_cast<std::size_t>(k);
        const auto anzahl = [&](std::size_t zeichen) {
            return zeichen >= laenge ? static_cast<double>(zeichen - laenge + 1) : 0.0;
        };
        sortierteGramme(h, laenge, hGramme);
        sortierteGramme(r, laenge, rGramme);
        const double hAnzahl = anzahl(h.anzahl());
        const double rAnzahl = anzahl(r.anzahl());
        // Equal n-grams paired off one by one: min(count in h, count in r) for each.
        const double gleich = gemeinsam(hGramme, rGramme);
        praezisionSumme += hAnzahl > 0 ? gleich / hAnzahl : winzig;
        trefferquoteSumme += rAnzahl > 0 ? gleich / rAnzahl : winzig;
        if (hAnzahl > 0 && rAnzahl > 0) ++wirksam;
        treffer += gleich;
    }
    if (wirksam == 0 || treffer == 0) return 0;
    const double p = praezisionSumme / wirksam;
    const double rc = trefferquoteSumme / wirksam;
    if (!(p + rc > 0)) return 0;
    const double beta2 = beta * beta;
    return 100 * (1 + beta2) * p * rc / (beta2 * p + rc);
}

}  // namespace tessora
