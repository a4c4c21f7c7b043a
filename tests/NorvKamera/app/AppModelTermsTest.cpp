// The terms in effect: the meeting's names in the vocabulary, the calendar switch and refresh
// over a scripted calendar, adopting the participants, adding imported terms, the push at the
// meeting's end on the injected clock, and the calendar's least layer.

#include <gtest/gtest.h>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppModelFixture.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/terms/EinfacherBegriff.h"
#include "NorvKamera/terms/KalenderAuswahl.h"
#include "NorvKamera/terms/KalenderQuelle.h"
#include "NorvKamera/terms/KalenderTeilnehmer.h"
#include "NorvKamera/terms/Vokabular.h"
#include "base/Log.h"

namespace tessora {
namespace {

using Zugriff = KalenderTeilnehmer::Zugriff;
using Zahlen = AppModel::BegriffZahlen;
using Namen = std::vector<std::string>;

using test::begriff;

// Keeps the vocabulary's order, so comparisons with the result also check that own terms come
// before the meeting's names.
Namen schreibungen(const Vokabular& vokabular) {
    Namen texte;
    for (const Begriff& b : vokabular.begriffe) texte.push_back(b.schreibung);
    return texte;
}

// Fixture whose calendar answers come from its own fields. The scripted parts read them through
// `this` at call time, so a test can change access or meeting after the model is built and the
// next call sees it.
class AppModelTermsTest : public test::AppModelFixture {
protected:
    // The model over a scripted calendar; every terms push records the spellings it hands on.
    AppModel& make(std::vector<Begriff> eigene = {}, bool kalenderNamen = true) {
        AppModel::Bauteile teile = bauteile();
        teile.onStep = [this](const char* step) {
            // Steps are also reported while the model is being built, when the pointer may still
            // be unset, hence the check on it. The terms are read at the moment of the push, which
            // shows what a receiver would get then, not what holds at the end of the test.
            if (std::string(step) == "terms" && model) pushes.push_back(schreibungen(model->aktuelleBegriffe()));
        };
        teile.kalender.zugriff = [this] { return zugriff; };
        // A coroutine lambda keeps its captures in the closure and not in the coroutine's frame,
        // so the closure stored in the parts has to outlive the task. The answer also changes the
        // access field, so that a check after the request sees the decision.
        teile.kalender.zugriffAnfragen = [this]() -> QCoro::Task<bool> {
            ++anfragen;
            zugriff = antwort ? Zugriff::erlaubt : Zugriff::abgelehnt;
            co_return antwort;
        };
        teile.kalender.aktuelleSitzung = [this](double jetzt) {
            // Records the time passed in. An empty list proves that the calendar was not read at
            // all, which an empty meeting alone could not show.
            gefragtUm.push_back(jetzt);
            return sitzung;
        };
        makeModel(std::move(teile));
        Profile profil = model->activeProfile();
        profil.begriffe = std::move(eigene);
        profil.kalenderNamen = kalenderNamen;
        model->setActiveProfile(std::move(profil));
        // Setting the profile is part of the preparation; clearing here leaves in the list just
        // the pushes that the test itself sets off.
        pushes.clear();
        return *model;
    }

    // The end is an absolute wall time in seconds: the default of 30 minutes lies 1800 s ahead.
    // Zero gives a meeting that ends now, a negative value one that is already over.
    KalenderSitzung treffen(Namen namen, double minuten = 30) {
        return {.namen = std::move(namen), .bis = clock.wallTime() + minuten * 60};
    }

    // Empties the stored document, so that storedSettings() tells whether anything was saved.
    void forgetStored() {
        // Requires that something was stored before it is removed; otherwise a later check for an
        // absent document would prove nothing.
        ASSERT_TRUE(storedSettings());
        ASSERT_TRUE(defaults->remove("settings.v1"));
    }

