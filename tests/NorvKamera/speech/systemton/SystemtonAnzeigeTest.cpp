// The shared system-audio board: which of several consumers' states it shows, when it publishes,
// and the hints under the cards; the Linux permission query.

#include "NorvKamera/speech/SystemtonAnzeige.h"

#include <gtest/gtest.h>

namespace tessora {
namespace {

using Z = SystemtonZustand;

// One row is one board. The name also becomes the suffix of the gtest name, so it has to be unique
// and limited to letters, digits and underscores. An empty gezeigt stands for a board with nothing
// to show, for which zustandName has to be the empty string.
struct RangCase {
    const char* name;
    std::vector<Z> eintraege;  // one consumer each, in this order
    std::optional<Z> gezeigt;
};

class AnzeigeRang : public ::testing::TestWithParam<RangCase> {};

TEST_P(AnzeigeRang, ShowsTheHighestRankedEntry) {
    const auto& c = GetParam();
    SystemtonAnzeige anzeige;
    // The index makes the ids distinct, so two equal states remain two entries, and the call order
    // is the insertion order that the ersterFehler row depends on.
    for (std::size_t i = 0; i < c.eintraege.size(); ++i)
        anzeige.setze(c.eintraege[i], "verbraucher-" + std::to_string(i));
    EXPECT_EQ(anzeige.zustand(), c.gezeigt);
    EXPECT_EQ(anzeige.zustandName().toStdString(), c.gezeigt ? c.gezeigt->name() : "");
}

// The five pair rows enter the winner second, so a board that just showed its first entry would
// fail them. Read together they give one chain, highest first: abgelehnt, wartetAufFreigabe,
// fehler, startet, laeuft, wartetAufProgramm.
INSTANTIATE_TEST_SUITE_P(
    Raenge, AnzeigeRang,
    ::testing::Values(
        RangCase{"leer", {}, std::nullopt},
        RangCase{"abgelehntVorWarten", {Z::wartetAufFreigabe(), Z::abgelehnt()}, Z::abgelehnt()},
        RangCase{"wartenVorFehler", {Z::fehler("x"), Z::wartetAufFreigabe()},
                 Z::wartetAufFreigabe()},
        RangCase{"fehlerVorStartet", {Z::startet(), Z::fehler("x")}, Z::fehler("x")},
        RangCase{"startetVorLaeuft", {Z::laeuft(), Z::startet()}, Z::startet()},
        RangCase{"laeuftVorWartetAufProgramm", {Z::wartetAufProgramm(), Z::laeuft()},
                 Z::laeuft()},
        // Several fehler: the first one entered wins, whatever comes later.
        RangCase{"ersterFehler", {Z::fehler("erster"), Z::laeuft(), Z::fehler("zweiter")},
                 Z::fehler("erster")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemtonAnzeige, LaeuftAndAbgelehntShowTheDenialWithItsProblemHint) {
    SystemtonAnzeige anzeige;
    anzeige.setze(Z::laeuft(), "hoeren");
    anzeige.setze(Z::abgelehnt(), "transkript");
    EXPECT_EQ(anzeige.zustandName(), "abgelehnt");
    EXPECT_TRUE(anzeige.hinweisProblem());
    EXPECT_EQ(anzeige.hinweisText().toStdString(),
              "Ohne die Freigabe zur Aufnahme von Systemaudio hört Tessora die anderen nicht. "
              "Erlaube sie in den Systemeinstellungen.");

    // The denied consumer stops: the running one is left, without a hint.
    anzeige.setze(std::nullopt, "transkript");
    EXPECT_EQ(anzeige.zustandName(), "laeuft");
    EXPECT_TRUE(anzeige.hinweisText().isEmpty());
    EXPECT_FALSE(anzeige.hinweisProblem());
}

// The lambda is connected without a receiver object, so it runs inside setze and the counter is
// already up to date on the next line. An entry counts as changed when its fehler text differs,
// even though the kind of state is the same.
TEST(SystemtonAnzeige, PublishesOnlyRealChangesOfAnEntry) {
    SystemtonAnzeige anzeige;
    int veroeffentlicht = 0;
    QObject::connect(&anzeige, &SystemtonAnzeige::geaendert, [&] { ++veroeffentlicht; });

    anzeige.setze(Z::fehler("Systemton lesen"), "a");
    anzeige.setze(Z::fehler("Systemton lesen"), "a");
    EXPECT_EQ(veroeffentlicht, 1) << "the same fehler text twice";
    anzeige.setze(Z::fehler("Systemton starten"), "a");
    EXPECT_EQ(veroeffentlicht, 2) << "another text";

    anzeige.setze(std::nullopt, "unbekannt");
    EXPECT_EQ(veroeffentlicht, 2) << "removing an id without an entry";
    anzeige.setze(std::nullopt, "a");
    EXPECT_EQ(veroeffentlicht, 3);
    EXPECT_TRUE(anzeige.zustaende().empty());
    EXPECT_EQ(anzeige.zustand(), std::nullopt);
}

// An update keeps the entry's place. The entries start as b, a; if a change moved an entry to the
// end, updating a and then b would leave a, b and the board would show "spaet". With fixed places
// b stays first and "frueh" wins, although it was reported last.
TEST(SystemtonAnzeige, KeepsEntriesInInsertionOrderWhenOneChanges) {
    SystemtonAnzeige anzeige;
    anzeige.setze(Z::startet(), "b");
    anzeige.setze(Z::startet(), "a");
    anzeige.setze(Z::fehler("spaet"), "a");
    anzeige.setze(Z::fehler("frueh"), "b");
    // This has to be an ASSERT, because the next line indexes the list and must not run on an
    // empty one.
    ASSERT_EQ(anzeige.zustaende().size(), 2u);
    EXPECT_EQ(anzeige.zustaende()[0].first, "b");
    EXPECT_EQ(anzeige.zustand(), Z::fehler("frueh"));
}

TEST(SystemtonHinweis, OnlyWaitingAndDenialHaveOne) {
    const auto warten = systemtonHinweis(Z::wartetAufFreigabe());
    ASSERT_TRUE(warten);
    EXPECT_EQ(warten->text.toStdString(),
              "Warte auf Systemaudio … PipeWire verbindet Tessora mit dem Ton des "
              "Meeting-Programms.");
    EXPECT_FALSE(warten->problem);

    const auto abgelehnt = systemtonHinweis(Z::abgelehnt());
    ASSERT_TRUE(abgelehnt);
    EXPECT_TRUE(abgelehnt->problem);

    for (const auto& ohne : {Z::fehler("x"), Z::wartetAufProgramm(), Z::startet(), Z::laeuft()})
        EXPECT_EQ(systemtonHinweis(ohne), std::nullopt) << ohne.name();
    EXPECT_EQ(systemtonHinweis(std::nullopt), std::nullopt);
}

TEST(SystemtonFreigabe, CannotBeToldOnLinux) {
    EXPECT_EQ(systemtonFreigabe(), SystemtonFreigabe::unbekannt);
}

}  // namespace
}  // namespace tessora
