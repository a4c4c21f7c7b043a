// What the application writes to a helper: lines, audio, the environment and descriptors it
// hands over, and what the log shows of the helper's answers.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sched.h>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeHelferLauf.h"
#include "NorvKamera/interpreter/HelferSchlange.h"
#include "base/Process.h"

namespace tessora {
namespace {

using nlohmann::json;
using test::bereit;
using test::FakeHelferLauf;
using test::hallo;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

using test::warteAufLog;

// Lets Python parse the input and print it again with sorted keys and no blanks, as an independent
// reference for the line format. The result ends with the newline that print adds. If Python
// cannot run or rejects the input, a marker text comes back that matches no JSON line, so the
// comparison fails visibly.
std::string pythonZeile(const std::string& eingabe) {
    // With ensure_ascii off, umlauts and emoji are printed as they are. The fixed output encoding
    // is needed for that, because this small environment names no locale.
    base::SpawnOptions optionen{
        .executable = "/usr/bin/python3",
        .arguments = {"-c",
                      "import json,sys; print(json.dumps(json.loads(sys.stdin.read()), "
                      "sort_keys=True, separators=(\",\",\":\"), ensure_ascii=False))"},
        .environment = {"PATH=/usr/bin:/bin", "PYTHONIOENCODING=utf-8"},
    };
    const auto ergebnis = base::run(optionen, base::asBytes(eingabe));
    if (!ergebnis || !ergebnis->status.succeeded()) return "<python3 fehlgeschlagen>";
    return base::toString(ergebnis->standardOutput);
}

TEST(HelferProzessEingabe, ZeilenGleichenPythonsKompakterSortierterForm) {
    // Chosen for the spots where two JSON writers tend to differ: key order in nested objects,
    // escapes and control characters, slashes, characters beyond ASCII, large integers, small and
    // whole-valued reals, and empty containers.
    const json objekte[] = {
        {{"typ", "sprich"}, {"id", 7}, {"text", "Guten Tag, wie geht’s?"}},
        {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}, {"m", json::array({3, "x/y", 2.5})}},
        {{"typ", "x"}, {"pfad", "/usr/share/a b"}, {"esc", "\"\\\n\t\x01"}, {"u", "ÄÖü€😀"}},
        {{"typ", "zahlen"}, {"neg", -12}, {"gross", 12345678901234LL}, {"klein", 0.001},
         {"ganz", 2.0}, {"winzig", 1e-7}},
        {{"typ", "leer"}, {"o", json::object()}, {"l", json::array()}, {"s", ""}},
    };
    // The "spiegel" step makes the fake send each received line back as the "text" of a message,
    // so the test sees the exact bytes written.
    FakeHelferLauf lauf(json::array({hallo(), bereit(), {{"spiegel", true}}}));
    ASSERT_TRUE(lauf.starte());
    ASSERT_TRUE(lauf.warteAufZustaende(1));
    // Without a JSON form nothing is sent; the lines around it arrive as usual.
    lauf.prozess->sende({{"typ", "nan"}, {"wert", {{"tief", std::nan("")}}}});
    // A message has to be an object, so a bare array is dropped too.
    lauf.prozess->sende(json::array({1, 2}));
    for (const json& objekt : objekte) lauf.prozess->sende(objekt);
    // A last line behind them: once its echo is back, every line sent before it is too.
    const json schluss = {{"typ", "schluss"}};
    // Also makes the count meaningful: had one of the two rejected values been sent, its echo
    // would come before this one and the total below would be too high.
    lauf.prozess->sende(schluss);
    ASSERT_TRUE(lauf.warteAufNachrichten(std::size(objekte) + 1));

