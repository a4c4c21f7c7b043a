// Reserving the system recognisers' locales: reconciling and securing on an in-memory inventory
// (limit, reserved list in its own order and form, failing reservations, releases answering no),
// the too-many test and the user texts, reconciliations one after the other, the recogniser's
// reservation step, and one reservation on the installed pocketsphinx model.
#include "NorvKamera/speech/SprachReservierung.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QTemporaryDir>

#include "NorvKamera/speech/AppleErkenner.h"
#include "NorvKamera/speech/PocketsphinxAnalyse.h"
#include "NorvKamera/speech/PocketsphinxVorrat.h"
#include "SkriptAnalyse.h"
#include "base/Awaitables.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "base/SerialQueue.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;
using Texte = std::vector<std::string>;
using Menge = std::set<std::string>;

// A std::string, so that the expected texts below can be put together with +.
const std::string zuViele{SprachReservierung::zuVieleText};

// An inventory in memory. Its tasks end at once on the actor's queue, except releases while the
// gate is shut: they wait on a queue of their own until it opens, then come back.
class FakeVorrat final : public SprachVorrat {
public:
    // The queue is held by reference and has to outlive the inventory, since a gated release comes
    // back to it.
    explicit FakeVorrat(base::SerialQueue& actor) : m_actor(actor) {}

    // The tests set these fields without the lock, so they may change only while no task of the
    // inventory is running.
    std::int64_t grenze = 5;
    Texte liste;                               // reserved, in the inventory's order and form
    Menge bleibt;                              // releases of these answer no
    std::optional<SprachFehler> reservierFehler;  // every reservation fails with it
    Texte aufrufe;                             // "gibFrei x", "reserviere y", in call order

    std::int64_t hoechstzahl() const override { return grenze; }

    QCoro::Task<Texte> reservierte() override {
        const std::lock_guard lock(m_sperre);
        co_return Texte(liste);  // a copy: QCoro's co_return moves from a named lvalue
    }

    // The call is recorded before it can fail, so a refused reservation shows up in `aufrufe` too.
    // `grenze` is not checked here: keeping to the limit is left to the caller, which is why the
    // cases with a full inventory expect no "reserviere" entry. The locale is stored in the form
    // it came in.
    QCoro::Task<base::Expected<void, SprachFehler>> reserviere(std::string locale) override {
        const std::lock_guard lock(m_sperre);
        aufrufe.push_back("reserviere " + locale);
        if (reservierFehler) co_return base::unexpected(*reservierFehler);
        liste.push_back(locale);
        co_return base::Expected<void, SprachFehler>{};
    }

    // The call is recorded before the gate, so a test can see that a release was asked for while
    // it is still held up. No lock is held across a co_await: the coroutine may go on in another
    // thread, and a std::mutex has to be unlocked by the thread that locked it.
    QCoro::Task<bool> gibFrei(std::string locale) override {
        {
            const std::lock_guard lock(m_sperre);
            aufrufe.push_back("gibFrei " + locale);
        }
        if (m_torZu) {
            // The wait below blocks its thread. On the actor's queue it would hold up whatever is
            // scheduled next all by itself, and the test of the chain would pass even without a
            // chain.
            co_await base::hopTo(m_anderswo);
            std::unique_lock lock(m_sperre);
            // The condition covers a gate that opened before the wait began as well as spurious
            // wake-ups.
            m_signal.wait(lock, [this] { return !m_torZu; });
            lock.unlock();
            // Back on the actor's queue, so that the rest runs in the same place as a release with
            // the gate open.
            co_await base::hopTo(m_actor);
        }
        const std::lock_guard lock(m_sperre);
        // The entry stays in `liste` and goes on taking up a place.
        if (bleibt.contains(locale)) co_return false;
        // Removes the exact spelling only: "de-DE" would leave "de_DE" reserved while the answer
        // is still yes. Callers therefore have to pass the form the inventory listed.
        std::erase(liste, locale);
        co_return true;
    }

