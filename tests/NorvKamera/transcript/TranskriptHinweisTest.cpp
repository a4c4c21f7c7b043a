// The consent dialog under the offscreen platform: its texts, the start button following the
// box, and the three answers (cancel, start with the box ticked, the window closed).

#include "NorvKamera/transcript/TranskriptHinweis.h"

#include <optional>
#include <string>

#include <QDateTime>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

#include "TranskriptTestHilfe.h"
#include "platform/ui/QmlHost.h"
#include "support/ui/UiProbe.h"

namespace tessora {
namespace {

QObject* finde(QQuickView& fenster, const char* name) {
    return fenster.rootObject() ? fenster.rootObject()->findChild<QObject*>(name) : nullptr;
}

// Shows the dialog on the view tests' host and lets `handle` act on it while it waits.
std::optional<QDateTime> zeigeMit(const std::function<void(QQuickView&)>& handle) {
    transkript_test::qtApp();
    TranskriptHinweis::setzeBeobachter(handle);
    const auto antwort = TranskriptHinweis::zeige(&test::UiProbe::host().engine());
    TranskriptHinweis::setzeBeobachter({});
    return antwort;
}

TEST(TranskriptHinweisTest, TheStartButtonFollowsTheBoxAndCancelGivesNone) {
    bool gesehen = false;
    const auto antwort = zeigeMit([&](QQuickView& fenster) {
        gesehen = true;
        EXPECT_EQ(fenster.modality(), Qt::ApplicationModal);
        EXPECT_EQ(fenster.title().toStdString(), "Transkript starten?");
        QObject* text = finde(fenster, "hinweisText");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->property("source").toString().left(23).toStdString(),
                  "Tessora schreibt mit, w");
        QObject* haken = finde(fenster, "haken");
        QObject* starten = finde(fenster, "starten");
        QObject* abbrechen = finde(fenster, "abbrechen");
        ASSERT_TRUE(haken && starten && abbrechen);
        EXPECT_EQ(haken->property("text").toString().toStdString(),
                  "Ich informiere alle Teilnehmer, dass ein Transkript erstellt wird.");
        EXPECT_EQ(starten->property("text").toString().toStdString(), "Transkript starten");
        EXPECT_FALSE(haken->property("checked").toBool());
        EXPECT_FALSE(starten->property("enabled").toBool());
        haken->setProperty("checked", true);
        EXPECT_TRUE(starten->property("enabled").toBool());
        haken->setProperty("checked", false);
        EXPECT_FALSE(starten->property("enabled").toBool());
        // A disabled button's click starts nothing; the answer is still open.
        haken->setProperty("checked", true);
        QMetaObject::invokeMethod(abbrechen, "clicked");
    });
    EXPECT_TRUE(gesehen);
    EXPECT_FALSE(antwort) << "cancel with the box ticked";
}

TEST(TranskriptHinweisTest, StartWithTheBoxTickedGivesTheTimeOfConsent) {
    const QDateTime vorher = QDateTime::currentDateTime();
    const auto antwort = zeigeMit([](QQuickView& fenster) {
        finde(fenster, "haken")->setProperty("checked", true);
        QMetaObject::invokeMethod(finde(fenster, "starten"), "clicked");
    });
    ASSERT_TRUE(antwort);
    EXPECT_GE(*antwort, vorher);
    EXPECT_LE(*antwort, QDateTime::currentDateTime());
}

TEST(TranskriptHinweisTest, ClosingTheWindowGivesNone) {
    const auto antwort = zeigeMit([](QQuickView& fenster) {
        finde(fenster, "haken")->setProperty("checked", true);
        fenster.close();
    });
    EXPECT_FALSE(antwort);
}

// The dialog as tools/shot renders it from its fixtures: unticked as it opens, and ticked.
struct HinweisBild {
    const char* fixture;
    bool angehakt;
};

class TranskriptHinweisBildTest : public ::testing::TestWithParam<HinweisBild> {};

// The colour in the middle of the box's indicator.
QColor kastenMitte(const test::UiProbe& probe) {
    const auto* indicator = probe.find(QStringLiteral("haken"))->property("indicator").value<QQuickItem*>();
    if (indicator == nullptr) return {};
    const QPointF mitte = indicator->mapToScene(QPointF(indicator->width() / 2, indicator->height() / 2));
    return probe.pixel(static_cast<int>(mitte.x()), static_cast<int>(mitte.y()));
}

TEST_P(TranskriptHinweisBildTest, ShowsTheTextsAndTheBoxState) {
    test::UiProbe probe(QString::fromLatin1(GetParam().fixture));
    ASSERT_TRUE(probe.loaded()) << probe.error().toStdString();
    EXPECT_EQ(probe.find(QStringLiteral("sheetTitle"))->property("source").toString().toStdString(),
              "Transkript starten?");
    const QQuickItem* text = probe.find(QStringLiteral("hinweisText"));
    EXPECT_TRUE(text->property("source").toString().startsWith(QStringLiteral("Tessora schreibt mit")));
    EXPECT_GT(text->height(), 0);
    const QQuickItem* haken = probe.find(QStringLiteral("haken"));
    EXPECT_EQ(haken->property("checked").toBool(), GetParam().angehakt);
    EXPECT_EQ(probe.find(QStringLiteral("starten"))->isEnabled(), GetParam().angehakt);
    EXPECT_TRUE(probe.find(QStringLiteral("abbrechen"))->isEnabled());
    // Nothing sticks out of the window: the box's wrapped title and the text fit its width.
    EXPECT_LE(haken->mapToScene(QPointF(haken->width(), 0)).x(), probe.window()->width());
    EXPECT_LE(text->mapToScene(QPointF(text->width(), 0)).x(), probe.window()->width());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TranskriptHinweisBildTest,
                         ::testing::Values(HinweisBild{"transcript/hinweis.json", false},
                                           HinweisBild{"transcript/hinweis-angehakt.json", true}));

// The tick is drawn: the middle of the box changes colour once it is ticked.
TEST(TranskriptHinweisTest, TheTickIsDrawn) {
    const QColor leer = kastenMitte(test::UiProbe(QStringLiteral("transcript/hinweis.json")));
    const QColor angehakt = kastenMitte(test::UiProbe(QStringLiteral("transcript/hinweis-angehakt.json")));
    ASSERT_TRUE(leer.isValid() && angehakt.isValid());
    EXPECT_NE(leer, angehakt);
}

}  // namespace
}  // namespace tessora
