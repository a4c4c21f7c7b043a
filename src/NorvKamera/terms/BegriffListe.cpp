// Term-list files: the table and line formats read into terms, the CSV export, and a file's
// bytes turned into text. Exported cells that a spreadsheet would run as a formula get a leading
// apostrophe, and cells our own import would take for a comment are quoted, so an export reads
// back into the same terms and opens harmlessly elsewhere.

#include "NorvKamera/terms/Begriff.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <unicode/unistr.h>

#include "NorvKamera/terms/Zeichen.h"
#include "base/Utf8.h"

namespace tessora {

namespace {

using icu::UnicodeString;

constexpr UChar32 bom = 0xFEFF;

// Everything before the first line break, or the whole text.
UnicodeString ersteZeile(const UnicodeString& text) {
    for (int32_t i = 0; i < text.length(); ++i) {
        if (zeichen::istUmbruch(text.charAt(i))) return text.tempSubString(0, i);
    }
    return text;
}

UnicodeString ohneBom(UnicodeString text) {
    if (!text.isEmpty() && text.charAt(0) == bom) text.remove(0, 1);
    return text;
}

std::string zusammengezogen(const UnicodeString& text) {
    return zeichen::utf8(zeichen::zusammengezogen(text));
}

// What a spreadsheet takes for the start of a formula. A line feed stands for the carriage
// return, which our import reads as one.
bool istFormelAnfang(UChar32 c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r' ||
           c == u'\n';
}

// Whether a cell, past any leading apostrophes, begins with a formula starter. The export puts
// one more apostrophe in front of such a cell and our import takes one away again, so a cell
// that already began with apostrophes keeps them.
bool formelHinterApostrophen(const UnicodeString& zelle) {
    int32_t i = 0;
    while (i < zelle.length() && zelle.charAt(i) == u'\'') ++i;
    return i < zelle.length() && istFormelAnfang(zelle.charAt(i));
}

// ---- Table format ----------------------------------------------------------------------

struct Zelle {
    UnicodeString text;
    bool gequotet = false;  // began with a double quote
};
using Zeile = std::vector<Zelle>;

bool nurHorizontalLeer(const UnicodeString& text) {
    for (int32_t i = 0; i < text.length(); ++i) {
        if (text.charAt(i) != u' ' && text.charAt(i) != u'\t') return false;
    }
    return true;
}

// Step 1: comma, then semicolon, then tab, each replacing the choice only when more frequent.
UChar trennerVon(const UnicodeString& zeile) {
    int kommas = 0, semikolons = 0, tabs = 0;
    for (int32_t i = 0; i < zeile.length(); ++i) {
        const UChar c = zeile.charAt(i);
        kommas += c == u',';
        semikolons += c == u';';
        tabs += c == u'\t';
    }
    UChar wahl = u',';
    int anzahl = kommas;
    if (semikolons > anzahl) wahl = u';', anzahl = semikolons;
    if (tabs > anzahl) wahl = u'\t';
    return wahl;
}

// Steps 2 and 3: line ends made line feeds, then cells and rows; rows without any non-empty
// cell are dropped.
std::vector<Zeile> zeilenVon(UnicodeString text, UChar trenner) {
    text.findAndReplace(UnicodeString(u"\r\n"), UnicodeString(u"\n"));
    text.findAndReplace(UnicodeString(u"\r"), UnicodeString(u"\n"));
    text = ohneBom(std::move(text));

    std::vector<Zeile> zeilen;
    Zeile zeile;
    Zelle zelle;
    bool inQuote = false;
    const auto zelleEnde = [&] {
        UnicodeString& inhalt = zelle.text;
        // A quoted cell behind an apostrophe was made harmless for spreadsheets.
        if (zelle.gequotet && inhalt.startsWith(UnicodeString(u'\'')) &&
            formelHinterApostrophen(inhalt)) {
            inhalt.remove(0, 1);
        }
        zelle.text = zeichen::ohneLeerraumAusserUmbruch(inhalt);
        zeile.push_back(std::move(zelle));
        zelle = Zelle{};
    };
    const auto zeileEnde = [&] {
        const bool etwas = std::any_of(zeile.begin(), zeile.end(),
                                       [](const Zelle& z) { return !z.text.isEmpty(); });
        if (etwas) zeilen.push_back(std::move(zeile));
        zeile = Zeile{};
    };

    const std::vector<UnicodeString> zeichenfolge = zeichen::zeichenVon(text);
    const UnicodeString quote(u'"');
    const UnicodeString umbruch(u'\n');
    for (std::size_t i = 0; i < zeichenfolge.size(); ++i) {
        const UnicodeString& z = zeichenfolge[i];
        if (inQuote) {
            if (z == quote) {
                if (i + 1 < zeichenfolge.size() && zeichenfolge[i + 1] == quote) {
                    zelle.text.append(u'"');
                    ++i;
                } else {
                    inQuote = false;
                }
            } else {
                zelle.text.append(z);
            }
            continue;
        }
        if (z == quote && nurHorizontalLeer(zelle.text)) {
            zelle.text.remove();
            zelle.gequotet = true;
            inQuote = true;
        } else if (z.length() == 1 && z.charAt(0) == trenner) {
            zelleEnde();
        } else if (z == umbruch) {
            zelleEnde();
            zeileEnde();
        } else {
            zelle.text.append(z);
        }
    }
    zelleEnde();
    zeileEnde();
    return zeilen;
}

std::optional<Begriff::Spalte> spalteVon(const UnicodeString& name) {
    const std::string form = Begriff::vergleichsform(zeichen::utf8(name));
    const auto suche = [](const std::string& kandidat) -> std::optional<Begriff::Spalte> {
        for (const auto& [text, spalte] : Begriff::spaltennamen) {
            if (text == kandidat) return spalte;
        }
        return std::nullopt;
    };
    std::string mitLeer = form;
    std::replace(mitLeer.begin(), mitLeer.end(), '_', ' ');
    if (const auto spalte = suche(mitLeer)) return spalte;
    return suche(form);
}

constexpr std::size_t spaltenzahl = 5;
using Spaltenplan = std::vector<std::optional<Begriff::Spalte>>;  // cell position → column

// Step 4: a first row naming the spelling column is a header.
std::optional<Spaltenplan> kopfzeile(const Zeile& zeile) {
    Spaltenplan plan;
    bool schreibung = false;
    for (const Zelle& zelle : zeile) {
        plan.push_back(spalteVon(zelle.text));
        schreibung = schreibung || plan.back() == Begriff::Spalte::schreibung;
    }
    if (!schreibung) return std::nullopt;
    return plan;
}

std::optional<Begriff> begriffAus(const Zeile& zeile, const Spaltenplan& plan) {
    std::array<Zelle, spaltenzahl> felder;
    for (std::size_t i = 0; i < zeile.size() && i < plan.size(); ++i) {
        if (plan[i]) felder[static_cast<std::size_t>(*plan[i])] = zeile[i];
    }
    const auto feld = [&](Begriff::Spalte spalte) -> const Zelle& {
        return felder[static_cast<std::size_t>(spalte)];
    };
    const Zelle& schreibung = feld(Begriff::Spalte::schreibung);
    Begriff begriff;
    begriff.schreibung = zusammengezogen(schreibung.text);
    // Only a hand-written "#" opens a comment: an export quotes a spelling that begins with one.
    if (begriff.schreibung.empty() || (!schreibung.gequotet && begriff.schreibung[0] == '#')) {
        return std::nullopt;
    }
    const UnicodeString& aliase = feld(Begriff::Spalte::aliase).text;
    int32_t anfang = 0;
    while (anfang <= aliase.length()) {
        int32_t ende = aliase.indexOf(u'|', anfang);
        if (ende < 0) ende = aliase.length();
        std::string alias = zusammengezogen(aliase.tempSubStringBetween(anfang, ende));
        if (!alias.empty()) begriff.aliase.push_back(std::move(alias));
        anfang = ende + 1;
    }
    if (const UnicodeString& text = feld(Begriff::Spalte::aussprache).text; !text.isEmpty()) {
        begriff.aussprache = zeichen::utf8(text);
    }
    begriff.nichtUebersetzen =
        Begriff::jaNein(zeichen::utf8(feld(Begriff::Spalte::nichtUebersetzen).text))
            .value_or(true);
    if (const UnicodeString& text = feld(Begriff::Spalte::sprache).text; !text.isEmpty()) {
        begriff.sprache = zeichen::utf8(text);
    }
    return begriff.bereinigt();
}

// ---- Export ----------------------------------------------------------------------------

std::string csvZelle(std::string zelle) {
    bool quoten = zelle.find_first_of(",\"\n\r;") != std::string::npos ||
                  (!zelle.empty() && zelle[0] == '#');
    if (formelHinterApostrophen(zeichen::unicode(zelle))) {
        zelle.insert(0, 1, '\'');
        quoten = true;
    }
    if (!quoten) {
        const UnicodeString unicode = zeichen::unicode(zelle);
        quoten = zeichen::ohneLeerraumAusserUmbruch(unicode) != unicode;
    }
    if (!quoten) return zelle;
    std::string gequotet = "\"";
    for (const char c : zelle) {
        if (c == '"') gequotet += '"';
        gequotet += c;
    }
    gequotet += '"';
    return gequotet;
}

// ---- File bytes ------------------------------------------------------------------------

std::optional<std::string> ausUtf16(base::ByteView bytes, bool kleinesEnde) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    UnicodeString text;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const UChar einheit = kleinesEnde
                                  ? static_cast<UChar>(bytes[i] | (bytes[i + 1] << 8))
                                  : static_cast<UChar>((bytes[i] << 8) | bytes[i + 1]);
        text.append(einheit);
    }
    // Every surrogate must be one half of a pair.
    for (int32_t i = 0; i < text.length(); ++i) {
        const UChar c = text.charAt(i);
        if (U16_IS_LEAD(c) && i + 1 < text.length() && U16_IS_TRAIL(text.charAt(i + 1))) {
            ++i;
        } else if (U16_IS_SURROGATE(c)) {
            return std::nullopt;
        }
    }
    return zeichen::utf8(text);
}