    // Shut the gate before scheduling the releases that are to wait: gibFrei looks at it once on
    // its way in, and a release already past that point is not held.
    void schliesseTor() { m_torZu = true; }
    // The flag changes under the lock, so a waiter between its check and its sleep cannot miss the
    // signal. Notifying after the lock is gone lets the woken thread take it at once.
    void oeffneTor() {
        {
            const std::lock_guard lock(m_sperre);
            m_torZu = false;
        }
        m_signal.notify_all();
    }
    Texte gesehen() const {
        const std::lock_guard lock(m_sperre);
        return aufrufe;
    }

private:
    base::SerialQueue& m_actor;
    base::SerialQueue m_anderswo{"software.ombrelon.tessora.test.vorrat"};
    mutable std::mutex m_sperre;
    std::condition_variable m_signal;
    bool m_torZu = false;
};

class SprachReservierungAblaufTest : public testing::Test {
protected:
    void SetUp() override { test::qtTestApp(); }
    // The gate is opened even if a failed assertion left the test early; a held release would
    // otherwise never end. The last task is static and so shared by all tests: waiting for it here
    // keeps a reconciliation from running on into the next test or into a fixture being torn down.
    void TearDown() override {
        vorrat->oeffneTor();
        ASSERT_TRUE(ruhig());
    }

    // Until the reconciliation scheduled last has ended.
    static bool ruhig() {
        // Events have to be processed while waiting, so this pumps instead of sleeping. After 10
        // seconds it gives up with false, which the callers assert on.
        return test::pumpUntil([] { return SprachReservierung::letzteAufgabe().isReady(); }, 10s);
    }

    // Reconciliation and refusal lines, without the rest of the log.
    Texte zeilen() const {
        Texte gefiltert;
        for (const std::string& zeile : log.lines())
            if (zeile.find("Erkennungssprache") != std::string::npos ||
                zeile.find("nicht reserviert") != std::string::npos) {
                gefiltert.push_back(zeile);
            }
        return gefiltert;
    }

    // Declared first and so destroyed last: lines logged while the other members go away still
    // have a place to go.
    base::LogCapture log;
    // The inventory and the reservation share this one queue, as the inventory's gated releases
    // return to it.
    std::shared_ptr<base::SerialQueue> queue =
        std::make_shared<base::SerialQueue>("software.ombrelon.tessora.sprachreservierung");
    std::shared_ptr<FakeVorrat> vorrat = std::make_shared<FakeVorrat>(*queue);
    std::shared_ptr<SprachReservierung> reservierung =
        std::make_shared<SprachReservierung>(vorrat, queue);
};

TEST_F(SprachReservierungAblaufTest, ReconcilingReleasesWhatIsNotNeeded) {
    struct Fall {
        const char* was;
        Texte reserviert;
        Menge gebraucht;
        Menge bleibt;
        Texte freigegeben;
        Texte aufrufe;
        std::string zeile;
    };
    // In the last case fr-FR and de_DE go in the inventory's order, which both the calls and the
    // result keep, while the log line sorts them to de_DE, fr-FR. "it" is needed but not reserved,
    // and reconciling does not reserve it: of three entries en-GB is left, hence 1 von 5. In the
    // third case the refused release leaves it-IT in place, so the count stays 2.
    const Fall faelle[] = {
        {"the empty set releases everything", {"de-DE", "fr_CA"}, {}, {}, {"de-DE", "fr_CA"},
         {"gibFrei de-DE", "gibFrei fr_CA"},
         "gebraucht , freigegeben de-DE, fr_CA, reserviert 0 von 5"},
        {"a reserved de_DE counts as the needed de-DE", {"de_DE"}, {"de-DE"}, {}, {}, {},
         "gebraucht de-DE, freigegeben –, reserviert 1 von 5"},
        {"a release answering no is not listed", {"en-US", "it-IT"}, {"en_US"}, {"it-IT"}, {},
         {"gibFrei it-IT"}, "gebraucht en-US, freigegeben –, reserviert 2 von 5"},
        {"releases pass the inventory's form, lists are sorted", {"fr-FR", "de_DE", "en-GB"},
         {"it", "en-GB"}, {}, {"fr-FR", "de_DE"}, {"gibFrei fr-FR", "gibFrei de_DE"},
         "gebraucht en-GB, it, freigegeben de_DE, fr-FR, reserviert 1 von 5"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.was);
        log.clear();
        vorrat->liste = fall.reserviert;
        vorrat->bleibt = fall.bleibt;
        vorrat->aufrufe.clear();
        // waitFor runs an event loop until the task has ended, so the calls and log lines read
        // below are complete.
        EXPECT_EQ(QCoro::waitFor(reservierung->raeumeAuf(fall.gebraucht)), fall.freigegeben);
        EXPECT_EQ(vorrat->gesehen(), fall.aufrufe);
        EXPECT_EQ(zeilen(), Texte{"notice zudadavizer System-Erkennungssprachen: " + fall.zeile});
        // The needed set is kept in normalised form, whatever spelling was passed in: {"en_US"} is
        // held as {"en-US"}.
        Menge normal;
        for (const auto& l : fall.gebraucht) normal.insert(SprachReservierung::normalisiert(l));
        EXPECT_EQ(reservierung->benoetigtMenge(), normal);
    }
}

