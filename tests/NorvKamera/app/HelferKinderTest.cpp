#include "NorvKamera/interpreter/HelferKinder.h"

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/core/QuitController.h"
#include "NorvKamera/interpreter/FakeHelferLauf.h"
#include "support/interpreter/SteuerungsProbe.h"
#include "NorvKamera/interpreter/TestVerzeichnis.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "base/Log.h"
#include "base/QtTestApp.h"

namespace tessora {
namespace {

using nlohmann::json;
using test::FakeHelferLauf;

constexpr auto frist = std::chrono::seconds(30);

// The delayed terminate of a stopped helper comes far too late to be what ends it here.
HelferGrenzen ohneNachlauf() {
    HelferGrenzen grenzen;
    grenzen.nachlauf = std::chrono::hours(1);
    return grenzen;
}

// A fake that stops reading at once and ends only by a signal.
json ignoriertEingabe() { return json::array({{{"schlafe", true}}}); }

int zeilenMit(const base::LogCapture& capture, const std::string& teil) {
    int anzahl = 0;
    for (const std::string& zeile : capture.lines())
        if (zeile.find(teil) != std::string::npos) ++anzahl;
    return anzahl;
}

// One interpreter run whose engine is a real helper child.
class KindLauf final : public ZudadavizerSteuerung::Lauf {
public:
    KindLauf(ZudadavizerKonfig konfig, json skript)
        : m_konfig(std::move(konfig)), kind(std::move(skript), ohneNachlauf(), "fake en→de") {}

    const ZudadavizerKonfig& konfig() const override { return m_konfig; }
    void starte(ZudadavizerBildZiel*, SprechAnschlussZiel*) override {
        ASSERT_TRUE(kind.starte());
    }
    void stoppe(ZudadavizerBildZiel*, SprechAnschlussZiel*) override { kind.prozess->stoppe(); }
    void umstellen(const ZudadavizerKonfig&, SprechAnschlussZiel*) override {}
    void setzePegel(double, double) override {}
    void setzeVokabular(const Vokabular&) override {}
    void aktualisiereBegriffe() override {}
    ZudadavizerBild* bild() override { return nullptr; }
    std::vector<std::string> rueckeAuf() override { return {}; }
    base::Expected<std::string, std::string> berichtJson() override {
        return base::unexpected(std::string("kein Bericht"));
    }
    void protokolliere(const std::string&) override {}

private:
    ZudadavizerKonfig m_konfig;

public:
    FakeHelferLauf kind;
};

class HelferKinderTest : public ::testing::Test {
protected:
    HelferKinderTest() {
        test::qtTestApp();
        pakete.verzeichnis = test::testVerzeichnis();
        pakete.ablage.ordner = "/ablage";
        test::installiereAlle(pakete);
        ZudadavizerSteuerung::Dienste dienste;
        dienste.lauf = [this](const ZudadavizerKonfig& konfig, auto, auto)
            -> base::Expected<std::unique_ptr<ZudadavizerSteuerung::Lauf>, std::string> {
            auto lauf = std::make_unique<KindLauf>(konfig, skript);
            laeufe.push_back(lauf.get());
            return std::unique_ptr<ZudadavizerSteuerung::Lauf>(std::move(lauf));
        };
        dienste.warte = uhr.warten();
        dienste.helfer = "/nirgends/helfer";
        dienste.kennzeichenPfad = "";
        steuerung = std::make_unique<ZudadavizerSteuerung>(pakete, std::move(dienste));
        steuerung->applePruefer = pruefer.pruefer();
        steuerung->namenslexikon = nullptr;
        steuerung->onLauf = [this] { ++gemeldet; };
    }

    // Starts the interpreter on the test catalogue's choice; its engine child is running then.
    KindLauf& starte() {
        steuerung->abgleichen(test::testEinstellungen(), nullptr, nullptr, 0.8);
        EXPECT_NE(steuerung->zudadavizer(), nullptr) << steuerung->lage().text;
        EXPECT_EQ(laeufe.size(), 1U);
        EXPECT_FALSE(laeufe.back()->kind.kindWeg(std::chrono::milliseconds(0)));
        return *laeufe.back();
    }

    base::LogCapture capture;
    Sprachpakete pakete;
    test::HandUhr uhr;
    test::ProbePruefer pruefer;
    json skript = ignoriertEingabe();
    std::vector<KindLauf*> laeufe;
    int gemeldet = 0;
    std::unique_ptr<ZudadavizerSteuerung> steuerung;
};

// The application's quit over a running interpreter whose helper ignores its closed input:
// without the wait and terminate at the end, the child would outlive the app.
TEST_F(HelferKinderTest, AQuitWithARunningInterpreterLeavesNoChild) {
    KindLauf& lauf = starte();
    EXPECT_GE(liveHelperChildren(), 1U);
    const int vorher = gemeldet;

    int status = -1;
    QuitController quit({
        .teardown =
            [&] {
                steuerung->beende(nullptr, nullptr);
                endHelperChildren(0.1);
            },
        .exit = [&](int s) { status = s; },
        .after = [](double, std::function<void()>) { return base::CancelToken(); },
    });
    quit.requestQuit();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(steuerung->zudadavizer(), nullptr);
    EXPECT_EQ(gemeldet, vorher) << "the quit's stop is not reported";

    EXPECT_TRUE(lauf.kind.kindWeg(frist));
    EXPECT_TRUE(test::waitUntil([] { return liveHelperChildren() == 0; }, frist));
    EXPECT_TRUE(test::waitUntil(
        [&] { return ::kill(lauf.kind.kindPid, 0) != 0 && errno == ESRCH; }, frist))
        << "the child is gone, not left as a zombie";
    EXPECT_EQ(zeilenMit(capture, "fake en→de: läuft beim Beenden noch, beendet"), 1);
}

// A helper that ends on its closed input is waited for, not signalled.
TEST_F(HelferKinderTest, AHelperThatEndsByItselfIsNotTerminated) {
    skript = json::array();  // reads its input to the end, then exits 0
    KindLauf& lauf = starte();
    steuerung->beende(nullptr, nullptr);
    endHelperChildren(std::chrono::duration<double>(frist).count());
    EXPECT_EQ(liveHelperChildren(), 0U);
    EXPECT_TRUE(lauf.kind.kindWeg(std::chrono::milliseconds(0)));
    EXPECT_EQ(zeilenMit(capture, "läuft beim Beenden noch"), 0);
}

TEST_F(HelferKinderTest, WithoutChildrenTheEndDoesNotWait) {
    ASSERT_EQ(liveHelperChildren(), 0U);
    // The bound is not waited out when nothing runs.
    endHelperChildren(std::chrono::duration<double>(frist).count());
    EXPECT_EQ(liveHelperChildren(), 0U);
}

// The quit's stop also drops a restart that was waiting for its delay.
TEST_F(HelferKinderTest, EndingTheInterpreterDropsAPendingRestart) {
    skript = json::array();
    starte();
    ZudadavizerEinstellungen anders = test::testEinstellungen();
    anders.wahl.untertitel = true;  // a new run, after the delay
    steuerung->abgleichen(anders, nullptr, nullptr, 0.8);
    ASSERT_EQ(uhr.wartend(), 1U);
    steuerung->beende(nullptr, nullptr);
    uhr.vergeht(1);
    EXPECT_EQ(laeufe.size(), 1U);
    EXPECT_EQ(steuerung->zudadavizer(), nullptr);
    endHelperChildren(std::chrono::duration<double>(frist).count());
    EXPECT_EQ(liveHelperChildren(), 0U);
}

}  // namespace
}  // namespace tessora