    // Python's compact sorted form of each written line is the line itself, byte for byte, and
    // the line reads back as the object sent.
    for (std::size_t i = 0; i < std::size(objekte); ++i) {
        const auto n = lauf.nachricht(i);
        ASSERT_TRUE(n);
        const std::string zeile = (*n)["text"].get<std::string>();
        EXPECT_EQ(pythonZeile(zeile), zeile + "\n");
        // The JSON library compares integers and reals by value, so this holds for 2.0 however the
        // line spells it.
        EXPECT_EQ(json::parse(zeile), objekte[i]);
    }
    // Where the object holds no whole-valued real, Python writes the object itself the same way.
    EXPECT_EQ(pythonZeile(objekte[2].dump()), (*lauf.nachricht(2))["text"].get<std::string>() + "\n");
    EXPECT_EQ(lauf.nachrichtenTypen().size(), std::size(objekte) + 1);
    EXPECT_EQ(json::parse((*lauf.nachricht(std::size(objekte)))["text"].get<std::string>()),
              schluss);
}

TEST(HelferProzessEingabe, NachrangigeSchlangeVerwirftNurVerwerfbares) {
    // Names each line after its position, so the joined text that namen returns shows which lines
    // survived and in what order.
    const auto zeilen = [](std::initializer_list<bool> verwerfbar) {
        std::deque<HelferZeile> schlange;
        int i = 0;
        for (bool v : verwerfbar) schlange.push_back({std::to_string(i++), v});
        return schlange;
    };
    const auto namen = [](const std::deque<HelferZeile>& schlange) {
        std::string text;
        for (const auto& z : schlange) text += z.zeile;
        return text;
    };
    struct Fall {
        std::deque<HelferZeile> schlange;
        std::string bleibt;
    };
    const Fall faelle[] = {
        {zeilen({0, 0, 0, 0, 0, 0, 0, 0, 0}), "012345678"},
        {zeilen({1, 0, 1, 0, 0, 0, 0, 0, 0}), "12345678"},
        {zeilen({1, 1, 1, 0, 0, 0, 0, 0, 0, 1}), "23456789"},  // the two oldest droppables go
        {zeilen({0, 0, 0, 0, 0, 0, 0, 0, 1}), "01234567"},  // the newest itself may go
        {zeilen({1, 1, 1}), "012"},
    };
    // Each case is copied because begrenzeSchlange shortens the queue in place and the table is
    // const.
    for (Fall fall : faelle) {
        begrenzeSchlange(fall.schlange, 8);
        EXPECT_EQ(namen(fall.schlange), fall.bleibt);
    }
}

TEST(HelferProzessEingabe, UmgebungBautDieAnwendungAuf) {
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ::setenv("TESSORA_GEHEIM", "nicht weitergeben", 1);
    ::setenv("LD_LIBRARY_PATH", "/tmp/fremd", 1);
    // LANG is set both in this process and in the helper's own settings, to tell which one wins.
    // The two variables set only in this process must not reach the child.
    FakeHelferLauf lauf(json::array({hallo(),
                                     {{"umgebung", "LANG"}},
                                     {{"umgebung", "PATH"}},
                                     {{"umgebung", "TESSORA_GEHEIM"}},
                                     {{"umgebung", "LD_LIBRARY_PATH"}},
                                     {{"umgebung", "MODELL_FAEDEN"}},
                                     {{"aus", {{"typ", "fertig"}}}},
                                     bereit()}),
                        {}, "fake de→en", {{"LANG", "C.UTF-8"}, {"MODELL_FAEDEN", "2"}});
    ASSERT_TRUE(lauf.starte());
    // The "fertig" message is written after the queries, so once it is here their answers are here
    // as well.
    ASSERT_TRUE(lauf.warteAufNachricht("fertig"));
    std::map<std::string, json> werte;
    std::size_t i = 0;
    while (const auto n = lauf.nachricht(i++))
        if ((*n)["typ"] == "umgebung") werte[(*n)["name"]] = (*n)["wert"];
    // The value given for the helper wins over the one in the application's environment.
    EXPECT_EQ(werte["LANG"], "C.UTF-8");
    EXPECT_EQ(werte["PATH"], "/usr/bin:/bin");
    // The fake reports a variable it does not have as null.
    EXPECT_EQ(werte["TESSORA_GEHEIM"], nullptr);
    EXPECT_EQ(werte["LD_LIBRARY_PATH"], nullptr);
    EXPECT_EQ(werte["MODELL_FAEDEN"], "2");
    ::unsetenv("TESSORA_GEHEIM");
    ::unsetenv("LD_LIBRARY_PATH");
}

TEST(HelferProzessEingabe, UmgebungsschluesselDerLadevariablenWerdenAbgelehnt) {
    // Besides variables that steer the loader, the allocator or library lookups, the list holds
    // malformed names: lower case, a leading digit, a hyphen and the empty name.
    for (const std::string key : {"LD_PRELOAD", "LD_AUDIT", "MALLOC_CHECK_", "GCONV_PATH",
                                  "TMPDIR", "TZDIR", "LOCPATH", "NLSPATH", "RES_OPTIONS",
                                  "HOSTALIASES", "lang", "1A", "A-B", "", "GLIBC_TUNABLES"}) {
        const auto umgebung = HelferProzess::baueUmgebung({{key, "x"}});
        ASSERT_FALSE(umgebung) << key;
        EXPECT_EQ(umgebung.error(),
                  ZudadavizerFehler::baustein("Umgebungsvariable „" + key + "“ nicht erlaubt"));
    }
    // Upper-case letters, underscores and digits after the first character are accepted.
    EXPECT_TRUE(HelferProzess::baueUmgebung({{"OMP_NUM_THREADS", "2"}, {"_X9", "1"}}));
}

TEST(HelferProzessEingabe, KindErhaeltNurDieDreiStandardkanaele) {
    // The last step waits for a message that is not sent, which keeps the child alive while its
    // descriptors are listed.
    FakeHelferLauf lauf(json::array({hallo(), bereit(), {{"warte", "los"}}}));
    ASSERT_TRUE(lauf.starte());
    ASSERT_TRUE(lauf.warteAufZustaende(1));
    std::vector<std::string> fds;
    for (const auto& eintrag :
         std::filesystem::directory_iterator("/proc/" + std::to_string(lauf.kindPid) + "/fd"))
        fds.push_back(eintrag.path().filename().string());
    // A descriptor leaked from the application, such as the parent's end of a pipe, would show up
    // as an additional number.
    EXPECT_THAT(fds, UnorderedElementsAre("0", "1", "2"));
}

TEST(HelferProzessEingabe, NachrangigLaeuftDasKindAlsHintergrundarbeit) {
    FakeHelferLauf lauf(json::array({hallo(), bereit(), {{"warte", "los"}}}));
    // Set before the start, so the child must already have the background policy when it reports
    // bereit; the later calls change it while the child runs.
    lauf.prozess->setzeNachrangig(true);
    ASSERT_TRUE(lauf.starte());
    ASSERT_TRUE(lauf.warteAufZustaende(1));
    EXPECT_EQ(::sched_getscheduler(lauf.kindPid), SCHED_BATCH);
    // Unlike a raised nice value this can be undone without privileges.
    lauf.prozess->setzeNachrangig(false);
    EXPECT_EQ(::sched_getscheduler(lauf.kindPid), SCHED_OTHER);
    lauf.prozess->setzeNachrangig(true);
    EXPECT_EQ(::sched_getscheduler(lauf.kindPid), SCHED_BATCH);
}

// A pipe of one page, 3584 bytes of it filled: room for exactly one 512-byte chunk.
TEST(HelferProzessEingabe, NachrangigesAudioNimmtNurWasDieLeitungFasst) {
    HelferGrenzen grenzen;
    grenzen.eingabePuffer = 4096;
    // The fake reads nothing until it gets the signal, so the pipe stays as full as the test makes
    // it. The 5296 bytes are the three accepted writes: 3584 + 512 + 1200.
    FakeHelferLauf lauf(json::array({hallo(), bereit(), {{"signal", true}}, {{"lies", 5296}}}),
                        grenzen);
    ASSERT_TRUE(lauf.starte());
    ASSERT_TRUE(lauf.warteAufZustaende(1));
    lauf.prozess->setzeNachrangig(true);
    std::vector<float> samples(896, 0.25f);
    // 896 samples of 4 bytes are 3584 bytes, which leaves 512 of the 4096 free.
    EXPECT_EQ(lauf.prozess->schreibeAudio(samples.data(), 896), 896);
    samples.assign(300, 0.5f);
    // 300 samples need 1200 bytes, but only 512 fit: 128 samples go in and the rest is refused
    // without waiting.
    EXPECT_EQ(lauf.prozess->schreibeAudio(samples.data(), 300), 128);
    EXPECT_EQ(lauf.prozess->schreibeAudio(samples.data(), 300), 0);
    EXPECT_EQ(lauf.prozess->schreibeAudio(samples.data(), 0), 0);

    // Not subordinate: the write waits until the helper reads, then takes all 300.
    lauf.prozess->setzeNachrangig(false);
    // Runs on a second thread because this call blocks until the signal below makes the helper
    // read.
    auto geschrieben = std::async(std::launch::async, [&] {
        return lauf.prozess->schreibeAudio(samples.data(), 300);
    });
    EXPECT_EQ(geschrieben.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    lauf.sendeSignal(SIGUSR1);
    EXPECT_EQ(geschrieben.get(), 300);
    const auto gelesen = lauf.warteAufNachricht("gelesen");
    ASSERT_TRUE(gelesen);
    // The exact total shows that the refused samples left no partial data in the stream.
    EXPECT_EQ((*gelesen)["bytes"], 5296);
}

// Guards the feeder against a recogniser that stays bereit but stops reading: the blocking
// write gives up after the stall limit, returns what went in and the process fails.
TEST(HelferProzessEingabe, HaengenderErkennerHaeltDenZubringerNichtAuf) {
    HelferGrenzen grenzen;
    grenzen.eingabePuffer = 4096;
    // Short enough to make the test quick; the failure text below quotes this limit as 0.2 s.
    grenzen.tonStau = std::chrono::milliseconds(200);
    grenzen.nachlauf = std::chrono::milliseconds(200);
    FakeHelferLauf lauf(json::array({hallo(), bereit(), {{"schlafe", true}}}), grenzen);
    ASSERT_TRUE(lauf.starte());
    ASSERT_TRUE(lauf.warteAufZustaende(1));
    std::vector<float> samples(2000, 0.1f);
    // The pipe takes 4096 bytes, which is 1024 samples. The remaining 976 wait until the stall
    // limit ends the call.
    EXPECT_EQ(lauf.prozess->schreibeAudio(samples.data(), 2000), 1024);
    ASSERT_TRUE(lauf.warteAufZustaende(2));
    EXPECT_EQ(lauf.alleZustaende()[1],
              BausteinZustand::ausgefallen("nimmt seit 0.2 s keinen Ton an"));
    // Once failed, the feeder is not held again.
    EXPECT_EQ(lauf.prozess->schreibeAudio(samples.data(), 2000), 0);
    lauf.prozess->stoppe();
    EXPECT_TRUE(lauf.kindWeg(std::chrono::seconds(10)));
}

TEST(HelferProzessEingabe, StoppeBeendetBeiHaengenderSchreibungSofort) {
    HelferGrenzen grenzen;
    grenzen.eingabePuffer = 4096;
    // Keeps the stall limit out of play, so that only stoppe can release the blocked write.
    grenzen.tonStau = std::chrono::seconds(60);
    // Only the immediate terminate can end the fake in time.
    grenzen.nachlauf = std::chrono::seconds(60);
    FakeHelferLauf lauf(json::array({hallo(), bereit(), {{"schlafe", true}}}), grenzen);
    ASSERT_TRUE(lauf.starte());
    ASSERT_TRUE(lauf.warteAufZustaende(1));
    std::vector<float> samples(4000, 0.1f);
    auto geschrieben = std::async(std::launch::async, [&] {
        return lauf.prozess->schreibeAudio(samples.data(), 4000);
    });
    // Makes sure the write really hangs before stoppe is called; otherwise the test would not
    // exercise the case it is meant for.
    ASSERT_EQ(geschrieben.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    lauf.prozess->stoppe();
    EXPECT_TRUE(lauf.kindWeg(std::chrono::seconds(15)));
    // The released call still reports what went in before the stop: 4096 bytes, or 1024 samples.
    EXPECT_EQ(geschrieben.get(), 1024);
    // A write cut short by the stop counts as stopped, not as failed.
    EXPECT_EQ(lauf.prozess->zustand(), BausteinZustand::gestoppt());
    EXPECT_EQ(lauf.prozess->schreibeAudio(samples.data(), 10), 0);
}

// Guards the journal against meeting speech: once the user's words went to the helper, its
// stderr and non-fatal errors are logged by length only, unless texte_loggen is set.
TEST(HelferProzessEingabe, HelferausgabeNurMitTextschalterImKlartext) {
    for (const bool texteLoggen : {false, true}) {
        SCOPED_TRACE(texteLoggen);
        base::LogCapture capture;
        // The first error line is written before anything was sent to the helper, the second only
        // after the "sprich" message. That order separates output that cannot contain the user's
        // words from output that might.
        FakeHelferLauf lauf(json::array({
            hallo(),
            {{"err", "lingrel: error: --modell fehlt"}},
            bereit(),
            {{"warte", "sprich"}},
            {{"err", "vocelle: Grüße an alle"}},
            {{"aus", {{"typ", "fehler"}, {"text", "Grüße"}, {"fatal", false}}}},
            {{"aus", {{"typ", "fehler"}, {"text", "Modell kaputt"}, {"fatal", true}}}},
        }));
        lauf.prozess->setzeTexteLoggen(texteLoggen);
        ASSERT_TRUE(lauf.starte());
        ASSERT_TRUE(lauf.warteAufZustaende(1));
        // Expected in clear text with either setting, so a helper that fails on its arguments can
        // still be diagnosed.
        EXPECT_TRUE(warteAufLog(capture, "fake de→en (erkennen): lingrel: error: --modell fehlt"));
        lauf.prozess->sende({{"typ", "sprich"}, {"id", 1}, {"text", "Grüße an alle"}});
        // The second state is the outage caused by the fatal error; the non-fatal one before it
        // changes no state.
        ASSERT_TRUE(lauf.warteAufZustaende(2));
        // A fatal error stays readable even when texts are not logged.
        EXPECT_TRUE(warteAufLog(capture, "fake de→en: Fehler Modell kaputt"));
        if (texteLoggen) {
            EXPECT_TRUE(warteAufLog(capture, "fake de→en (erkennen): vocelle: Grüße an alle"));
            EXPECT_TRUE(warteAufLog(capture, "fake de→en: Fehler Grüße"));
        } else {
            // The length is counted in characters, not bytes: "vocelle: Grüße an alle" has 22
            // characters but takes 24 bytes in UTF-8, and "Grüße" has 5 characters in 7 bytes.
            EXPECT_TRUE(warteAufLog(
                capture, "fake de→en (erkennen): Fehlerausgabe ohne Text (22 Zeichen)"));
            EXPECT_TRUE(warteAufLog(capture, "fake de→en: Fehler ohne Text (5 Zeichen)"));
            // Searches the whole captured log, so the word may not slip through in some other
            // entry either.
            for (const auto& entry : capture.entries())
                EXPECT_EQ(entry.message.find("Grüße"), std::string::npos) << entry.message;
        }
    }
}

TEST(HelferProzessEingabe, StartfehlerAendertNichts) {
    auto prozess = std::make_shared<HelferProzess>("fehlt de→en", Stufe::vorlesen,
                                                   "/nicht/da/helfer", std::vector<std::string>{},
                                                   HelferProzess::Umgebung{});
    // Sending before the start has to be harmless: there is no child yet to receive the line.
    prozess->sende({{"typ", "sprich"}});
    const auto gestartet = prozess->starte();
    ASSERT_FALSE(gestartet);
    EXPECT_EQ(gestartet.error(), base::ProcessError::notFound);
    // A failed launch is reported only through the return value, so the state is the same as
    // before the call.
    EXPECT_EQ(prozess->zustand(), BausteinZustand::startet());
    float sample = 0;
    // Without a running child no sample is accepted, and the call returns instead of waiting.
    EXPECT_EQ(prozess->schreibeAudio(&sample, 1), 0);
    prozess->stoppe();
    // The repeated stop checks that stopping twice is allowed, here even without a child ever
    // having run.
    prozess->stoppe();
    EXPECT_EQ(prozess->zustand(), BausteinZustand::gestoppt());
    // Stopped before it started: nothing may run any more.
    EXPECT_FALSE(prozess->starte());
}

}  // namespace
}  // namespace tessora