TEST_F(SprachReservierungAblaufTest, SecuringReservesMakesRoomOrRefuses) {
    // The start of the refusal's log line; each case appends the occupied locales, sorted.
    const std::string ablehnung = "error zudadavizer " + zuViele + ": fr-FR nicht reserviert, belegt ";
    struct Fall {
        const char* was;
        std::int64_t grenze;
        Texte reserviert;
        Menge gebraucht;
        Menge bleibt;
        std::optional<SprachFehler> reservierFehler;
        std::string locale;
        std::optional<std::string> fehler;  // meldung of the failure; none: success
        Texte aufrufe;
        Texte zeilen;
    };
    // Neither its domain, its text nor a cause marks this one as a refusal for too many locales,
    // so it has to come through untouched.
    const SprachFehler anderer{"anderswo", 7, nullptr, "Sprachmodell fr-FR nicht installiert (unsupported)"};
    // Its own domain and text say nothing about the limit; only the cause it carries does.
    const SprachFehler dahinter{"anderswo", 3,
                                std::make_shared<SprachFehler>(SprachFehler::zuVieleLocales()),
                                "Reservierung fehlgeschlagen"};
    // With a limit of 3 and it-IT, en-US and es-ES reserved, one free place would be enough for
    // fr-FR, yet both unneeded locales go, in the inventory's order, before the reservation. With
    // a limit of 1 and it-IT refusing to go, the place stays taken and no reservation is tried. In
    // the case with the hidden refusal there is room by the limit, so the reservation is tried and
    // its failure is then reported like a full inventory.
    const Fall faelle[] = {
        {"a reserved de_DE is the needed de-DE", 5, {"de_DE"}, {}, {}, {}, "de-DE", {}, {}, {}},
        {"room left: reserved as given", 5, {"en-US"}, {}, {}, {}, "de_AT", {},
         {"reserviere de_AT"}, {}},
        {"full and every locale needed: refused, whatever the limit", 2, {"en-US", "de-DE"},
         {"en-US", "de-DE"}, {}, {}, "fr-FR", zuViele + "; belegt: de-DE, en-US", {},
         {ablehnung + "de-DE, en-US"}},
        {"full with two unneeded: both released first", 3, {"it-IT", "en-US", "es-ES"},
         {"en-US"}, {}, {}, "fr-FR", {},
         {"gibFrei it-IT", "gibFrei es-ES", "reserviere fr-FR"},
         {"notice zudadavizer System-Erkennungssprache it-IT freigegeben (Platz für fr-FR)",
          "notice zudadavizer System-Erkennungssprache es-ES freigegeben (Platz für fr-FR)"}},
        {"a release answering no leaves it full", 1, {"it-IT"}, {}, {"it-IT"}, {}, "fr-FR",
         zuViele + "; belegt: it-IT", {"gibFrei it-IT"}, {ablehnung + "it-IT"}},
        {"the inventory's refusal behind another error", 5, {"en-US"}, {}, {}, dahinter, "fr-FR",
         zuViele + "; belegt: en-US", {"reserviere fr-FR"}, {ablehnung + "en-US"}},
        {"any other failure comes back unchanged", 5, {}, {}, {}, anderer, "fr-FR", anderer.text,
         {"reserviere fr-FR"}, {}},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.was);
        // Sets the needed locales for this case and drops those of the previous one, including the
        // locale it secured. The inventory has to be empty here, or this call would already
        // release entries and leave its mark on the case.
        QCoro::waitFor(reservierung->raeumeAuf(fall.gebraucht));  // with an empty inventory
        // Drops the line the reconciliation above has just logged, which zeilen() would otherwise
        // return as well.
        log.clear();
        vorrat->grenze = fall.grenze;
        vorrat->liste = fall.reserviert;
        vorrat->bleibt = fall.bleibt;
        vorrat->reservierFehler = fall.reservierFehler;
        vorrat->aufrufe.clear();
        const auto ergebnis = QCoro::waitFor(reservierung->sichere(fall.locale));
        EXPECT_EQ(ergebnis.hasValue(), !fall.fehler);
        // Both conditions are needed: if the outcome differs from the expected one, the check
        // above has reported it, and error() or *fall.fehler must not be read without a value.
        if (!ergebnis.hasValue() && fall.fehler) {
            EXPECT_EQ(SprachReservierung::meldung(ergebnis.error()), *fall.fehler);
            // A failure that has nothing to do with the limit has to keep its type, domain and
            // code. The others, whether found before the reservation or behind its error, become a
            // ZudadavizerFehler with the list of occupied locales.
            if (fall.reservierFehler && !SprachReservierung::istZuViele(*fall.reservierFehler)) {
                const auto* weiter = std::get_if<SprachFehler>(&ergebnis.error());
                ASSERT_NE(weiter, nullptr);
                EXPECT_EQ(weiter->domain, fall.reservierFehler->domain);
                EXPECT_EQ(weiter->code, fall.reservierFehler->code);
            } else {
                EXPECT_TRUE(std::holds_alternative<ZudadavizerFehler>(ergebnis.error()));
            }
        }
        EXPECT_EQ(vorrat->gesehen(), fall.aufrufe);
        EXPECT_EQ(zeilen(), fall.zeilen);
        // This holds after a refusal or a failure too, not just after a success.
        EXPECT_TRUE(reservierung->benoetigtMenge().contains(SprachReservierung::normalisiert(fall.locale)))
            << "the locale stays needed";
        // Leaves nothing for the reconciliation at the top of the next round to release.
        vorrat->liste.clear();
    }
}