std::string ausLatin1(base::ByteView bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            text += static_cast<char>(b);
        } else {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

// Where NUL bytes stand in the sniffed head: nowhere, only at odd or only at even offsets, or
// both.
enum class Nullen { keine, ungerade, gerade, gemischt };

Nullen nullenIn(base::ByteView kopf) {
    bool ungerade = false, gerade = false;
    for (std::size_t i = 0; i < kopf.size(); ++i) {
        if (kopf[i] != 0) continue;
        (i % 2 == 0 ? gerade : ungerade) = true;
    }
    if (ungerade && gerade) return Nullen::gemischt;
    if (ungerade) return Nullen::ungerade;
    if (gerade) return Nullen::gerade;
    return Nullen::keine;
}

// How much of a file without a byte-order mark is looked at to tell UTF-16.
constexpr std::size_t kopfgroesse = 4096;

}  // namespace

std::optional<bool> Begriff::jaNein(std::string_view wort) {
    static constexpr std::string_view ja[] = {"yes", "y", "ja", "j", "true",
                                              "wahr", "1", "x", "an", "on"};
    static constexpr std::string_view nein[] = {"no", "n", "nein", "false",
                                                "falsch", "0", "aus", "off"};
    const std::string form = zeichen::klein(zusammengezogen(zeichen::unicode(wort)));
    if (std::find(std::begin(ja), std::end(ja), form) != std::end(ja)) return true;
    if (std::find(std::begin(nein), std::end(nein), form) != std::end(nein)) return false;
    return std::nullopt;
}