    // Access is granted by default, so a test that does not care about permission reads the
    // calendar without a request.
    Zugriff zugriff = Zugriff::erlaubt;
    bool antwort = true;
    int anfragen = 0;
    std::optional<KalenderSitzung> sitzung;
    std::vector<double> gefragtUm;
    std::vector<Namen> pushes;
};

TEST_F(AppModelTermsTest, NamesCountOnlyWhileSwitchedOnAndTheMeetingLasts) {
    const struct {
        const char* name;
        bool kalenderNamen;
        std::optional<double> minuten;  // until the meeting ends; none: no meeting
        Namen namen;
        Namen begriffe;
    } rows[] = {
        {"running meeting", true, 30, {"Ada Lovelace", "Grace"}, {"Acme", "Ada Lovelace", "Grace"}},
        {"switched off", false, 30, {"Ada Lovelace"}, {"Acme"}},
        {"no meeting", true, std::nullopt, {}, {"Acme"}},
        {"ended, still known", true, -1, {"Ada Lovelace"}, {"Acme"}},
        {"ends this very moment", true, 0, {"Ada Lovelace"}, {"Acme"}},
        // An own term beats a participant of the same form; two equal participants give one.
        {"names repeat", true, 30, {" acme ", "Grace  Hopper", "grace-hopper"}, {"Acme", "Grace Hopper"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        make({begriff("Acme", {"Akme"})}, row.kalenderNamen);
        if (row.minuten) model->setKalenderSitzung(treffen(row.namen, *row.minuten));
        const Vokabular vokabular = model->aktuelleBegriffe();
        EXPECT_EQ(schreibungen(vokabular), row.begriffe);
        // The own term keeps its alias also when a participant of the same form is dropped.
        EXPECT_EQ(vokabular.begriffe[0].aliase, Namen{"Akme"});
        // The meeting stays stored although its names are switched off or its time is over. The
        // filter sits in aktuelleBegriffe(), not in the setter.
        EXPECT_EQ(model->kalenderSitzung().has_value(), row.minuten.has_value());
    }
}

TEST_F(AppModelTermsTest, RefreshReadsTheMeetingOnlyWithAccessAndSwitchOn) {
    const struct {
        const char* name;
        bool kalenderNamen;
        Zugriff zugriff;
        bool gelesen;
    } rows[] = {
        {"on, allowed", true, Zugriff::erlaubt, true},
        {"on, never asked", true, Zugriff::offen, false},
        {"on, refused", true, Zugriff::abgelehnt, false},
        {"off, allowed", false, Zugriff::erlaubt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The fixture's fields live on across the rows, so the recorded times must be emptied; the
        // pushes are cleared inside make().
        gefragtUm.clear();
        zugriff = row.zugriff;
        sitzung = treffen({"Ada"});
        make({}, row.kalenderNamen);
        model->kalenderNamenAktualisieren();
        EXPECT_EQ(model->kalenderSitzung(), row.gelesen ? sitzung : std::nullopt);
        EXPECT_EQ(gefragtUm, row.gelesen ? std::vector<double>{clock.wallTime()} : std::vector<double>{});
        EXPECT_EQ(pushes.size(), row.gelesen ? 1u : 0u);
    }
}

TEST_F(AppModelTermsTest, SameMeetingAgainPushesNothingAndNoMeetingClearsIt) {
    sitzung = treffen({"Ada"});
    make();
    model->kalenderNamenAktualisieren();
    model->kalenderNamenAktualisieren();
    // Two refreshes, one push: the second delivers an equal meeting and is dropped. The extra
    // parentheses are needed because the macro would otherwise split its arguments at the commas
    // within the braces.
    EXPECT_EQ(pushes, (std::vector<Namen>{{"Ada"}}));
    sitzung.reset();
    model->kalenderNamenAktualisieren();
    EXPECT_FALSE(model->kalenderSitzung());
    // The profile has no own terms, so the push after the meeting has gone carries an empty list.
    // It must still be sent, or the receivers would keep Ada.
    EXPECT_EQ(pushes, (std::vector<Namen>{{"Ada"}, {}}));
}

TEST_F(AppModelTermsTest, SwitchingOffPushesForTheSettingsAndForTheMeeting) {
    sitzung = treffen({"Ada"});
    make({begriff("Acme")});
    model->kalenderNamenAktualisieren();
    pushes.clear();
    QCoro::waitFor(model->kalenderNamenSchalten(false));
    EXPECT_FALSE(model->activeProfile().kalenderNamen);
    EXPECT_FALSE(model->kalenderSitzung());
    // Both pushes show the same list because the switch is already off at the first one. Ada is
    // gone by then, before the meeting itself is cleared.
    EXPECT_EQ(pushes, (std::vector<Namen>{{"Acme"}, {"Acme"}}));
}

TEST_F(AppModelTermsTest, SwitchingOnAsksForAccessOnlyWhenNeverAsked) {
    const struct {
        const char* name;
        Zugriff zugriff;
        bool antwort;
        int anfragen;
        // A request is made in the open state alone. After an earlier refusal the count stays 0
        // and nothing is read, although the scripted answer would be yes.
        bool gelesen;
    } rows[] = {
        {"never asked, granted", Zugriff::offen, true, 1, true},
        {"never asked, refused", Zugriff::offen, false, 1, false},
        {"allowed before", Zugriff::erlaubt, true, 0, true},
        {"refused before", Zugriff::abgelehnt, true, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        zugriff = row.zugriff;
        antwort = row.antwort;
        anfragen = 0;
        sitzung = treffen({"Ada"});
        make({}, false);
        QCoro::waitFor(model->kalenderNamenSchalten(true));
        // The switch goes on even when access is refused: the wish is kept in the profile, and
        // just the reading depends on permission.
        EXPECT_TRUE(model->activeProfile().kalenderNamen);
        EXPECT_EQ(anfragen, row.anfragen);
        EXPECT_EQ(model->kalenderSitzung().has_value(), row.gelesen);
    }
}

TEST_F(AppModelTermsTest, SwitchIsStoredAlsoWhenUnchanged) {
    make({}, false);
    forgetStored();
    // The value is false before and after, yet the removed document must be back, so the save does
    // not depend on a change.
    QCoro::waitFor(model->kalenderNamenSchalten(false));
    EXPECT_TRUE(storedSettings());
}

TEST_F(AppModelTermsTest, AdoptingParticipantsMergesThemIntoTheProfile) {
    make({begriff("Ada Lovelace", {"Lovelace"})}, false);
    forgetStored();
    // The two numbers are terms added and terms extended. With no meeting both are 0 and nothing
    // is written.
    EXPECT_EQ(model->kalenderNamenUebernehmen(), (Zahlen{0, 0})) << "no meeting";
    EXPECT_FALSE(storedSettings());

    // Neither the switch nor the meeting's end counts here.
    model->setKalenderSitzung(treffen({"ada  lovelace", "Grace Hopper", "Linus"}, -5));
    // "ada  lovelace" has the form of the own term and brings no new alias, so it counts in
    // neither number. Grace Hopper and Linus are the two additions, placed behind the own term,
    // which keeps its spelling.
    EXPECT_EQ(model->kalenderNamenUebernehmen(), (Zahlen{2, 0}));
    EXPECT_EQ(schreibungen(Vokabular{model->activeProfile().begriffe}),
              (Namen{"Ada Lovelace", "Grace Hopper", "Linus"}));
    EXPECT_TRUE(storedSettings());
}

TEST_F(AppModelTermsTest, ImportedTermsAreStoredOnlyWhenTheyChangeTheList) {
    make({begriff("E Mail", {"Email"}), begriff("Acme")});
    forgetStored();
    // Neither term brings anything new: "e-mail" has the form of "E Mail" and its alias differs
    // from the known one in case alone, and "ACME" matches "Acme". An import like this must not
    // write or push.
    EXPECT_EQ(model->begriffeHinzufuegen({begriff("e-mail", {"email"}), begriff("ACME")}),
              (Zahlen{0, 0}));
    // A spelling of 121 characters is over the limit and a blank one is empty, so both are left
    // out without counting. The 120 characters used further down are still accepted.
    EXPECT_EQ(model->begriffeHinzufuegen({begriff(std::string(121, 'x')), begriff(" ")}),
              (Zahlen{0, 0}));
    EXPECT_FALSE(storedSettings());
    EXPECT_TRUE(pushes.empty());

    // The long term is new and gives the first 1. "acme" meets the existing "Acme" and brings the
    // alias "Akme", which gives the second 1. The list grows from two entries to three, and both
    // changes share a single push.
    EXPECT_EQ(model->begriffeHinzufuegen({begriff(std::string(120, 'x')), begriff("acme", {"Akme"})}),
              (Zahlen{1, 1}));
    const std::vector<Begriff> liste = model->activeProfile().begriffe;
    ASSERT_EQ(liste.size(), 3u);
    EXPECT_EQ(liste[1].aliase, Namen{"Akme"});
    EXPECT_EQ(liste[2].schreibung, std::string(120, 'x'));
    EXPECT_TRUE(storedSettings());
    EXPECT_EQ(pushes.size(), 1u);
}

// Nothing else changes when a meeting ends: without the single shot at `bis` the interpreter and
// the transcript kept the ended meeting's names until an unrelated push.
TEST_F(AppModelTermsTest, MeetingsEndPushesTheTermsWithoutItsNames) {
    make({begriff("Acme")});
    model->setKalenderSitzung(treffen({"Ada"}, 10));
    // Setting a running meeting arms exactly one shot: 10 minutes ahead is 600 s. The time runs on
    // across the calls below, so 599 s leave it one second short and the next second fires it.
    ASSERT_EQ(delayed.size(), 1u);
    EXPECT_DOUBLE_EQ(delayed[0].seconds, 600);
    pushes.clear();
    runDelayed(599);
    EXPECT_TRUE(pushes.empty());
    runDelayed(1);
    EXPECT_EQ(pushes, (std::vector<Namen>{{"Acme"}}));
    EXPECT_TRUE(model->kalenderSitzung()) << "the meeting itself stays known";
    runDelayed(3600);
    EXPECT_EQ(pushes.size(), 1u) << "once";
}

TEST_F(AppModelTermsTest, EveryChangeOfTheMeetingReArmsOrCancelsTheEnd) {
    make({begriff("Acme")});
    const KalenderSitzung erste = treffen({"Ada"}, 10);
    model->setKalenderSitzung(erste);
    // Later end: the first shot goes, the new one counts from now.
    runDelayed(60);
    // The first end lay at 600 s. After 60 s the new end is set to 1500 s from the start, which is
    // 1440 s from now. The next 540 s reach the old end without a push, and 900 more reach the new
    // one.
    model->setKalenderSitzung(KalenderSitzung{erste.namen, erste.bis + 900});
    pushes.clear();
    runDelayed(540);
    EXPECT_TRUE(pushes.empty()) << "the first end was cancelled";
    runDelayed(900);
    EXPECT_EQ(pushes, (std::vector<Namen>{{"Acme"}}));

    const struct {
        const char* name;
        std::optional<KalenderSitzung> sitzung;
    } ohneSchuss[] = {
        {"no meeting", std::nullopt},
        {"ended already", treffen({"Ada"}, -1)},
        {"no names", treffen({}, 10)},
    };
    for (const auto& row : ohneSchuss) {
        SCOPED_TRACE(row.name);
        // Arms a shot first, so that the row's meeting has something to cancel. If Grace's shot
        // survived the change, it would fire within the 3600 s below.
        model->setKalenderSitzung(treffen({"Grace"}, 10));
        model->setKalenderSitzung(row.sitzung);
        pushes.clear();
        runDelayed(3600);
        EXPECT_TRUE(pushes.empty());
    }
}

// The wall clock was set back after the shot was armed: it waits for the rest.
TEST_F(AppModelTermsTest, EarlyShotWaitsForTheRest) {
    make({begriff("Acme")});
    model->setKalenderSitzung(treffen({"Ada"}, 10));
    // The shot was armed for 600 s. With the clock set back by 120 s, the wall time is still 120 s
    // short of the end when it fires, so the model arms it again for the rest and pushes nothing
    // yet.
    clock.setWallTime(clock.wallTime() - 120);
    pushes.clear();
    runDelayed(600);
    EXPECT_TRUE(pushes.empty());
    runDelayed(120);
    EXPECT_EQ(pushes, (std::vector<Namen>{{"Acme"}}));
}

// The application's calendar as the model reads it when no part is scripted.
class EinTermin final : public KalenderQuelle {
public:
    explicit EinTermin(double jetzt) : m_jetzt(jetzt) {}
    std::string_view name() const override { return "fake"; }
    Zugriff zugriff() override { return Zugriff::erlaubt; }
    // Ignores the requested range and returns one meeting that began 10 minutes before the given
    // time and ends 30 minutes after it. The times are fixed at construction and do not follow the
    // clock.
    std::vector<KalenderAuswahl::Termin> termine(double, double) override {
        KalenderAuswahl::Teilnehmer ada;
        ada.name = "Ada";
        return {{m_jetzt - 600, m_jetzt + 1800, false, {ada}}};
    }

private:
    double m_jetzt;
};

TEST_F(AppModelTermsTest, TheModelReadsTheApplicationsCalendar) {
    // The source is set through a static function and so is not tied to this model. It is put in
    // place before the model is built and taken out at the end, so that later tests do not find
    // the fake.
    KalenderTeilnehmer::setzeSpeicher(std::make_unique<EinTermin>(clock.wallTime()));
    makeModel();
    QCoro::waitFor(model->kalenderNamenSchalten(true));
    EXPECT_TRUE(model->activeProfile().kalenderNamen);
    EXPECT_EQ(model->kalenderSitzung(),
              (KalenderSitzung{{"Ada"}, clock.wallTime() + 1800}));
    KalenderTeilnehmer::setzeSpeicher(nullptr);
}

}  // namespace
}  // namespace tessora