TEST(SprachReservierungTexte, TooManyIsKnownByDomainCauseAndText) {
    // Takes the text before the cause, unlike the struct, so that most cases can leave the cause
    // out.
    const auto fehler = [](std::string domain, std::int64_t code, std::string text,
                           std::shared_ptr<const SprachFehler> grund = nullptr) {
        return SprachFehler{std::move(domain), code, std::move(grund), std::move(text)};
    };
    const std::string vorrat{SprachFehler::vorrat};
    // Used below as the cause of yet another error, which puts the refusal two steps down: b, then
    // a, then the refusal. Looking at the direct cause alone would not find it.
    const auto tief = std::make_shared<SprachFehler>(
        fehler("a", 1, "außen", std::make_shared<SprachFehler>(SprachFehler::zuVieleLocales())));
    const std::string belegt = zuViele + "; belegt: de-DE";
    struct Fall {
        const char* was;
        SprachReservierung::Fehler fehler;
        bool zuVieleErkannt;
        std::string meldung;
    };
    // Code 11 counts only together with the inventory's domain. A recognised SprachFehler is
    // reported with our fixed text, whatever its own says, whereas a block error that already
    // lists the occupied locales keeps its text, so the list is not lost.
    const Fall faelle[] = {
        {"the inventory's domain and code 11", fehler(vorrat, 11, "x"), true, zuViele},
        {"code 11 of another domain", fehler("anderswo", 11, "x"), false, "x"},
        {"another code of the domain", fehler(vorrat, 1, "nicht installiert"), false,
         "nicht installiert"},
        {"the refusal behind another error", fehler("b", 2, "y", tief), true, zuViele},
        {"the platform's English text", fehler("c", 5, "Too many allocated locales (5)"), true,
         zuViele},
        {"our text inside another", fehler("c", 5, "Grund: " + zuViele), true, zuViele},
        {"the refusal with its list stays as it is", ZudadavizerFehler::baustein(belegt), true,
         belegt},
        {"a block error is its text", ZudadavizerFehler::baustein("kaputt"), false, "kaputt"},
        {"a configuration error", ZudadavizerFehler::konfig("falsch"), false,
         "Zudadavizer-Einstellung: falsch"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.was);
        EXPECT_EQ(SprachReservierung::istZuViele(fall.fehler), fall.zuVieleErkannt);
        EXPECT_EQ(SprachReservierung::meldung(fall.fehler), fall.meldung);
    }
}

