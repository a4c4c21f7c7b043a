// The interpreter choice of the model: switching on and off against the catalogue and the
// installed packs, the language setters with their fitting to the usable pairs, what is stored
// (the choice in the active profile, the neutral choice in the base, nothing for no change), the
// pack download, and the sharing preferences the controller keeps.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "NorvKamera/packs/Sprachpakete.h"
#include "NorvKamera/sharing/TeilenAnbieter.h"
#include "NorvKamera/sharing/TeilenSteuerung.h"
#include "base/Log.h"

namespace tessora::test {
namespace {

using Paar = Paketverzeichnis::Paar;

// One pack per pair, its id joined from the two codes: paar("ro", "de") carries the pack "ro-de".
// useCatalogue() takes this id as the key on both the catalogue and the installed side.
Paar paar(const std::string& fremd, const std::string& eigen) {
    return {.fremd = fremd, .eigen = eigen, .pakete = {fremd + "-" + eigen}, .appBuild = 0};
}

// Works on a live model, so makeModel() comes before these helpers. The steps the fixture records
// serve as evidence of storing: setWahl() discards those of its own assignment, and saved()
// empties the record as it reads it, so each check speaks only for the calls since the last one.
class AppModelInterpreterTest : public AppModelFixture {
protected:
    // A catalogue of these pairs, each with one pack; `installed` of them at the catalogue's
    // version.
    void useCatalogue(const std::vector<Paar>& paare, const std::vector<Paar>& installed = {}) {
        // Catalogue and installed entries both carry version 3, so an installed pack counts as
        // current. With paar("en", "de") in both lists, "en-de" is offered at 3 and installed at
        // 3.
        Paketverzeichnis verzeichnis;
        verzeichnis.paare = paare;
        for (const Paar& p : paare) verzeichnis.pakete.push_back({p.pakete[0], 3, "uebersetzen"});
        model->pakete().verzeichnis = verzeichnis;
        // Several tests reuse one model for all their cases; without the clearing, a pack
        // installed for one case would still be there in the next.
        model->pakete().installiert.clear();
        for (const Paar& p : installed) model->pakete().installiert[p.pakete[0]] = {p.pakete[0], 3, "uebersetzen"};
    }

    // Replaces the whole choice in the active profile, so nothing an earlier case set remains.
    void setWahl(const UebersetzenWahl& wahl) {
        Profile profile = model->activeProfile();
        profile.uebersetzen = wahl;
        model->setActiveProfile(profile);
        takeSteps();
    }

    UebersetzenWahl wahl() const { return model->activeProfile().uebersetzen; }

