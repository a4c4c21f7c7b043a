/*
 * Checks how arguments become Optionen: strict numbers, name and value pairs with their defaults,
 * compute units, the language hint and the model folder. The tests go through lies, which calls
 * leseOptionen as a program start would, or call the single parsers directly. Paths depend on HOME
 * and XDG_DATA_HOME, so tests that check them set these through Umgebung, which restores the old
 * state at the end of its scope.
 */
#include "aurello/Optionen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace aurello {
namespace {

Optionen lies(std::vector<const char*> argumente) {
    // leseOptionen gets the program name in first place, as main would, so the tests list only the
    // real arguments.
    argumente.insert(argumente.begin(), "aurello");
    return leseOptionen(static_cast<int>(argumente.size()), argumente.data());
}

// Sets an environment variable for one scope.
class Umgebung {
public:
    Umgebung(const char* name, const char* wert) : m_name(name) {
        // The old value is copied before the variable changes, because the pointer from getenv
        // need not survive setenv. A null wert removes the variable.
        if (const char* alt = std::getenv(name)) m_alt = alt;
        if (wert) {
            ::setenv(name, wert, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // An empty m_alt means the variable did not exist, so it is removed again; one that was set to
    // an empty string is set back to that.
    ~Umgebung() {
        if (m_alt) {
            ::setenv(m_name, m_alt->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* m_name;
    std::optional<std::string> m_alt;
};

TEST(Optionen, SecondsParseOnlyAsOneWholeFiniteNumber) {
    struct Fall {
        const char* text;
        std::optional<double> wert;
    };
    // The whole text has to be the number: a space at either end, a plus sign, a decimal comma or
    // a hexadecimal prefix makes it no number at all. 1e999 is too large for a double and is
    // refused too.
    const std::vector<Fall> faelle = {
        {"0.75", 0.75}, {"2", 2.0}, {"1e-1", 0.1}, {"-0.5", -0.5}, {"0", 0.0},
        {"abc", {}},    {"", {}},   {" 1", {}},    {"1 ", {}},     {"1x", {}},
        {"+1", {}},     {"1,5", {}}, {"0x10", {}},
        // non-finite values would leave a step or cut that never comes
        {"nan", {}},    {"NaN", {}}, {"inf", {}},  {"-inf", {}},   {"infinity", {}},
        {"1e999", {}},
    };
    for (const auto& fall : faelle) {
        EXPECT_EQ(leseSekunden(fall.text), fall.wert) << "»" << fall.text << "«";
    }
}

TEST(Optionen, PairsDefaultsAndFallbacks) {
    const Umgebung daten("XDG_DATA_HOME", "/daten");
    const auto nichts = lies({});
    EXPECT_EQ(nichts.sprache, "de");
    EXPECT_EQ(nichts.modelle, "/daten/software.ombrelon.tessora/modelle/parakeet-tdt-0.6b-v3");
    EXPECT_EQ(nichts.schritt, 0.5);
    EXPECT_EQ(nichts.pause, 0.5);
    EXPECT_EQ(nichts.maxSeg, 25.0);
    EXPECT_EQ(nichts.einheiten, RechenEinheiten::cpuUndNeural);

    // "frei" is skipped alone, not together with its successor, so "--max-seg" still finds "12".
    // The unknown name at the end takes its value with it and changes nothing.
    const auto alles = lies({"--sprache", "fr", "--schritt", "0.25", "--pause", "abc",
                             "frei", "--max-seg", "12", "--schritt", "0.75", "--modelle",
                             "/m/x/", "--einheiten", "cpu", "--unbekannt", "1"});
    EXPECT_EQ(alles.sprache, "fr");
    EXPECT_EQ(alles.schritt, 0.75) << "the second value counts";
    EXPECT_EQ(alles.pause, 0.5) << "a value that does not parse keeps the default";
    EXPECT_EQ(alles.maxSeg, 12.0) << "a positional argument does not shift the pairs after it";
    EXPECT_EQ(alles.modelle, "/m/x/");
    EXPECT_EQ(alles.einheiten, RechenEinheiten::nurCpu);

    const auto nan = lies({"--schritt", "nan", "--pause", "inf", "--max-seg", "-inf"});
    EXPECT_EQ(nan.schritt, 0.5);
    EXPECT_EQ(nan.pause, 0.5);
    EXPECT_EQ(nan.maxSeg, 25.0);

    EXPECT_EQ(lies({"--schritt", "1", "--modelle"}).modelle, nichts.modelle)
        << "a last name without value is skipped";
}

TEST(Optionen, ComputeUnitsAndLanguageHint) {
    EXPECT_EQ(leseEinheiten("gpu"), RechenEinheiten::cpuUndGpu);
    EXPECT_EQ(leseEinheiten("cpu"), RechenEinheiten::nurCpu);
    // Only the exact lower-case words "gpu" and "cpu" are recognised; anything else, even with a
    // trailing space, falls back to the default units.
    for (const char* andere : {"GPU", "ane", "", "cpu ", "Cpu"}) {
        EXPECT_EQ(leseEinheiten(andere), RechenEinheiten::cpuUndNeural) << andere;
    }

    for (const char* code : {"en", "es", "fr", "de", "it", "pt", "ro", "nl", "da", "sv",
                             "fi", "hu", "et", "lv", "lt", "mt", "pl", "cs", "sk", "sl",
                             "hr", "bs", "ru", "uk", "be", "bg", "sr", "el"}) {
        EXPECT_EQ(sprachHinweis(code), code);
    }
    // The match is exact, without trimming, case folding or cutting off a region, so "EN" and
    // "en-US" become "de" like an unknown code.
    for (const char* fremd : {"xx", "EN", "en-US", "", "ja", "zh", " de", "\xff"}) {
        EXPECT_EQ(sprachHinweis(fremd), "de") << fremd;
    }
}

TEST(Optionen, ModelFolder) {
    const Umgebung home("HOME", "/heim/ich");
    {
        // Without XDG_DATA_HOME the folder lies under .local/share in HOME. The inner scope brings
        // the variable back before the table below runs.
        const Umgebung daten("XDG_DATA_HOME", nullptr);
        EXPECT_EQ(standardModelle(),
                  "/heim/ich/.local/share/software.ombrelon.tessora/modelle/parakeet-tdt-0.6b-v3");
    }
    struct Fall {
        const char* pfad;
        const char* erweitert;
        const char* letzte;
    };
    // The tilde is expanded only at the start and only alone or before a slash, so "~x/m" stays.
    // Trailing slashes stay in the path but are ignored for the last component, and "/" is its own
    // last component.
    const std::vector<Fall> faelle = {
        {"~", "/heim/ich", "ich"},
        {"~/modelle/tdt", "/heim/ich/modelle/tdt", "tdt"},
        {"~x/m", "~x/m", "m"},
        {"/a/~/b", "/a/~/b", "b"},
        {"/nicht/da", "/nicht/da", "da"},
        {"/nicht/da//", "/nicht/da//", "da"},
        {"relativ", "relativ", "relativ"},
        {"/", "/", "/"},
    };
    for (const auto& fall : faelle) {
        const auto modelle = lies({"--modelle", fall.pfad}).modelle;
        EXPECT_EQ(modelle, fall.erweitert) << fall.pfad;
        EXPECT_EQ(letzteKomponente(modelle), fall.letzte) << fall.pfad;
    }
}

}  // namespace
}  // namespace aurello