// Guards the chain: a reconciliation waiting on the inventory holds up the one scheduled after it,
// which would otherwise see the old reserved list and release twice.
TEST_F(SprachReservierungAblaufTest, ReconciliationsRunOneAfterTheOther) {
    vorrat->liste = {"de-DE", "fr-FR"};
    vorrat->schliesseTor();
    // Returns without waiting: both calls are made while the first release is still to be held at
    // the gate.
    reservierung->abgleichen({"de_DE"});
    reservierung->abgleichen({});
    // The sets are recorded at the call and as passed in, "de_DE" with its underscore, although
    // neither reconciliation has ended.
    EXPECT_EQ(reservierung->abgleichungen(), (std::vector<Menge>{{"de_DE"}, {}}));
    EXPECT_FALSE(SprachReservierung::letzteAufgabe().isReady());
    // The first reconciliation has to reach the gate before the check below means anything.
    ASSERT_TRUE(test::pumpUntil([&] { return !vorrat->gesehen().empty(); }));
    test::pumpUntil([] { return false; }, 20ms);  // room for a reconciliation that does not wait
    // One entry: the first keeps de-DE because de_DE is needed, and the second has not touched the
    // inventory yet.
    EXPECT_EQ(vorrat->gesehen(), Texte{"gibFrei fr-FR"});
    vorrat->oeffneTor();
    ASSERT_TRUE(ruhig());
    // The second starts from the list without fr-FR and releases just de-DE. Had it read the list
    // earlier, fr-FR would appear twice.
    EXPECT_EQ(vorrat->gesehen(), (Texte{"gibFrei fr-FR", "gibFrei de-DE"}));
    EXPECT_EQ(zeilen(),
              (Texte{"notice zudadavizer System-Erkennungssprachen: gebraucht de-DE, freigegeben "
                     "fr-FR, reserviert 1 von 5",
                     "notice zudadavizer System-Erkennungssprachen: gebraucht , freigegeben "
                     "de-DE, reserviert 0 von 5"}));
}

TEST(SprachReservierungOhneVorrat, RecordsAndDoesNothingElse) {
    SprachReservierung ohne;
    ohne.abgleichen({"de_DE"});
    ohne.abgleichen({});
    EXPECT_EQ(ohne.abgleichungen(), (std::vector<Menge>{{"de_DE"}, {}}));
    // The task is static, so this also relies on the fixture's tests having waited for theirs.
    EXPECT_TRUE(SprachReservierung::letzteAufgabe().isReady()) << "nothing scheduled";
    EXPECT_TRUE(QCoro::waitFor(ohne.raeumeAuf({"en-US"})).empty());
    EXPECT_TRUE(QCoro::waitFor(ohne.sichere("fr-FR")).hasValue());
    // Comes from raeumeAuf alone. Without an inventory, securing fr-FR succeeds but does not add
    // it to the needed set, unlike in the cases above.
    EXPECT_EQ(ohne.benoetigtMenge(), (Menge{"en-US"}));
}

