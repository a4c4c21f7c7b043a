// The sharing texts: the host's section by phase, availability and warnings, the listener's
// status line, end reasons and window title, the level label and the debug line of the levels.

#include "NorvKamera/sharing/TeilenAnsicht.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

namespace tessora {
namespace {

using TeilenAnsicht::Abschnitt;
using Knopf = TeilenAnsicht::Abschnitt::Knopf;
using Phase = TeilenAnbieter::Phase;
using Fehler = TeilenAnbieter::Fehler;
using Grund = TeilenEmpfaenger::Stand::Grund;
using Art = TeilenEmpfaenger::Stand::Phase::Art;

// The expected texts hold umlauts, "…" and "·" as UTF-8 literals. Decoding them explicitly lets
// the tests compare QString with QString.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// A wall time of today at hh:mm in the local zone, and its short form in the German locale.
double lokal(int stunde, int minute) {
    // A QDateTime built without a zone is local time, so these seconds turn back into the same
    // hh:mm whichever zone the machine is in. The fixed day doesn't show in the texts, which print
    // just hour and minute.
    return static_cast<double>(
        QDateTime(QDate(2026, 12, 19), QTime(stunde, minute)).toSecsSinceEpoch());
}

// Short times and names in German, whatever the machine's locale.
class TeilenAnsichtTest : public ::testing::Test {
protected:
    // Runs after the fixture's members are constructed, so m_vorher already holds the earlier
    // default when the German one replaces it.
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    // The default locale is global to the process; without this step the German one would leak
    // into tests that don't use this fixture.
    void TearDown() override { QLocale::setDefault(m_vorher); }

private:
    // A default-constructed QLocale takes the default in force at that moment. GoogleTest builds a
    // new fixture object per test, so this is the locale from before SetUp.
    QLocale m_vorher;
};

// A fixed "now" in seconds since the epoch. The functions under test take the time as an argument,
// so the remaining validity doesn't depend on the clock.
constexpr double jetzt = 1'800'000'000;

// Expected line when sharing is possible but not running, with or without a warning from a
// previous error.
const char* frei =
    "Andere hören deine Übersetzung mit Code mit. Was du selbst sagst, hören sie im Original.";
// Expected line while sharing runs and the list of listeners is empty.
const char* niemand = "Noch hört niemand mit. Gib den Code an Teilnehmer weiter.";

// Baseline for the host cases: sharing runs, a code is there, and ohneKanal is cleared so that its
// warning stays away. codeBis is not set, so no validity hint is expected until a case adds one.
TeilenAnbieter::Stand teilend(std::size_t mithoerer) {
    TeilenAnbieter::Stand s;
    s.phase = Phase::teilt();
    s.code = TeilenCode{"482", "913"};
    s.ohneKanal = false;
    for (std::size_t i = 0; i < mithoerer; ++i) {
        // Numbers start at 1 and joining times at 14:00, one minute apart: the third listener is
        // number 3, since 14:02. The index is used as the minute, so the count must stay at 60 or
        // below for QTime to be valid.
        s.mithoerer.push_back({static_cast<std::uint8_t>(i + 1), lokal(14, static_cast<int>(i))});
    }
    return s;
}

// One row of the table: a host state and an availability go in, and the whole section is expected
// back, including the fields that must stay empty.
struct AbschnittFall {
    const char* name;
    TeilenAnbieter::Stand stand;
    TeilenZustand zustand;
    Abschnitt erwartet;
};

// The expected sections name only the fields that are set; the rest keep their defaults.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
std::vector<AbschnittFall> abschnittFaelle() {
    // Built step by step because several rows share a state. push_back stores a copy of s, so
    // changing s afterwards leaves earlier rows as they were.
    std::vector<AbschnittFall> faelle;
    {
        // A start in progress hides what the state already carries.
        TeilenAnbieter::Stand s = teilend(2);
        // The state still has a code, two listeners and an expiry, yet the row expects none of
        // them. The stop button stays active although the availability is laeuftNicht, so a start
        // can be cancelled.
        s.phase = Phase::startet();
        s.codeBis = jetzt + 300;
        faelle.push_back(
            {"startet",
             s,
             TeilenZustand::laeuftNicht,
             {.zeile = q("Code wird geholt …"), .knopf = Knopf::beenden, .knopfAktiv = true}});
    }
    {
        TeilenAnbieter::Stand s = teilend(0);
        faelle.push_back({"teiltOhneMithoerer",
                          s,
                          TeilenZustand::frei,
                          {.zeile = q(niemand),
                           .knopf = Knopf::beenden,
                           .knopfAktiv = true,
                           .code = q("482 913")}});
        // Same state as the row before plus an expiry 61 seconds ahead, which rounds up to 2
        // minutes and adds the hint without changing the other fields.
        s.codeBis = jetzt + 61;
        faelle.push_back({"teiltMitFrist",
                          s,
                          TeilenZustand::frei,
                          {.zeile = q(niemand),
                           .knopf = Knopf::beenden,
                           .knopfAktiv = true,
                           .code = q("482 913"),
                           .codeHinweis = q("Für neue Mithörer noch 2 min gültig")}});
    }
    {
        // With listeners present the line turns into their count, and the list keeps the order of
        // the state.
        TeilenAnbieter::Stand s = teilend(3);
        faelle.push_back({"dreiMithoerer",
                          s,
                          TeilenZustand::frei,
                          {.zeile = q("3 hören mit"),
                           .knopf = Knopf::beenden,
                           .knopfAktiv = true,
                           .code = q("482 913"),
                           .mithoerer = {q("Mithörer 1 · seit 14:00"), q("Mithörer 2 · seit 14:01"),
                                         q("Mithörer 3 · seit 14:02")}}});
    }
    {
        // One failed state under two availabilities: the warning stays in both, while the line and
        // the active flag of the button follow the availability.
        TeilenAnbieter::Stand s = teilend(0);
        s.phase = Phase::mitFehler(Fehler::drossel);
        s.code.reset();
        const char* warnung = "Zu viele Versuche. Bitte in ein paar Minuten noch einmal.";
        faelle.push_back({"drosselFrei",
                          s,
                          TeilenZustand::frei,
                          {.zeile = q(frei),
                           .knopf = Knopf::teilen,
                           .knopfAktiv = true,
                           .warnung = q(warnung)}});
        faelle.push_back({"drosselLaeuftNicht",
                          s,
                          TeilenZustand::laeuftNicht,
                          {.zeile = q("Teilen geht, sobald die Übersetzung läuft."),
                           .knopf = Knopf::teilen,
                           .knopfAktiv = false,
                           .warnung = q(warnung)}});
    }
    {
        // A default state, neither sharing nor failed. The availability alone picks the line, and
        // the first two rows leave knopfAktiv at its default where ausFrei sets it to true.
        TeilenAnbieter::Stand s;
        faelle.push_back({"ausSystemstimme",
                          s,
                          TeilenZustand::appleStimme,
                          {.zeile = q("Solange die Systemstimme spricht, lässt sich nicht teilen. "
                                      "Das geht mit dem Sprachpaket."),
                           .knopf = Knopf::teilen}});
        faelle.push_back({"ausNichtUebersetzt",
                          s,
                          TeilenZustand::nichtUebersetzt,
                          {.zeile = q("Teilen geht, wenn du die anderen übersetzt hörst."),
                           .knopf = Knopf::teilen}});
        faelle.push_back({"ausFrei",
                          s,
                          TeilenZustand::frei,
                          {.zeile = q(frei), .knopf = Knopf::teilen, .knopfAktiv = true}});
    }
    return faelle;
}
#pragma GCC diagnostic pop

class AbschnittTest : public TeilenAnsichtTest,
                      public ::testing::WithParamInterface<AbschnittFall> {};

TEST_P(AbschnittTest, FollowsThePhaseAndTheAvailability) {
    const AbschnittFall& f = GetParam();
    const Abschnitt a = TeilenAnsicht::abschnitt(f.stand, f.zustand, jetzt);
    // Compared field by field so that a failure names the field. Fields a row leaves out are
    // compared too, as their defaults: this is how "startet" proves that code and listeners are
    // hidden.
    EXPECT_EQ(a.zeile, f.erwartet.zeile);
    EXPECT_EQ(a.knopf, f.erwartet.knopf);
    EXPECT_EQ(a.knopfAktiv, f.erwartet.knopfAktiv);
    EXPECT_EQ(a.code, f.erwartet.code);
    EXPECT_EQ(a.codeHinweis, f.erwartet.codeHinweis);
    EXPECT_EQ(a.warnung, f.erwartet.warnung);
    EXPECT_EQ(a.mithoerer, f.erwartet.mithoerer);
}

// GoogleTest evaluates the table before any SetUp has run, so the rows must not depend on the
// German default locale; their texts are literals. The row's name becomes part of the test name
// and must be unique and made of ASCII letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, AbschnittTest, ::testing::ValuesIn(abschnittFaelle()),
                         [](const auto& info) { return std::string(info.param.name); });

// The flags are switched on together to see which warning wins. They are initialised by position,
// so their order here must match the rows below.
struct WarnFall {
    const char* name;
    Phase phase;
    bool pause, fehlversuch, ohneKanal, stimmePausiert;
    // nullopt means that no warning at all is expected, which differs from an empty text.
    std::optional<const char*> warnung;
};

class WarnungTest : public TeilenAnsichtTest, public ::testing::WithParamInterface<WarnFall> {};

// The pause after too many wrong codes comes first: until it ends nobody new can join.
TEST_P(WarnungTest, TheFirstThatAppliesIsShown) {
    const WarnFall& f = GetParam();
    TeilenAnbieter::Stand s = teilend(1);
    s.phase = f.phase;
    // The end of the pause is set as local time because the warning prints it: 15:07 here is the
    // 15:07 in the expected text.
    if (f.pause) s.codePause = lokal(15, 7);
    s.fehlversuch = f.fehlversuch;
    s.ohneKanal = f.ohneKanal;
    s.stimmePausiert = f.stimmePausiert;
    // The explicit optional gives both branches of the conditional a common type; a bare QString
    // and nullopt have none.
    const std::optional<QString> erwartet =
        f.warnung ? std::optional<QString>(q(*f.warnung)) : std::nullopt;
    EXPECT_EQ(TeilenAnsicht::abschnitt(s, TeilenZustand::frei, jetzt).warnung, erwartet);
}

const char* pause = "Zu viele falsche Codes. Ein neuer Code kommt um 15:07.";
const char* falsch = "Ein falscher Code wurde versucht. Der Code wurde erneuert.";
const char* neu = "Verbindung zum Server unterbrochen, verbinde neu …";
const char* ohneKanal = "Die Übersetzung pausiert; die Mithörer warten.";
const char* stimme = "Die Systemstimme wird nicht geteilt; die Mithörer bekommen nur den Text.";

// The rows walk down the ranking: pause, wrong attempt, reconnecting, ohneKanal, stimmePausiert.
// Each warning is set along with lower ones where there are any, so "neuVerbinden" has both later
// flags on and still expects the reconnect text. A new warning needs a row that shows its place.
INSTANTIATE_TEST_SUITE_P(
    Order, WarnungTest,
    ::testing::Values(
        WarnFall{"alles", Phase::teilt(), true, true, true, true, pause},
        WarnFall{"pauseImNeuVerbinden", Phase::neuVerbinden(), true, true, false, false, pause},
        WarnFall{"fehlversuch", Phase::teilt(), false, true, true, true, falsch},
        WarnFall{"fehlversuchVorNeuVerbinden", Phase::neuVerbinden(), false, true, false, false,
                 falsch},
        WarnFall{"neuVerbinden", Phase::neuVerbinden(), false, false, true, true, neu},
        WarnFall{"ohneKanalVorStimme", Phase::teilt(), false, false, true, true, ohneKanal},
        WarnFall{"stimme", Phase::teilt(), false, false, false, true, stimme},
        WarnFall{"keine", Phase::teilt(), false, false, false, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TeilenAnsichtTest, TheValidityIsRoundedUpToWholeMinutesAndAtLeastOne) {
    // Offsets in seconds from jetzt. 61 / 60 is just above 1 and becomes 2, while exactly 60 stays
    // 1. An expiry 5 seconds in the past would round to 0 and is lifted to 1.
    const std::vector<std::pair<double, const char*>> faelle{
        {61, "Für neue Mithörer noch 2 min gültig"},   {60, "Für neue Mithörer noch 1 min gültig"},
        {30, "Für neue Mithörer noch 1 min gültig"},   {-5, "Für neue Mithörer noch 1 min gültig"},
        {600, "Für neue Mithörer noch 10 min gültig"},
    };
    for (const auto& [voraus, text] : faelle) {
        EXPECT_EQ(TeilenAnsicht::gueltigText(jetzt + voraus, jetzt), q(text)) << voraus;
    }
}

TEST_F(TeilenAnsichtTest, EveryHostErrorHasItsText) {
    // dienst and netz share one text on purpose of the table: the user sees the same message for
    // both. The list is written by hand, so a new Fehler value is tested once it gets a row here.
    const std::vector<std::pair<Fehler, const char*>> faelle{
        {Fehler::drossel, "Zu viele Versuche. Bitte in ein paar Minuten noch einmal."},
        {Fehler::dienst, "Der Server ist gerade nicht erreichbar."},
        {Fehler::netz, "Der Server ist gerade nicht erreichbar."},
        {Fehler::opus, "Dieser Rechner kann den Ton nicht kodieren."},
        {Fehler::verbindung, "Die Verbindung ist abgerissen, Teilen ist beendet."},
        {Fehler::zeit, "Nach 4 Stunden beendet. Du kannst neu teilen."},
        {Fehler::ersetzt,
         "Auf diesem oder einem anderen Rechner wurde neu geteilt. Hier ist Teilen beendet."},
    };
    for (const auto& [fehler, text] : faelle) {
        EXPECT_EQ(TeilenAnsicht::fehlerText(fehler), q(text)) << static_cast<int>(fehler);
    }
}

// mitZeile tells whether a line of text has already arrived, which matters in the hoert phase.
struct ZeilenFall {
    const char* name;
    TeilenEmpfaenger::Stand::Phase phase;
    bool mitZeile;
    const char* text;
};

class MithoerZeileTest : public TeilenAnsichtTest,
                         public ::testing::WithParamInterface<ZeilenFall> {};

TEST_P(MithoerZeileTest, ReadsThePhase) {
    TeilenEmpfaenger::Stand s;
    s.phase = GetParam().phase;
    // One line that is not final yet is enough to count as having text.
    if (GetParam().mitZeile) s.zeilen.push_back({.satz = 1, .text = "Hallo", .endgueltig = false});
    EXPECT_EQ(TeilenAnsicht::mithoerZeile(s), q(GetParam().text));
}

using P = TeilenEmpfaenger::Stand::Phase;

// The two hoert rows differ just in mitZeile and expect different texts. "neuVerbinden" and "zeit"
// also carry a line but keep the text of their phase, so text already received must not hide an
// interruption or an end.
INSTANTIATE_TEST_SUITE_P(
    Table, MithoerZeileTest,
    ::testing::Values(
        ZeilenFall{"aus", P::von(Art::aus), false,
                   "Mit einem Code die Übersetzung eines anderen hören"},
        ZeilenFall{"verbindet", P::von(Art::verbindet), false, "Verbinde …"},
        ZeilenFall{"wartet", P::von(Art::wartet), false, "Verbunden, warte auf die Übersetzung …"},
        ZeilenFall{"hoertOhneZeile", P::von(Art::hoert), false,
                   "Verbunden. Sobald jemand spricht, hörst du die Übersetzung."},
        ZeilenFall{"hoertMitZeile", P::von(Art::hoert), true, "Du hörst mit."},
        ZeilenFall{"neuVerbinden", P::von(Art::neuVerbinden), true,
                   "Verbindung unterbrochen, verbinde neu …"},
        ZeilenFall{"selbst", P::beendet(Grund::selbst), false, "Beendet."},
        ZeilenFall{"anbieter", P::beendet(Grund::anbieter), false,
                   "Der andere hat das Teilen beendet."},
        ZeilenFall{"entfernt", P::beendet(Grund::entfernt), false, "Du wurdest entfernt."},
        ZeilenFall{"code", P::beendet(Grund::code), false,
                   "Code falsch oder abgelaufen. Bitte um einen neuen."},
        ZeilenFall{"voll", P::beendet(Grund::voll), false,
                   "Es hören schon 10 mit. Mehr gehen nicht."},
        ZeilenFall{"verbindung", P::beendet(Grund::verbindung), false,
                   "Verbindung verloren, beendet."},
        ZeilenFall{"zeit", P::beendet(Grund::zeit), true, "Nach 4 Stunden beendet."},
        ZeilenFall{"versuche", P::beendet(Grund::versuche), false,
                   "Zu viele Versuche aus diesem Netz. Bitte in ein paar Minuten noch einmal."}),
    [](const auto& info) { return std::string(info.param.name); });

// quelle and ziel are language codes such as "en"; an empty string stands for a value that isn't
// known.
struct TitelFall {
    const char* name;
    std::string anbieter, quelle, ziel;
    const char* titel;
};

class FensterTitelTest : public TeilenAnsichtTest,
                         public ::testing::WithParamInterface<TitelFall> {};

TEST_P(FensterTitelTest, NamesTheHostAndThePairInTheLocale) {
    TeilenEmpfaenger::Stand s;
    s.name = GetParam().anbieter;
    s.quelle = GetParam().quelle;
    s.ziel = GetParam().ziel;
    // The locale is passed in explicitly here, and the language names come out in it: "en" and
    // "de" become "Englisch → Deutsch".
    EXPECT_EQ(TeilenAnsicht::fensterTitel(s, QLocale(QLocale::German, QLocale::Germany)),
              q(GetParam().titel));
}

// The parts of the title drop out independently: without a name "von" goes too, without a pair the
// "·" goes, and with neither a general title remains.
INSTANTIATE_TEST_SUITE_P(
    Table, FensterTitelTest,
    ::testing::Values(TitelFall{"leer", "", "", "", "(AI) Übersetzung mithören"},
                      TitelFall{"nameOhnePaar", "Anna", "", "", "(AI) KI-Übersetzung von Anna"},
                      TitelFall{"nameMitPaar", "Anna", "en", "de",
                                "(AI) KI-Übersetzung von Anna · Englisch → Deutsch"},
                      TitelFall{"ohneName", "", "fr", "de",
                                "(AI) KI-Übersetzung · Französisch → Deutsch"},
                      // No name in the locale: the code itself stands.
                      TitelFall{"unbekannt", "Anna", "qqx", "de",
                                "(AI) KI-Übersetzung von Anna · qqx → Deutsch"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TeilenAnsichtTest, LevelsRoundHalfAwayFromZeroAndMuteAtMinusForty) {
    // Muting is decided on the unrounded value: -39.6 is shown as "-40 dB", not "Stumm". Halves
    // move away from zero, so -12.5 gives -13 and 2.5 gives 3. -0.4 rounds to zero and must appear
    // without a minus sign.
    const std::vector<std::pair<double, const char*>> faelle{
        {-40, "Stumm"},    {-55, "Stumm"}, {-39.6, "-40 dB"}, {-12.4, "-12 dB"},
        {-12.5, "-13 dB"}, {-0.4, "0 dB"}, {0, "0 dB"},       {2.5, "3 dB"},
    };
    for (const auto& [db, text] : faelle) EXPECT_EQ(TeilenAnsicht::pegelText(db), q(text)) << db;
}

TEST_F(TeilenAnsichtTest, ListenerCountAndListenerLines) {
    EXPECT_EQ(TeilenAnsicht::zahlText(3), q("3 hören mit"));
    // The hour keeps its leading zero, as the German short time format writes it.
    EXPECT_EQ(TeilenAnsicht::mithoererText({.nr = 7, .seit = lokal(9, 5)}),
              q("Mithörer 7 · seit 09:05"));
}

// The arguments of one zeile call: three sample counts and a linear peak, where 1 is full scale.
struct Messung {
    std::int64_t abgesenkt, begrenzt, alle;
    float spitze;
};

struct TonFall {
    const char* name;
    std::vector<Messung> messungen;  // five
    std::string zeile;
};

// Doesn't use the German fixture: the debug line is a std::string with a decimal point, not a text
// for the user.
class TonZahlenTest : public ::testing::TestWithParam<TonFall> {};

TEST_P(TonZahlenTest, FourTimesNothingThenOneLineAndAFreshStart) {
    // A single object is used for the whole row, since it adds up the measurements from call to
    // call.
    TeilenAnsicht::TonZahlen zahlen;
    const std::vector<Messung>& m = GetParam().messungen;
    // The calls before the last must return nothing. A row needs at least one measurement, because
    // m.back() is read after the loop.
    for (std::size_t i = 0; i + 1 < m.size(); ++i) {
        EXPECT_EQ(zahlen.zeile(m[i].abgesenkt, m[i].begrenzt, m[i].alle, m[i].spitze),
                  std::nullopt);
    }
    EXPECT_EQ(zahlen.zeile(m.back().abgesenkt, m.back().begrenzt, m.back().alle, m.back().spitze),
              GetParam().zeile);
    // Equality with a new object shows that the sums, the peak and the call count are cleared once
    // the line is out, so the next five calls start from zero.
    EXPECT_EQ(zahlen, TeilenAnsicht::TonZahlen{});
}

// The counts are summed and the largest peak is kept. In "beispiel" 240000 of 960000 samples give
// 25.0%, and the peak 0.5 gives 20·log10(0.5), about -6.0 dBFS. "still" has no samples, so a dash
// replaces the division by zero and a peak of 0 reads -inf. In "begrenzt" the last call brings 3
// lowered samples with a total of 0: the share is taken from the sums, 3 of 40, or 7.5%.
INSTANTIATE_TEST_SUITE_P(
    Table, TonZahlenTest,
    ::testing::Values(
        TonFall{"still", std::vector<Messung>(5, Messung{0, 0, 0, 0}),
                "original spitze=-inf dBFS abgesenkt=\u2013% begrenzt=0 proben=0"},
        TonFall{"beispiel",
                {{24000, 0, 192000, 0.25f},
                 {24000, 0, 192000, 0.5f},
                 {48000, 0, 192000, 0.1f},
                 {48000, 0, 192000, 0},
                 {96000, 0, 192000, 0.3f}},
                "original spitze=-6.0 dBFS abgesenkt=25.0% begrenzt=0 proben=960000"},
        TonFall{"begrenzt",
                {{0, 1, 10, 1}, {0, 2, 10, 0}, {0, 0, 10, 0}, {0, 0, 10, 0}, {3, 0, 0, 0}},
                "original spitze=0.0 dBFS abgesenkt=7.5% begrenzt=3 proben=40"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessora
