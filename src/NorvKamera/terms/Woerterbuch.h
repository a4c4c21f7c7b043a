#pragma once
// The frequent-word list of one base language ("HaeufigeWoerter-<code>.txt" among the program's
// resources): term protection leaves a matched known name alone when its word is one of these.
// Lists load on first use, once per process, and are kept with the answers they gave.
// Thread: any; fuer serialises the loading, enthaelt locks only its remembered answers. A list
// that cannot be read (missing, not strict UTF-8) is no list; nothing throws.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tessora {

class Woerterbuch {
public:
    using Pruefen = std::function<bool(const std::string& normalform)>;

    // The base languages that have a list: "de", "en", "ro".
    static const std::set<std::string, std::less<>>& sprachen();

    // Where lists are found and the lists loaded so far; the application has one (fuer), tests
    // their own over a folder of theirs.
    class Vorrat {
    public:
        // Base language → its list file, or none when there is none.
        using Finde = std::function<std::optional<std::filesystem::path>(const std::string& basis)>;
        explicit Vorrat(Finde finde) : m_finde(std::move(finde)) {}

        // The list of that code's base language, loaded on first use; none for a language
        // without a list or one that cannot be read (a later call tries again).
        std::shared_ptr<const Woerterbuch> fuer(std::string_view sprache);

    private:
        Finde m_finde;
        std::mutex m_sperre;  // held while a list loads, so each is read once
        std::map<std::string, std::shared_ptr<const Woerterbuch>, std::less<>> m_geladen;
    };

    Woerterbuch(std::string sprache, Pruefen pruefen, std::size_t anzahl)
        : m_sprache(std::move(sprache)), m_pruefen(std::move(pruefen)), m_anzahl(anzahl) {}

    // The application's list of that code's base language, from <share/tessora>.
    static std::shared_ptr<const Woerterbuch> fuer(std::string_view sprache);
    // One list file: one word per line, empty lines and "#" comments skipped, no trimming.
    static std::shared_ptr<const Woerterbuch> laden(const std::filesystem::path& datei,
                                                    std::string sprache);
    static std::shared_ptr<const Woerterbuch> ausText(std::string_view text, std::string sprache);

    // Whether the word, trimmed of punctuation, is a plain word of the list. Abbreviations,
    // inner capitals and words with digits or symbols are never frequent words.
    bool enthaelt(std::string_view wort) const;

    // Lower case, with the cedilla forms of ş and ţ and the typographic apostrophe unified.
    static std::string normalform(std::string_view wort);
    // Letters, hyphens and apostrophes only, no inner capital, not all capitals.
    static bool istSchlichtesWort(std::string_view wort);

    const std::string& sprache() const { return m_sprache; }
    std::size_t anzahl() const { return m_anzahl; }

private:
    const std::string m_sprache;
    const Pruefen m_pruefen;
    mutable std::mutex m_sperre;  // guards m_gemerkt
    mutable std::unordered_map<std::string, bool> m_gemerkt;
    const std::size_t m_anzahl;
};

}  // namespace tessora