// The recogniser's start: it waits for the reconciliation scheduled last, then secures the
// locale its analyser supports, and fails with the reservation's text.
TEST_F(SprachReservierungAblaufTest, TheRecogniserSecuresItsLocaleAfterTheLastReconciliation) {
    // Static, so that the clock outlives every block made from it.
    static const base::SystemClock uhr;
    auto analyse = std::make_shared<test::SkriptAnalyse>();
    // Asked for en-GB, the analyser offers en-US, so en-US is what has to be reserved below.
    analyse->locales = {{"en-GB", "en-US"}};
    // Atomic, because the start may ask for the status on another thread while this one polls.
    std::atomic<bool> geprueft{false};
    analyse->beimStatus = [&] { geprueft = true; };
    // Every call makes a new block around the same scripted analyser and the same reservation, so
    // the second block meets what the first one left reserved.
    const auto erkenner = [&] {
        return AppleErkenner::erstelle(
            "sys", "apple-sprache", "en", "en-GB",
            [analyse](const std::string&) -> std::shared_ptr<Sprachanalyse> { return analyse; },
            uhr, reservierung);
    };
    const auto zustand = [](const AppleErkenner& block, BausteinZustand::Fall fall) {
        return test::pumpUntil([&] { return block.zustand().fall == fall; }, 10s);
    };

    // Sets up a reconciliation that hangs in its release of fr-FR while the block starts.
    vorrat->liste = {"fr-FR"};
    vorrat->schliesseTor();
    reservierung->abgleichen({});
    const auto block = erkenner();
    ASSERT_TRUE(block->starte());
    // The start has now got as far as the status of its assets. Without this, a missing
    // reservation below could simply mean that the start had not come that far.
    ASSERT_TRUE(test::pumpUntil([&] { return geprueft.load(); }));
    test::pumpUntil([] { return false; }, 20ms);  // room for a start that does not wait
    EXPECT_EQ(vorrat->gesehen(), Texte{"gibFrei fr-FR"});
    EXPECT_EQ(block->zustand().fall, BausteinZustand::Fall::startet);
    vorrat->oeffneTor();
    ASSERT_TRUE(zustand(*block, BausteinZustand::Fall::bereit));
    // The order shows the wait: the release ends first, then the supported locale is reserved, not
    // the en-GB that was asked for.
    EXPECT_EQ(vorrat->gesehen(), (Texte{"gibFrei fr-FR", "reserviere en-US"}));
    block->stoppe();

    vorrat->grenze = 1;  // en-US is needed and holds the only place
    // The next block needs a different locale, for which the single place is already taken.
    analyse->locales = {{"en-GB", "de-DE"}};
    const auto voll = erkenner();
    ASSERT_TRUE(voll->starte());
    ASSERT_TRUE(zustand(*voll, BausteinZustand::Fall::ausgefallen));
    // Stopping the first block did not give up en-US: it is still needed, so nothing can be
    // released to make room.
    EXPECT_EQ(voll->zustand().grund, zuViele + "; belegt: en-US");
}