    // Whether anything was assigned (each assignment pushes the pipeline configuration).
    bool saved() { return !takeSteps().empty(); }
};

// zudadavizerSchalten() answers true only when the choice is being switched on and a direction it
// translates lacks an installed pack. One pair serves both directions: with "en-de" installed,
// hearing en → de and speaking de → en are both covered.
TEST_F(AppModelInterpreterTest, SwitchingAnswersWhetherPacksAreMissing) {
    struct Case {
        const char* what;
        bool an;
        std::vector<Paar> catalogue;
        std::vector<Paar> installed;
        bool hoeren = true;
        bool sprechen = true;
        // The expected answer. It is false when switching off, even with nothing installed, and
        // when neither direction is translated.
        bool missing;
    };
    // The default choice hears en → de and speaks de → en.
    const std::vector<Case> cases{
        {"no pair for a direction", true, {paar("ro", "de")}, {}, true, true, true},
        {"no catalogue", true, {}, {}, true, true, true},
        {"pair installed", true, {paar("en", "de")}, {paar("en", "de")}, true, true, false},
        {"pair not installed", true, {paar("en", "de")}, {}, true, true, true},
        {"nothing to translate", true, {}, {}, false, false, false},
        {"off with packs missing", false, {}, {}, true, true, false},
    };
    makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useCatalogue(c.catalogue, c.installed);
        // useCatalogue() stores a catalogue even for an empty list, so it is taken away again here
        // to test the state of having none.
        if (c.catalogue.empty()) model->pakete().verzeichnis.reset();
        UebersetzenWahl start;
        // Starts from the opposite of the request, so that the first call has a change to store.
        start.an = !c.an;
        start.hoerenUebersetzt = c.hoeren;
        start.sprechenUebersetzt = c.sprechen;
        setWahl(start);

        EXPECT_EQ(model->zudadavizerSchalten(c.an), c.missing);
        EXPECT_EQ(wahl().an, c.an);
        // Reading the record also empties it; the check after the repeated call would otherwise
        // see the steps of the first one.
        EXPECT_TRUE(saved());
        // The same request again answers alike and stores nothing.
        EXPECT_EQ(model->zudadavizerSchalten(c.an), c.missing);
        // The repeated call finds the switch already in the requested position, so it works out
        // its answer without assigning the profile.
        EXPECT_FALSE(saved());
    }
}

// Each case runs one setter on a known choice and compares the whole result, so a field changed by
// accident fails as well. Fitting may replace the picked code: with only ro-de on offer and fremd
// "ro", picking eigen "en" ends at "de".
TEST_F(AppModelInterpreterTest, LanguageSettersFitTheChoiceToTheUsablePairs) {
    enum class Setter { fremd, eigen, ichSpreche, sprechZiel };
    struct Case {
        const char* what;
        std::vector<Paar> catalogue;
        UebersetzenWahl start;
        Setter setter;
        std::string code;
        std::optional<UebersetzenWahl> stored;  // none: nothing is stored
    };
    // Starting and expected choices share two values that no setter is about, the switch and the
    // level of -21. The comparison thus also shows that a setter leaves them as they were.
    const auto with = [](auto edit) {
        UebersetzenWahl wahl;
        wahl.an = true;
        wahl.meineStimmeDB = -21;
        edit(wahl);
        return wahl;
    };
    // In the second case the old target "fr" still pairs with "de", yet "ro" is stored: the target
    // is dropped first and then chosen anew from the catalogue. Where nothing fits, as for eigen
    // "en" with only ro-fr on offer, the picked code stays.
    const std::vector<Case> cases{
        {"fremd clears the target, eigen follows",
         {paar("ro", "en")},
         with([](auto& w) { w.sprechZielWahl = "ro"; }),
         Setter::fremd, "ro",
         with([](auto& w) { w.fremd = "ro"; w.eigen = "en"; })},
        {"fremd clears the target, a new one is set",
         {paar("ro", "de"), paar("de", "fr")},
         with([](auto& w) { w.fremd = "en"; w.sprechZielWahl = "fr"; }),
         Setter::fremd, "it",
         with([](auto& w) { w.fremd = "it"; w.sprechZielWahl = "ro"; })},
        {"eigen without a pair with fremd takes de or en",
         {paar("ro", "de")},
         with([](auto& w) { w.fremd = "ro"; w.eigen = "de"; w.ichSpreche = "ro"; }),
         Setter::eigen, "en",
         std::nullopt},
        {"eigen turned from en to de",
         {paar("ro", "de")},
         with([](auto& w) { w.fremd = "ro"; w.eigen = "en"; w.ichSpreche = "ro"; }),
         Setter::eigen, "en",
         with([](auto& w) { w.fremd = "ro"; w.eigen = "de"; w.ichSpreche = "ro"; })},
        {"eigen kept as picked when neither de nor en pairs with fremd",
         {paar("ro", "fr")},
         with([](auto& w) { w.fremd = "ro"; w.ichSpreche = "ro"; }),
         Setter::eigen, "en",
         with([](auto& w) { w.fremd = "ro"; w.eigen = "en"; w.ichSpreche = "ro"; })},
        {"ichSpreche gets a target it pairs with",
         {paar("ro", "de")},
         with([](auto&) {}),
         Setter::ichSpreche, "ro",
         with([](auto& w) { w.ichSpreche = "ro"; w.sprechZielWahl = "de"; })},
        {"no catalogue: set as picked",
         {},
         with([](auto&) {}),
         Setter::ichSpreche, "fr",
         with([](auto& w) { w.ichSpreche = "fr"; })},
        {"a target equal to fremd is stored as none",
         {paar("en", "de")},
         with([](auto& w) { w.sprechZielWahl = "ro"; }),
         Setter::sprechZiel, "en",
         with([](auto&) {})},
        {"a target is not fitted",
         {paar("en", "de")},
         with([](auto&) {}),
         Setter::sprechZiel, "ro",
         with([](auto& w) { w.sprechZielWahl = "ro"; })},
        {"the target already in effect stores nothing",
         {},
         with([](auto&) {}),
         Setter::sprechZiel, "en",
         std::nullopt},
    };
    makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        useCatalogue(c.catalogue);
        // Comes after the catalogue and just before the setter, since it also clears the recorded
        // steps; saved() below then reports on the setter alone.
        setWahl(c.start);
        switch (c.setter) {
        case Setter::fremd: model->setzeFremd(c.code); break;
        case Setter::eigen: model->setzeEigen(c.code); break;
        case Setter::ichSpreche: model->setzeIchSpreche(c.code); break;
        case Setter::sprechZiel: model->setzeSprechZiel(c.code); break;
        }
        EXPECT_EQ(saved(), c.stored.has_value());
        // A case that stores nothing must still hold exactly the choice it started with.
        EXPECT_EQ(wahl(), c.stored.value_or(c.start));
        // The base never keeps the user's choice.
        EXPECT_EQ(model->settings().zudadavizerBasis.wahl, UebersetzenWahl{});
    }
}

