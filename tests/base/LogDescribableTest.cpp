/*
 * Checks that logDescription turns different kinds of errors into one log line. An error's own
 * logText comes first; enums with a domain give domain, number and description; errno-based codes
 * give a POSIX line; other exceptions fall back to their what(). The local types supply logText,
 * describe and errorDomain, which the code under test finds through the argument's type. The
 * static assertions fix which types qualify at compile time.
 */
#include "base/LogDescribable.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tessora::base {
namespace {

// Stand-ins for a component's errors: one that describes itself, one enum with a domain.
struct KameraFehler {
    std::string logText() const { return "Kamera nicht gefunden"; }
};

// Carries two different texts, so the result shows which of them was taken.
struct SelbstbeschreibendeAusnahme : std::runtime_error {
    SelbstbeschreibendeAusnahme() : std::runtime_error("what-Text") {}
    std::string logText() const { return "eigener Text"; }
};

// 259 does not fit in eight bits; cut to a byte it would show up as 3. The 7 is reused below
// against a generic code with the same number.
enum class PruefFehler { kaputt = 7, weg = 259 };

std::string describe(PruefFehler error) {
    switch (error) {
        case PruefFehler::kaputt: return "Die Prüfung ist kaputt.";
        case PruefFehler::weg: return "Die Prüfung ist weg.";
    }
    // Reached for a value that matches no enumerator, which an enum class can hold after a cast.
    return "Unbekannter Prüffehler.";
}

std::string_view errorDomain(PruefFehler) { return "Prüfung"; }

static_assert(LogDescribable<KameraFehler>);
static_assert(DomainError<PruefFehler>);
static_assert(!DomainError<std::errc>, "an enum without errorDomain has no domain form");

// Builds the expected text with strerror at run time, since its wording differs between platforms
// and locales.
std::string posix(int number) {
    return "POSIX " + std::to_string(number) + ": " + std::strerror(number);
}

TEST(LogDescribableTest, EveryKindOfErrorGivesOneLine) {
    // The context strings given to these exceptions become part of what(). The expected lines
    // leave them out, so a description taken from what() would fail.
    const std::system_error systemError(ENOENT, std::system_category(), "öffnen");
    const std::filesystem::filesystem_error fileError(
        "anlegen", "/x/y", std::make_error_code(std::errc::not_a_directory));
    const std::system_error ourCodeThrown(errorCode(PruefFehler::weg), "Kontext");
    const std::runtime_error plain("kaputt gegangen");
    // The static type is just std::exception, so the POSIX line expected for it requires looking
    // at the dynamic type.
    const std::exception& throughBase = systemError;

    struct Case {
        const char* what;
        std::string actual;
        std::string expected;
    };
    const Case cases[] = {
        {"own text, no domain and code", logDescription(KameraFehler{}),
         "Kamera nicht gefunden"},
        {"own text wins over what()", logDescription(SelbstbeschreibendeAusnahme{}),
         "eigener Text"},
        {"enum with domain", logDescription(PruefFehler::kaputt),
         "Prüfung 7: Die Prüfung ist kaputt."},
        {"enum code is its value", logDescription(PruefFehler::weg),
         "Prüfung 259: Die Prüfung ist weg."},
        {"generic errno", logDescription(std::make_error_code(std::errc::not_a_directory)),
         posix(ENOTDIR)},
        {"system errno", logDescription(std::error_code(EACCES, std::system_category())),
         posix(EACCES)},
        {"system_error ignores its what()", logDescription(systemError), posix(ENOENT)},
        {"filesystem_error", logDescription(fileError), posix(ENOTDIR)},
        {"system_error of our enum", logDescription(ourCodeThrown),
         "Prüfung 259: Die Prüfung ist weg."},
        {"system_error seen as std::exception", logDescription(throughBase), posix(ENOENT)},
        {"any other exception", logDescription(plain), "std 0: kaputt gegangen"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.what;
    }
}

TEST(LogDescribableTest, EnumErrorCodesCompareByValueAndDomain) {
    const std::error_code code = errorCode(PruefFehler::kaputt);
    // Error codes are equal when number and category object both match, and categories compare by
    // address. Two separate errorCode calls therefore have to refer to the same category object.
    EXPECT_EQ(code, errorCode(PruefFehler::kaputt));
    EXPECT_NE(code, errorCode(PruefFehler::weg));
    EXPECT_NE(code, std::error_code(7, std::generic_category())) << "same number, other domain";
    EXPECT_STREQ(code.category().name(), "Prüfung");
    EXPECT_EQ(code.message(), "Die Prüfung ist kaputt.");
    // A std::error_code is true when its number is not zero, which holds for 7.
    EXPECT_TRUE(static_cast<bool>(code));
}

}  // namespace
}  // namespace tessora::base
