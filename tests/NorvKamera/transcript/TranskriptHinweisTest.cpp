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

}  // namespace
}  // namespace tessora