// With no profile to write into, the change is made on the built-in standard profile, which then
// becomes the only entry of the list.
TEST_F(AppModelInterpreterTest, AChangeWithAnEmptyProfileListLeavesTheChangedStandardProfile) {
    makeModel();
    AppSettings settings = model->settings();
    settings.profiles.clear();
    // A value in the base beside the choice, there to show that resetting the choice to neutral
    // keeps the rest of the base.
    settings.zudadavizerBasis.programme = {"org.example.meet"};
    model->setSettings(settings);
    // Handing over the settings records steps too; dropped here, they cannot pass for the
    // "interpreter" step expected from the switching.
    takeSteps();

    model->zudadavizerSchalten(true);
    // Stops the test on a wrong size, because the first entry is read next.
    ASSERT_EQ(model->settings().profiles.size(), 1u);
    Profile expected = Profile::builtInStandard();
    expected.uebersetzen.an = true;
    // Compares the complete profile, so the switch may be the only difference from the built-in
    // one.
    EXPECT_EQ(model->settings().profiles[0], expected);
    EXPECT_EQ(model->settings().zudadavizerBasis.wahl, UebersetzenWahl{});
    EXPECT_EQ(model->settings().zudadavizerBasis.programme, std::vector<std::string>{"org.example.meet"});
    // The interpreter is handed its new settings.
    const auto steps = takeSteps();
    // Searched for rather than compared as a list, because a change can record other steps as
    // well.
    EXPECT_NE(std::find(steps.begin(), steps.end(), "interpreter"), steps.end());
}

TEST_F(AppModelInterpreterTest, PacksThatComeOrGoReachTheInterpreter) {
    makeModel();
    // Drops what building the model recorded, so the step found below stems from adopting the
    // catalogue.
    takeSteps();
    // Adopting a catalogue re-reads the installed packs, which the model hears of.
    model->pakete().uebernehme(Paketverzeichnis{}, "mitgeliefert, Stand 2025-10-01");
    const auto steps = takeSteps();
    EXPECT_NE(std::find(steps.begin(), steps.end(), "interpreter"), steps.end());
}

// No pack server in these tests: the job's catalogue refresh fails at once.
QCoro::Task<Sprachpakete::Ergebnis> keinServer(std::string, std::int64_t, base::CancelToken) {
    // Nothing is awaited, so the error is there as soon as the body has run and the job never
    // waits on a network.
    co_return base::unexpected(LadeFehler(PaketFehler::http(503)));
}