std::vector<Begriff> Begriff::importieren(std::string_view text, std::string_view endung) {
    const std::string art = zeichen::klein(endung);
    if (art == "csv" || art == "tsv") return ausTabelle(text);
    if (art == "txt" || art == "text") return ausZeilen(text);
    const UnicodeString zeile = ersteZeile(zeichen::unicode(text));
    const bool tabelle =
        zeile.indexOf(u',') >= 0 || zeile.indexOf(u';') >= 0 || zeile.indexOf(u'\t') >= 0;
    return tabelle ? ausTabelle(text) : ausZeilen(text);
}

std::vector<Begriff> Begriff::ausTabelle(std::string_view text) {
    const UnicodeString unicode = zeichen::unicode(text);
    const std::vector<Zeile> zeilen = zeilenVon(unicode, trennerVon(ersteZeile(unicode)));
    if (zeilen.empty()) return {};

    auto plan = kopfzeile(zeilen.front());
    const bool mitKopf = plan.has_value();
    if (!mitKopf) {
        plan.emplace();
        for (std::size_t i = 0; i < spaltenzahl; ++i) plan->push_back(static_cast<Spalte>(i));
    }
    std::vector<Begriff> begriffe;
    for (std::size_t i = mitKopf ? 1 : 0; i < zeilen.size(); ++i) {
        if (auto begriff = begriffAus(zeilen[i], *plan)) begriffe.push_back(std::move(*begriff));
    }
    return begriffe;
}

