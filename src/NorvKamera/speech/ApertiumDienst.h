#pragma once
// The translation service on the installed Apertium pairs. A pair's mode is looked up among the
// installed mode files through the locales' ICU language codes; its stage pipeline (printed by
// apertium-wblank-mode in null-flush form) is read strictly and started once per session as a
// chain of child processes, each stdout feeding the next stdin, without a shell. A job writes the
// escaped text and a NUL and reads to the next NUL; a job gets 10 s, and a stage that dies or
// times out fails that job and the pipeline is killed and started again for the next one.
// Thread: status and sitzung from any thread (they read the folders anew each time); a session
// is used by one thread at a time.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "NorvKamera/speech/Uebersetzungsdienst.h"

namespace tessora {

class ApertiumDienst final : public Uebersetzungsdienst {
public:
    struct Orte {
        std::filesystem::path modi = "/usr/share/apertium/modes";
        // Where every stage program must be, and where apertium-wblank-mode is.
        std::filesystem::path programme = "/usr/bin";
        std::chrono::milliseconds auftragsFrist{10000};
    };

    // One stage: the program's absolute path and its arguments.
    struct Stufe {
        std::filesystem::path programm;
        std::vector<std::string> argumente;
        friend bool operator==(const Stufe&, const Stufe&) = default;
    };

    ApertiumDienst() = default;
    explicit ApertiumDienst(Orte orte) : m_orte(std::move(orte)) {}

    Status status(const std::string& quellLocale, const std::string& zielLocale) override;
    base::Expected<std::unique_ptr<Uebersetzungssitzung>, std::string> sitzung(
        const std::string& quellLocale, const std::string& zielLocale, bool nachrangig) override;

    // The names of the *.mode files in `ordner`, without the ending.
    static std::set<std::string> installierteModi(const std::filesystem::path& ordner);
    // The first installed of "<iso3>-<iso3>_<REGION>" (when the target has a region),
    // "<iso3>-<iso3>", "<iso2>-<iso2>"; none when no such mode is installed.
    static std::optional<std::string> modusFuer(const std::string& quellLocale,
                                                const std::string& zielLocale,
                                                const std::set<std::string>& modi);
    // The words of a null-flush pipeline line split into stages (program name first): "|"
    // between stages, blanks between words, single quotes taken literally, "$1" as "-n" and
    // "$2" dropped. None for any other shell syntax or an empty stage.
    static std::optional<std::vector<std::vector<std::string>>> liesPipeline(
        std::string_view zeile);

    // What `apertium`'s plain-text deformatter makes of a text, so a job is tagged as the command
    // line tags it: a backslash before \ ^ $ / < > @ [ ] { }, "~" as the superblank "[~]", a
    // run of blanks other than one space kept whole in a superblank, and the sentence end ".[]"
    // after the last character that is no blank (the tagger settles the last word only before
    // one). A NUL (the job separator) counts as a blank.
    static std::string maskiere(std::string_view text);
    // The reformatter's reverse on the pipeline's output: the added sentence ends ".[]" dropped,
    // escapes undone, superblank brackets dropped (their blanks kept), bytes that are not UTF-8
    // as U+FFFD.
    static std::string demaskiere(std::string_view ausgabe);

    // The pair's stages, or why it cannot run here (logged).
    base::Expected<std::vector<Stufe>, std::string> stufenFuer(const std::string& quellLocale,
                                                               const std::string& zielLocale) const;

private:
    Orte m_orte;
};

}  // namespace tessora
