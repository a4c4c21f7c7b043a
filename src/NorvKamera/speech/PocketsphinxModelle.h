#pragma once
// The pocketsphinx models installed on this machine: every folder <tag> of the model folder
// (/usr/share/pocketsphinx/model/) that holds an acoustic folder <tag>/<tag>/ with mdef and
// feat.params, <tag>.lm.bin and exactly one *.dict. Its locale is the tag in ICU's canonical
// form (en-us → en-US). A folder lacking a part is incomplete and logged once per process.
// Used by the pocketsphinx analyser, the readiness check and the probe tool.
// Thread: any; the cached scan is guarded by one mutex. A lookup that finds nothing or an
// incomplete model rescans, so a model installed or repaired while the program runs is found.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessora {

class PocketsphinxModelle {
public:
    struct Modell {
        std::string locale;  // "en-US"
        std::string tag;     // the folder name, "en-us"
        std::filesystem::path ordner;
        bool vollstaendig = false;
        std::filesystem::path akustik;  // <ordner>/<tag>
        std::filesystem::path sprachmodell;  // <ordner>/<tag>.lm.bin
        std::filesystem::path woerterbuch;   // the one *.dict
        friend bool operator==(const Modell&, const Modell&) = default;
    };

    static constexpr std::string_view standardOrdner = "/usr/share/pocketsphinx/model";

    explicit PocketsphinxModelle(std::filesystem::path ordner = std::filesystem::path(standardOrdner));

    // The process-wide scan of the standard folder.
    static PocketsphinxModelle& shared();

    // All model folders, complete or not, sorted by locale.
    std::vector<Modell> alle();

    // The model serving `locale`: the one with the same canonical tag, else the one ICU's likely
    // subtags give for its language (en → en-US), else any model of the language (en-GB →
    // en-US). Complete and incomplete models both count; the caller checks `vollstaendig`.
    std::optional<Modell> fuer(std::string_view locale);

    // `locale` in the canonical BCP 47 form models are named by ("de_DE" → "de-DE"); empty when
    // ICU cannot read it.
    static std::string normalisiert(std::string_view locale);

private:
    std::optional<Modell> suche(const std::string& locale) const;
    void scanne();

    std::filesystem::path m_ordner;
    std::mutex m_sperre;
    std::vector<Modell> m_modelle;
    std::vector<std::string> m_gemeldet;  // incomplete folders already logged
    bool m_gescannt = false;
};

}  // namespace tessora