std::vector<Begriff> Begriff::ausZeilen(std::string_view text) {
    // A leading byte-order mark is no part of the first spelling.
    const UnicodeString unicode = ohneBom(zeichen::unicode(text));
    std::vector<Begriff> begriffe;
    int32_t anfang = 0;
    for (int32_t i = 0; i <= unicode.length(); ++i) {
        if (i < unicode.length() && !zeichen::istUmbruch(unicode.charAt(i))) continue;
        std::string zeile = zusammengezogen(unicode.tempSubStringBetween(anfang, i));
        anfang = i + 1;
        if (zeile.empty() || zeile[0] == '#') continue;
        Begriff begriff;
        begriff.schreibung = std::move(zeile);
        begriffe.push_back(std::move(begriff));
    }
    return begriffe;
}

std::string Begriff::alsCSV(const std::vector<Begriff>& begriffe) {
    std::string text = "term,aliases,pronunciation,do_not_translate,language\n";
    for (const Begriff& begriff : begriffe) {
        std::string aliase;
        for (const std::string& alias : begriff.aliase) {
            if (!aliase.empty()) aliase += " | ";
            aliase += alias;
        }
        text += csvZelle(begriff.schreibung);
        text += ',';
        text += csvZelle(std::move(aliase));
        text += ',';
        text += csvZelle(begriff.aussprache.value_or(""));
        text += ',';
        text += begriff.nichtUebersetzen ? "yes" : "no";
        text += ',';
        text += csvZelle(begriff.sprache.value_or(""));
        text += '\n';
    }
    return text;
}

std::optional<std::string> Begriff::dateiText(base::ByteView bytes) {
    const auto beginntMit = [&](std::initializer_list<std::uint8_t> marke) {
        return bytes.size() >= marke.size() && std::equal(marke.begin(), marke.end(), bytes.begin());
    };
    const auto utf8 = [](base::ByteView daten) -> std::optional<std::string> {
        std::string text = base::toString(daten);
        if (base::alsUtf8(text) != text) return std::nullopt;
        return text;
    };
    if (beginntMit({0xEF, 0xBB, 0xBF})) return utf8(bytes.subspan(3));
    if (beginntMit({0xFF, 0xFE})) return ausUtf16(bytes.subspan(2), true);
    if (beginntMit({0xFE, 0xFF})) return ausUtf16(bytes.subspan(2), false);

    switch (nullenIn(bytes.first(std::min(bytes.size(), kopfgroesse)))) {
    case Nullen::ungerade:
        return ausUtf16(bytes, true);
    case Nullen::gerade:
        return ausUtf16(bytes, false);
    case Nullen::gemischt:
        return std::nullopt;
    case Nullen::keine:
        break;
    }
    // A NUL further on is no text either.
    if (std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end()) return std::nullopt;
    if (auto text = utf8(bytes)) return text;
    return ausLatin1(bytes);
}

}  // namespace tessora
