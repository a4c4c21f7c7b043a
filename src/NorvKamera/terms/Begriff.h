#pragma once
// One custom term of a profile: the spelling recognition should produce, its aliases, how to
// pronounce it, whether to leave it untranslated and its language, with its keyed JSON coding,
// its comparison form, cleaning, the merge of new terms into a list and the terms in effect
// with a meeting's names. Profiles store their terms in the settings document; the model, term
// protection and the vocabulary matcher read them. Thread: any; a plain value, pure functions.
// Decoding fails for a term without a usable "schreibung" or with an "id" that is no UUID.
// Term-list files (import of tables and plain lists, export as CSV) never fail; only turning a
// file's bytes into text can.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/Bytes.h"
#include "base/DecodeContext.h"
#include "base/Uuid.h"

namespace tessora {

struct Vokabular;

struct Begriff {
    // A new term gets a fresh identity; one made from a plain spelling only sets `schreibung`.
    base::Uuid id = base::Uuid::random();
    std::string schreibung;
    // Other spellings and typical mishearings of the same term.
    std::vector<std::string> aliase;
    std::optional<std::string> aussprache;
    bool nichtUebersetzen = true;
    // Base language code such as "de"; none for every language.
    std::optional<std::string> sprache;

    // Equal spelling with another id is another term.
    bool operator==(const Begriff&) const = default;

    // Longer spellings (in characters as the user sees them) are never merged into a list.
    static constexpr std::size_t laengsteSchreibung = 120;

    // Two spellings name the same term exactly when these are equal: lower-cased, cut at white
    // space and "-", empty pieces dropped, joined with one blank ("E-Mail" → "e mail").
    static std::string vergleichsform(std::string_view schreibung);

    // This term with white-space runs collapsed, aliases without repeats or the spelling's
    // own form, an empty pronunciation dropped and the language cut to its base code.
    Begriff bereinigt() const;

    struct Zusammenfuehrung;
    // Merges `neue`, cleaned, into `vorhandene`: a term of the same form takes the new aliases
    // and, where it lacks them, the pronunciation and language; others are appended. Empty or
    // overlong spellings are skipped.
    static Zusammenfuehrung zusammenfuehren(std::vector<Begriff> vorhandene,
                                            const std::vector<Begriff>& neue);

    // The terms in effect: `begriffe`, then one plain term per name, cleaned, without empty
    // spellings and keeping only the first of each comparison form.
    static Vokabular mitTeilnehmern(const std::vector<Begriff>& begriffe,
                                    const std::vector<std::string>& namen);

    // Term-list files.
    // The columns of the table format, in the order cells are taken without a header row.
    enum class Spalte { schreibung, aliase, aussprache, nichtUebersetzen, sprache };
    // Header names, compared by their comparison form.
    static constexpr std::array<std::pair<std::string_view, Spalte>, 20> spaltennamen{{
        {"term", Spalte::schreibung},
        {"begriff", Spalte::schreibung},
        {"schreibung", Spalte::schreibung},
        {"spelling", Spalte::schreibung},
        {"name", Spalte::schreibung},
        {"aliases", Spalte::aliase},
        {"alias", Spalte::aliase},
        {"aliase", Spalte::aliase},
        {"verhörer", Spalte::aliase},
        {"verhoerer", Spalte::aliase},
        {"pronunciation", Spalte::aussprache},
        {"aussprache", Spalte::aussprache},
        {"do_not_translate", Spalte::nichtUebersetzen},
        {"do not translate", Spalte::nichtUebersetzen},
        {"nicht übersetzen", Spalte::nichtUebersetzen},
        {"nicht uebersetzen", Spalte::nichtUebersetzen},
        {"keep", Spalte::nichtUebersetzen},
        {"language", Spalte::sprache},
        {"sprache", Spalte::sprache},
        {"lang", Spalte::sprache},
    }};
    // A yes/no word ("ja", "off", "1" …), white space collapsed and lower-cased; none for any
    // other text.
    static std::optional<bool> jaNein(std::string_view wort);

    // The terms of a file's text, in file order, each with a fresh id: "csv" and "tsv" are
    // tables, "txt" and "text" lists; otherwise a first line with ",", ";" or a tab makes it a
    // table.
    static std::vector<Begriff> importieren(std::string_view text, std::string_view endung);
    // Comma-, semicolon- or tab-separated rows with optional quoting and header row; cleaned
    // terms. Rows whose unquoted spelling begins with "#" are comments.
    static std::vector<Begriff> ausTabelle(std::string_view text);
    // One spelling per line; "#" lines are comments. Not cleaned: the merge cleans.
    static std::vector<Begriff> ausZeilen(std::string_view text);
    // A header row and one row per term; cells that a spreadsheet would take for a formula or
    // our import for a comment are quoted, formula starters behind an apostrophe.
    static std::string alsCSV(const std::vector<Begriff>& begriffe);
    // A term-list file's bytes as UTF-8 text: a byte-order mark decides, else NUL bytes tell
    // UTF-16, else strict UTF-8, else Latin-1. None when the bytes cannot be text.
    static std::optional<std::string> dateiText(base::ByteView bytes);
};

struct Begriff::Zusammenfuehrung {
    std::vector<Begriff> begriffe;
    int neu = 0;       // appended
    int ergaenzt = 0;  // changed in place

    bool operator==(const Zusammenfuehrung&) const = default;
};

// "id", "schreibung", "aliase" (also when empty), "aussprache" (when present),
// "nichtUebersetzen", "sprache" (when present).
nlohmann::ordered_json encode(const Begriff& begriff);

// A missing "id" gives a fresh one; "aliase" that is no list of texts gives none, a wrongly typed
// "aussprache" or "sprache" none, a wrongly typed "nichtUebersetzen" true.
base::Decoded<Begriff> decodeBegriff(const nlohmann::json& value, base::DecodeContext& context);

}  // namespace tessora