// The installed model through the real store: a reservation loads a decoder that a recogniser's
// analyser borrows and hands back; released while borrowed, it is freed when the analyser ends.
TEST(PocketsphinxVorratTest, ReservesLendsAndReleasesTheInstalledModel) {
    test::qtTestApp();
    // Needs the real model on the machine; without it the test is skipped, not failed.
    if (!PocketsphinxModelle::shared().fuer("en-US")) GTEST_SKIP() << "pocketsphinx-en-us fehlt";
    base::LogCapture log;
    auto queue = std::make_shared<base::SerialQueue>("software.ombrelon.tessora.sprachreservierung");
    auto vorrat = std::make_shared<PocketsphinxVorrat>(*queue);
    auto reservierung = std::make_shared<SprachReservierung>(vorrat, queue);
    EXPECT_EQ(vorrat->hoechstzahl(), 5);

    // Asked for with an underscore, yet listed as en-US below: this store keeps the normalised
    // form, unlike the one in memory.
    ASSERT_TRUE(QCoro::waitFor(reservierung->sichere("en_US")).hasValue());
    EXPECT_EQ(QCoro::waitFor(vorrat->reservierte()), Texte{"en-US"});
    EXPECT_TRUE(PocketsphinxVorrat::hatRuhenden("en-US"));
    ASSERT_TRUE(QCoro::waitFor(reservierung->sichere("en-US")).hasValue()) << "held already";
    // Securing a held locale again adds no second entry.
    EXPECT_EQ(QCoro::waitFor(vorrat->reservierte()), Texte{"en-US"});

    {
        PocketsphinxAnalyse analyse("vorrat");
        // No value means no error: the analyser has its decoder.
        EXPECT_EQ(analyse.bereite(AnalyseModul::sprache, "en-US"), std::nullopt);
        EXPECT_FALSE(PocketsphinxVorrat::hatRuhenden("en-US")) << "borrowed";
        // Hands the decoder back here, while the analyser still exists, not first in its
        // destructor.
        analyse.finalisiere();
        EXPECT_TRUE(PocketsphinxVorrat::hatRuhenden("en-US")) << "handed back";
    }

    // No model folder matches xx-XX, hence "unsupported"; an incomplete folder gives "supported",
    // as the next test shows.
    const auto fehlt = QCoro::waitFor(reservierung->sichere("xx-XX"));
    ASSERT_FALSE(fehlt.hasValue());
    EXPECT_EQ(SprachReservierung::meldung(fehlt.error()),
              "Sprachmodell xx-XX nicht installiert (unsupported)");

    PocketsphinxAnalyse geliehen("vorrat");
    EXPECT_EQ(geliehen.bereite(AnalyseModul::sprache, "en-US"), std::nullopt);
    // The reservation ends at once although the decoder is still lent out; the list is empty
    // before the analyser has finished.
    EXPECT_EQ(QCoro::waitFor(reservierung->raeumeAuf({})), Texte{"en-US"});
    EXPECT_EQ(log.lines().back(), "notice zudadavizer System-Erkennungssprachen: gebraucht , "
                                  "freigegeben en-US, reserviert 0 von 5");
    EXPECT_TRUE(QCoro::waitFor(vorrat->reservierte()).empty());
    geliehen.finalisiere();  // no held locale: freed, not kept
    EXPECT_FALSE(PocketsphinxVorrat::hatRuhenden("en-US"));
    // Nothing is reserved under this locale any more, so the release answers no.
    EXPECT_FALSE(QCoro::waitFor(vorrat->gibFrei("en-US")));
}

TEST(PocketsphinxVorratTest, ReservesNothingWithoutACompleteModel) {
    test::qtTestApp();
    QTemporaryDir ordner;
    const std::filesystem::path wurzel = ordner.path().toStdString();
    std::filesystem::create_directories(wurzel / "de-de" / "de-de");  // the acoustic folder only
    base::LogCapture log;  // the incomplete folder's line
    // A scan of its own over the temporary folder, so the models installed on the machine play no
    // part. Declared before the store that is given it.
    PocketsphinxModelle modelle(wurzel);
    base::MainQueue haupt;
    PocketsphinxVorrat vorrat(haupt, modelle);
    // The text tells the two apart: de_DE has a folder with parts missing, fr-FR has none. It
    // quotes the locale as asked for, underscore included.
    const std::pair<const char*, const char*> faelle[] = {
        {"de_DE", "Sprachmodell de_DE nicht installiert (supported)"},
        {"fr-FR", "Sprachmodell fr-FR nicht installiert (unsupported)"},
    };
    for (const auto& [locale, text] : faelle) {
        const auto ergebnis = QCoro::waitFor(vorrat.reserviere(locale));
        // Fatal, because error() below may only be read on a failure.
        ASSERT_FALSE(ergebnis.hasValue()) << locale;
        EXPECT_EQ(ergebnis.error().text, text);
        EXPECT_EQ(ergebnis.error().code, SprachFehler::nichtInstalliert);
        // A missing model must not pass for a full inventory, or the user would be told to free a
        // place that would not help.
        EXPECT_FALSE(SprachReservierung::istZuViele(ergebnis.error()));
    }
    EXPECT_TRUE(QCoro::waitFor(vorrat.reservierte()).empty());
}

}  // namespace
}  // namespace tessora