// A job starts only if the catalogue can supply what the choice needs. The default choice needs en
// and de, so ro-de alone starts none.
TEST_F(AppModelInterpreterTest, MissingPacksAreHandedToThePackManagerOnlyWhenThereAreAny) {
    struct Case {
        const char* what;
        std::vector<Paar> catalogue;
        bool job;
    };
    const std::vector<Case> cases{
        {"both directions", {paar("en", "de")}, true},
        {"a direction without a pair", {paar("ro", "de")}, false},
        {"no catalogue", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new model for each case, so that a job left from the case before cannot be taken for a
        // new one.
        makeModel();
        useCatalogue(c.catalogue);
        // Set before the loading starts, since the job fetches through this function.
        model->pakete().holer = keinServer;
        model->fehlendePaketeLaden();
        EXPECT_EQ(model->pakete().aufgabe != nullptr, c.job);
        // Ends the job before the next round replaces the model it belongs to.
        if (model->pakete().aufgabe) model->pakete().aufgabe->cancel();
    }
    // Nothing to translate: nothing to load.
    makeModel();
    // The same catalogue started a job in the first case above, so the missing job here can only
    // come from the choice.
    useCatalogue({paar("en", "de")});
    UebersetzenWahl stumm;
    stumm.hoerenUebersetzt = false;
    stumm.sprechenUebersetzt = false;
    setWahl(stumm);
    model->fehlendePaketeLaden();
    EXPECT_EQ(model->pakete().aufgabe, nullptr);
}

// Two controllers one after the other on the same defaults show what is kept. The key
// "TeilenTextAus" holds the opposite of textAn(): switching the text off stores true.
TEST(TeilenEinstellungenTest, TheTextSwitchIsStoredNegatedAndLevelsOnlyChangeValues) {
    auto defaults = base::UserDefaults::inMemory();
    TeilenSteuerung steuerung(std::make_shared<TeilenAnbieter>([] { return std::string(); }), defaults);
    int textChanges = 0;
    // Counts the signals of both levels together.
    int levelChanges = 0;
    QObject::connect(&steuerung, &TeilenSteuerung::textAnChanged, [&] { ++textChanges; });
    QObject::connect(&steuerung, &TeilenSteuerung::originalDBChanged, [&] { ++levelChanges; });
    QObject::connect(&steuerung, &TeilenSteuerung::stimmeDBChanged, [&] { ++levelChanges; });
    EXPECT_EQ(steuerung.originalDB(), -20);
    EXPECT_EQ(steuerung.stimmeDB(), 0);

    steuerung.setTextAn(false);
    EXPECT_FALSE(steuerung.textAn());
    // The fallback is the opposite of the expected value, here and below, so a key that was never
    // written fails the check.
    EXPECT_EQ(defaults.flag("TeilenTextAus").valueOr(false), true);
    steuerung.setTextAn(true);
    EXPECT_EQ(defaults.flag("TeilenTextAus").valueOr(true), false);
    // One signal for each of the two switches so far; checked before the third one below.
    EXPECT_EQ(textChanges, 2);
    // A new controller reads it back.
    steuerung.setTextAn(false);
    TeilenSteuerung wieder(std::make_shared<TeilenAnbieter>([] { return std::string(); }), defaults);
    EXPECT_FALSE(wieder.textAn());

    steuerung.setOriginalDB(-30);
    steuerung.setStimmeDB(-6);
    EXPECT_EQ(steuerung.originalDB(), -30);
    EXPECT_EQ(steuerung.stimmeDB(), -6);
    // One signal from each setter: -20 to -30 and 0 to -6.
    EXPECT_EQ(levelChanges, 2);
}

// The name ends at the first comma, leading blanks are skipped, and the piece up to the next blank
// is taken. "  Anna  Berg" gives "Anna", while "   ,Anna" gives nothing, as text after the comma
// is not used.
TEST(TeilenEinstellungenTest, TheStandardNameIsTheFirstPieceOfTheFullName) {
    struct Case {
        std::string gecos;
        std::string name;
    };
    const std::vector<Case> cases{
        {"Anna Maria Berg,Raum 4,,", "Anna"}, {"  Anna  Berg", "Anna"}, {"Jo", "Jo"},
        {"", ""}, {"   ,Anna", ""}, {",Anna Berg", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gecos);
        EXPECT_EQ(TeilenSteuerung::standardName(c.gecos), c.name);
    }
    // The running user's entry gives one piece without blanks or commas.
    const std::string own = TeilenSteuerung::standardName();
    // Holds for an empty name too, so an account without a full name passes.
    EXPECT_EQ(own.find_first_of(" ,"), std::string::npos);
}

}  // namespace
}  // namespace tessora::test
