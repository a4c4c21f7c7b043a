#pragma once
// The known-names lexicon: well-known names with their spellings per language and a rank per
// name (the greater wins when two names claim one key), read from "BekannteNamen.json". Term
// protection adds its names under the user's own terms; a name index per source language is
// built on first use and kept.
// The process-wide lexicon (gemeinsam) is loaded once by one task on the queue
// "software.ombrelon.tessora.namen", through the name-lexicon updater, which also swaps it after
// an accepted download.
// Thread: any. index may build and gemeinsam may wait for the load: call both off the main
// thread. Reading fails with std::errc::bad_message for bytes that are no JSON and with
// SupportFileError::fileReadCorruptFile for the wrong shape.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/Bytes.h"
#include "base/Expected.h"
#include "NorvKamera/terms/Begriffsschutz.h"

namespace tessora {

class BekannteNamen {
public:
    // The names of one base language, keyed like the protection's index.
    struct Index {
        struct Name {
            std::int64_t rang = 0;
            std::string name;                          // the spelling in the index's language
            std::map<std::string, std::string> ziel;  // name column → the name in its language
            bool einWort = false;

            friend bool operator==(const Name&, const Name&) = default;
        };

        std::string quelle;  // the base language it was built for
        std::map<std::string, Name> liste;
        std::vector<std::string> spalten;

        // Protection entries with the spelling of target language `ziel` (taken as given) where
        // the lexicon has one, else the index language's.
        std::map<std::string, Begriffsschutz::Eintrag> setzeZiele(std::string_view ziel) const;
    };

    // Ranks are read clamped to this, so that one less never overflows and every user term
    // (the largest value minus its position) outranks every name.
    static constexpr std::int64_t rangGrenze = std::int64_t{1} << 62;

    static base::Expected<std::shared_ptr<const BekannteNamen>, std::error_code> aus(
        base::ByteView daten);

    // The index of that code's base language, built on first use; later calls return the same.
    std::shared_ptr<const Index> index(std::string_view sprache) const;

    const std::string& quelle() const { return m_quelle; }
    const std::string& stand() const { return m_stand; }
    const std::vector<std::string>& spalten() const { return m_spalten; }
    const std::vector<std::vector<std::string>>& namen() const { return m_namen; }
    const std::vector<std::int64_t>& raenge() const { return m_raenge; }
    // Row position → its English alternative names; rows without any have no element.
    const std::map<std::size_t, std::vector<std::string>>& aliase() const { return m_aliase; }
    std::size_t anzahl() const { return m_namen.size(); }

    // The eight digits of a stand that begins with a year-month-day date, as one number;
    // 0 for any other stand.
    static std::int64_t standZahl(std::string_view stand);

    // The key a name is indexed under and whether it is one word, or none for names that must
    // stay out (a bracket or comma, more than six words, a short word not in capitals, a
    // leading stop word of the index's language).
    static std::optional<std::pair<std::string, bool>> namensSchluessel(
        std::string_view name, std::string_view sprache);
    // "PowerPoint" → "Power Point"; none for names that are not one camel-case word of letters.
    static std::optional<std::string> trenneBinnengross(std::string_view name);
    // A company suffix at the end of a name, case-sensitive (ICU syntax).
    static constexpr std::string_view firmenZusatz =
        R"([ ,]+(Inc\.?|Ltd\.?|Limited|LLC|PLC|plc|AG|GmbH|SE|S\.A\.|SA|N\.V\.|NV|Co\.|Corp\.?|Corporation|Company|Group|Holdings?|S\.R\.L\.|SRL|KG|Oy|AB|ASA|S\.p\.A\.)$)";
    // The name without its company suffix (" Inc.", ", GmbH" …), unchanged when it has none.
    static std::string ohneFirmenZusatz(const std::string& name);

    // The process-wide lexicon: the first caller starts the load, every caller waits for the
    // same load; none when no copy could be read.
    static std::shared_ptr<const BekannteNamen> gemeinsam();
    // Puts an accepted new lexicon into the process-wide slot; later gemeinsam calls get it.
    static void setzeGemeinsam(std::shared_ptr<const BekannteNamen> neu);
    // The built-in copy, <share/tessora>/BekannteNamen.json, when it is there.
    static std::optional<std::filesystem::path> mitgeliefert();

private:
    BekannteNamen() = default;
    Index baueIndex(const std::string& sprache) const;

    std::string m_quelle;
    std::string m_stand;
    std::vector<std::string> m_spalten;
    std::vector<std::vector<std::string>> m_namen;
    std::vector<std::int64_t> m_raenge;
    std::map<std::size_t, std::vector<std::string>> m_aliase;

    mutable std::mutex m_sperre;  // guards m_indizes
    mutable std::map<std::string, std::shared_ptr<const Index>> m_indizes;
};

}  // namespace tessora
