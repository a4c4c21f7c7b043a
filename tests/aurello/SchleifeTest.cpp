/*
 * Runs hauptschleife on one thread in simulated time and checks which "teil" and "final" lines
 * come, at which stream time, and which audio is decoded. In Schleife, Zufuhr hands over a block
 * at each wait and also serves as the clock, hoere answers the decodes from a list of words with
 * stream times, and Mitschrift collects the lines. Time moves only with the audio, so even times
 * and step numbers can be compared with fixed values. The decision of a single step, entscheide,
 * is also tested alone from a table.
 */
#include "aurello/Segmentierer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "aurello/Mitschrift.h"
#include "aurello/SkriptPaket.h"
#include "aurello/Strom.h"

namespace aurello {
namespace {

using nlohmann::json;
using test::Aufruf;
using test::Mitschrift;
using test::SkriptPaket;
using test::Strom;
using test::Zufuhr;

// A word said at a stream time; the scripted recogniser hears each word that lies wholly in
// the real (unpadded) audio of a segment, as one "▁" token.
struct Gesagt {
    std::string w;
    double a, e;
    float s = 0.9f;
};

// hauptschleife on a simulated input: every wait hands over one more block of the signal, and
// the host clock is the arrival time of the audio handed over so far.
struct Schleife {
    Strom strom;
    std::vector<Gesagt> gesagt;
    Optionen optionen;
    // 160 samples are one 10 ms frame, fine enough for steps, pauses and word ends to fall on
    // their nominal times.
    std::size_t block = 160;
    SkriptPaket paket;
    Eingang eingang;
    Mitschrift aus;
    std::vector<std::int64_t> starts;  // stream index of each decoded segment

    std::vector<json> lauf() {
        Zufuhr zufuhr(eingang, strom, block);
        // Lets fuettere reach the local zufuhr from inside a decode; the pointer means nothing
        // outside a run.
        m_zufuhr = &zufuhr;
        auto erkenner = paket.erzeugeErkenner();
        erkenner->lade(std::make_unique<test::SkriptSatz>());
        // An answer a test has set itself is kept; otherwise the words in gesagt are heard.
        if (!paket.skript.antwort) {
            paket.skript.antwort = [this](const Aufruf& aufruf) { return hoere(aufruf); };
        }
        const auto uhr = [&zufuhr] { return zufuhr.jetzt(); };
        Dekodierer dekodierer(paket, *erkenner, "de", uhr);
        Ausgabe ausgabe(aus.fd());
        // The loop gets the clock and the wait as functions: waiting feeds the next block, which
        // in turn moves the clock.
        hauptschleife(eingang, dekodierer, ausgabe, optionen, {uhr, [&zufuhr] { zufuhr.weiter(); }});
        m_zufuhr = nullptr;
        return aus.json();
    }

    // Hands over audio while a decode runs.
    void fuettere(std::size_t samples) { m_zufuhr->weiter(samples); }

    // Finds the segment's place by looking for its first samples in the signal, then returns the
    // words with times counted from the segment's start. The end comes from the real length, not
    // the padded one. A word cut by either edge is not heard: "zwei" at 1.1 to 1.8 is missing in a
    // decode up to 1.5 and present in one up to 2.0.
    std::optional<std::vector<TokenZeit>> hoere(const Aufruf& aufruf) {
        const std::int64_t start = strom.finde(aufruf.kopf);
        EXPECT_GE(start, 0) << "a segment that is not in the signal";
        starts.push_back(start);
        const double von = static_cast<double>(start) / kRate;
        const double bis = von + static_cast<double>(aufruf.echt) / kRate;
        std::vector<TokenZeit> tokens;
        for (const auto& wort : gesagt) {
            if (wort.a >= von && wort.e <= bis) {
                tokens.push_back({"▁" + wort.w, wort.a - von, wort.e - von, wort.s});
            }
        }
        return tokens;
    }

private:
    Zufuhr* m_zufuhr = nullptr;
};

struct Zeile {
    std::string typ;
    std::int64_t n;
    double bis, seg;
    std::vector<std::string> woerter;
};

void vergleiche(const std::vector<json>& zeilen, const std::vector<Zeile>& erwartet,
                const std::string& name) {
    // One line more than expected, for the "ende" that closes the output. The assertion also stops
    // before the loop could index past a shorter list.
    ASSERT_EQ(zeilen.size(), erwartet.size() + 1) << name;
    for (std::size_t i = 0; i < erwartet.size(); ++i) {
        const json& z = zeilen[i];
        const Zeile& e = erwartet[i];
        const std::string wo = name + ", line " + std::to_string(i) + ": " + z.dump();
        EXPECT_EQ(z["typ"], e.typ) << wo;
        EXPECT_EQ(z["n"], e.n) << wo;
        EXPECT_NEAR(z["bis"].get<double>(), e.bis, 1e-9) << wo;
        EXPECT_NEAR(z["seg"].get<double>(), e.seg, 1e-9) << wo;
        std::vector<std::string> woerter;
        for (const auto& wort : z["woerter"]) woerter.push_back(wort["w"]);
        EXPECT_EQ(woerter, e.woerter) << wo;
        // host times are arrival times: the line at "bis" is built when that audio is in
        EXPECT_NEAR(z["t"].get<double>(), Zufuhr::t0 + e.bis, 1e-9) << wo;
    }
    EXPECT_EQ(zeilen.back()["typ"], "ende") << name;
    EXPECT_EQ(zeilen.back().size(), 2u) << name;
}

TEST(Hauptschleife, Cuts) {
    struct Fall {
        std::string name;
        std::function<void(Schleife&)> einrichten;
        std::vector<Zeile> zeilen;
    };
    // n counts steps of 0.5 s from 0, also those that write no line. In the first case the step at
    // 0.5 has no complete word yet, and the steps at 3.0, 3.5 and 4.0 find nothing valid, so the
    // lines jump from n 4 at 2.5 to n 8 at 4.3.
    const std::vector<Fall> faelle = {
        {"speech, a pause cut, silence, speech until the input ends",
         [](Schleife& s) {
             // The pause from 1.8 is only 0.2 s long at the step at 2.0 and 0.7 s at 2.5, where it
             // cuts. The next segment begins 0.25 s into it, at 2.05.
             s.strom.stille(0.3).stimme(1.5).stille(1.5).stimme(1.0);
             // "geist" lies in silence and fails the voice check
             s.gesagt = {{"eins", 0.35, 0.8}, {"zwei", 1.1, 1.8}, {"geist", 2.2, 2.5},
                         {"drei", 3.6, 4.3}};
         },
         {{"teil", 1, 1.0, 0, {"eins"}},
          {"teil", 2, 1.5, 0, {"eins"}},
          {"teil", 3, 2.0, 0, {"eins", "zwei"}},
          // the pause begins at 1.8; words whose middle lies before 2.1; next start 2.05
          {"final", 4, 2.5, 0, {"eins", "zwei"}},
          {"final", 8, 4.3, 2.05, {"drei"}}}},
        {"the input ends where the last step finds a pause",
         [](Schleife& s) {
             // The silence reaches the needed 0.5 s only after the step at 1.5, so the pause is
             // found at the very end, 1.75. The words must come in one "final", not once for the
             // pause and again for the end.
             s.strom.stimme(1.2).stille(0.55);
             s.gesagt = {{"a1", 0.32, 0.48}, {"b2", 1.07, 1.18}};
         },
         {{"teil", 0, 0.5, 0, {"a1"}},
          {"teil", 1, 1.0, 0, {"a1"}},
          {"teil", 2, 1.5, 0, {"a1", "b2"}},
          {"final", 3, 1.75, 0, {"a1", "b2"}}}},
        {"a pause with no word before it: teil, and the start still moves",
         [](Schleife& s) {
             // At 1.0 the pause from 0.5 is still too short; at 2.0 it is found, but by then
             // "spaet" follows it. The word's middle, 1.3, lies after 0.5 + 0.3, so it is not
             // finished here, and the next segment starts at 0.75.
             s.optionen.schritt = 1.0;
             s.optionen.pause = 0.6;
             s.strom.stimme(0.5).stille(0.65).stimme(1.05);
             s.gesagt = {{"spaet", 1.22, 1.38}};
         },
         {{"teil", 1, 2.0, 0, {"spaet"}},
          {"final", 2, 2.2, 0.75, {"spaet"}}}},
        {"silence skips the start to 1 s before the end",
         [](Schleife& s) {
             // The audio ends exactly on a step, so the step at 5.0 writes its "teil" first and
             // the end of input then adds a "final" with the same "bis".
             s.strom.stille(4.0).stimme(1.0);
             s.gesagt = {{"hallo", 4.07, 4.23}};
         },
         {{"teil", 8, 4.5, 3.0, {"hallo"}},
          {"teil", 9, 5.0, 3.0, {"hallo"}},
          {"final", 10, 5.0, 3.0, {"hallo"}}}},
        {"only silence: no line at all", [](Schleife& s) { s.strom.stille(3.0); }, {}},
        {"input closed at once", [](Schleife&) {}, {}},
    };
    for (const auto& fall : faelle) {
        Schleife schleife;
        fall.einrichten(schleife);
        vergleiche(schleife.lauf(), fall.zeilen, fall.name);
        for (const auto& aufruf : schleife.paket.aufrufe) {
            EXPECT_TRUE(aufruf.frisch) << fall.name << ": a fresh decoder state for every decode";
            EXPECT_EQ(aufruf.schichten, 2) << fall.name;
            EXPECT_EQ(aufruf.sprache, "de") << fall.name;
        }
    }
}

// The decision of one step, from what the step found; maxSeg is 25 s throughout.
TEST(Entscheidung, WhatAStepDoesWithTheSegment) {
    // At 30.0 the limit is 28.5: "a" and "b" ended before it, "c" at 29.0 did not, so two words go
    // and the start is 2.0 + 0.05. In spaet no word ended by 26.5; the first goes all the same, or
    // the segment would not shrink, and the start becomes 27.5 + 0.05.
    const std::vector<Wort> drei = {{"a", 1.0, 1.4}, {"b", 1.5, 2.0}, {"c", 28.6, 29.0}};
    const std::vector<Wort> spaet = {{"a", 27.0, 27.5}, {"b", 27.6, 27.8}, {"c", 27.9, 28.0}};
    struct Fall {
        const char* name;
        // In order: the segment's end and start in seconds, whether the input is closed, the
        // words, the start of a pause if one was found, and the number of voiced frames.
        Schrittlage lage;
        std::string typ;
        // gewaehlt counts the words the line carries, taken from the front. With 0 there is no
        // line, whatever typ says.
        std::size_t gewaehlt;
        double neuerStart;
    };
    // Where several rules apply, the pause comes first, then the end of input, then the cut after
    // 25 s, which needs 3 words, then the one after 50 s, which needs none. In the pause at 1.5
    // the word middles are 0.7, 1.75 and 2.4 against a limit of 1.8, so two words go. After 50 s
    // the start is the later of 1 s before the end and 0.05 s after the last word.
    const std::vector<Fall> faelle = {
        {"speech goes on", {3.0, 0.0, false, {{"a", 1.0, 1.4}}, {}, 20}, "teil", 1, 0.0},
        {"the input ends with words: all of them, start at the end",
         {3.0, 0.5, true, {{"a", 1.0, 1.4}}, {}, 20}, "final", 1, 3.0},
        {"the input ends without words: no line", {3.0, 0.5, true, {}, {}, 20}, "teil", 0, 0.5},
        {"a pause: the words whose middle lies before it + 0.3, start 0.25 into it",
         {3.0, 0.0, false, {{"a", 0.4, 1.0}, {"b", 1.5, 2.0}, {"c", 2.2, 2.6}}, 1.5, 20}, "final", 2, 1.75},
        {"a pause before every word's middle: teil with all, the start moves still",
         {3.0, 0.0, false, {{"a", 1.5, 2.0}}, 1.0, 20}, "teil", 1, 1.25},
        {"a pause wins over the end of input", {3.0, 0.0, true, {{"a", 1.5, 2.0}}, 1.0, 20}, "teil", 1, 1.25},
        {"too long with 3 words: cut after the words that ended 1.5 s before the end",
         {30.0, 0.0, false, drei, {}, 20}, "final", 2, 2.05},
        {"too long, no word ended 1.5 s before: the first word still goes",
         {28.0, 0.0, false, spaet, {}, 20}, "final", 1, 27.55},
        {"the end of input wins over the cut", {30.0, 0.0, true, drei, {}, 20}, "final", 3, 30.0},
        {"too long with 2 words: teil", {30.0, 0.0, false, {drei[0], drei[1]}, {}, 20}, "teil", 2, 0.0},
        {"twice too long with 2 words: final, start 1 s before the end",
         {55.0, 0.0, false, {drei[0], drei[1]}, {}, 20}, "final", 2, 54.0},
        {"twice too long, the last word later than 1 s before the end: start after it",
         {55.0, 0.0, false, {{"a", 1.0, 1.4}, {"b", 54.5, 54.9}}, {}, 20}, "final", 2, 54.95},
        {"twice too long without words: no line, start 1 s before the end",
         {55.0, 0.0, false, {}, {}, 20}, "final", 0, 54.0},
        {"silence over 1.5 s: the start skips to 1 s before the end", {4.0, 2.0, false, {}, {}, 0}, "teil", 0, 3.0},
        {"1.5 s of silence exactly: no skip", {3.5, 2.0, false, {}, {}, 0}, "teil", 0, 2.0},
        {"voiced frames without words: no skip", {4.0, 2.0, false, {}, {}, 3}, "teil", 0, 2.0},
    };
    for (const auto& fall : faelle) {
        const Entscheidung entscheidung = entscheide(fall.lage, 25.0);
        EXPECT_EQ(entscheidung.typ, fall.typ) << fall.name;
        EXPECT_EQ(entscheidung.gewaehlt, fall.gewaehlt) << fall.name;
        // The starts come from sums such as 2.0 + 0.05, so the last bits may differ from the
        // literal.
        EXPECT_DOUBLE_EQ(entscheidung.neuerStart, fall.neuerStart) << fall.name;
    }
}

TEST(Hauptschleife, SilenceIsNotDecoded) {
    Schleife schleife;
    schleife.strom.stille(4.0).stimme(1.0);
    schleife.lauf();
    ASSERT_FALSE(schleife.starts.empty());
    // The steps up to 4.0 find only silence and decode nothing while the start moves to 3.0,
    // sample 48000. The first decode comes at 4.5 and holds the 1.5 s since then, 24000 samples.
    EXPECT_EQ(schleife.starts.front(), 48000) << "the first decode begins at the skipped start";
    EXPECT_EQ(schleife.paket.aufrufe.front().samples, 24000u);
}

TEST(Hauptschleife, WordLineFieldsAndArrivalTimes) {
    Schleife schleife;
    schleife.strom.stimme(1.0).stille(0.6);
    schleife.gesagt = {{"eins", 0.3, 0.5, 0.5f}, {"zwei", 0.55, 0.8, 0.25f}};
    schleife.lauf();
    const auto zeilen = schleife.aus.zeilen();
    // The second line from the end, before "ende". The pause from 1.0 is 0.5 s long at the step at
    // 1.5, hence n 2. "eu" is the arrival time of a word's end, 1000 + 0.5 for "eins", and the
    // mean is (0.5 + 0.25) / 2.
    EXPECT_EQ(zeilen.at(zeilen.size() - 2),
              "{\"bis\":1.5,\"n\":2,\"rechen\":0,\"seg\":0,\"sicherheit\":0.375,\"t\":1001.5,"
              "\"typ\":\"final\",\"woerter\":["
              "{\"a\":0.3,\"e\":0.5,\"eu\":1000.5,\"s\":0.5,\"w\":\"eins\"},"
              "{\"a\":0.55,\"e\":0.8,\"eu\":1000.8,\"s\":0.25,\"w\":\"zwei\"}]}");
}

TEST(Hauptschleife, ShortSegmentIsPaddedAndTimedFromItsFirstSample) {
    Schleife schleife;
    // The step at 1.0 finds the pause from 0.5 and moves the start to 0.75. "zwei" is already
    // heard there, but its middle, 0.9, lies after 0.5 + 0.3, so it is left for the next segment,
    // which has only 0.3125 s when the input ends.
    schleife.optionen.schritt = 1.0;
    schleife.optionen.pause = 0.2;
    schleife.block = 1000;
    schleife.strom.stimme(0.5).stille(0.25).stimme(0.3125);
    schleife.gesagt = {{"eins", 0.32, 0.48}, {"zwei", 0.82, 0.98}};
    vergleiche(schleife.lauf(),
               {{"final", 0, 1.0, 0, {"eins"}}, {"final", 1, 1.0625, 0.75, {"zwei"}}},
               "padding");
    ASSERT_EQ(schleife.paket.aufrufe.size(), 2u);
    const Aufruf& kurz = schleife.paket.aufrufe[1];
    // A segment under 0.5 s is filled with zeros up to 8000 samples.
    EXPECT_EQ(kurz.samples, 8000u);
    EXPECT_EQ(kurz.echt, 5000u) << "5,000 samples of audio, then zeros";
    EXPECT_EQ(schleife.starts[1], 12000);
    const auto zeilen = schleife.aus.json();
    // The recogniser heard the word 0.07 s into the segment, and 0.75 + 0.07 is 0.82: the zeros
    // stand behind the audio and shift nothing.
    EXPECT_EQ(zeilen[1]["woerter"][0]["a"], 0.82);
    EXPECT_EQ(zeilen[1]["woerter"][0]["e"], 0.98);
}

TEST(Hauptschleife, ForcedCutAfterMaxSegWithThreeWords) {
    Schleife schleife;
    schleife.strom.stimme(30.0);
    // one word in the loud part of every syllable
    for (int i = 0; i < 120; ++i) {
        schleife.gesagt.push_back({"w" + std::to_string(i), i * 0.25 + 0.07, i * 0.25 + 0.23});
    }
    const auto zeilen = schleife.lauf();
    std::size_t schnitt = 0;
    while (schnitt < zeilen.size() && zeilen[schnitt]["typ"] == "teil") ++schnitt;
    ASSERT_LT(schnitt, zeilen.size());
    const json& cut = zeilen[schnitt];
    EXPECT_EQ(cut["typ"], "final");
    EXPECT_EQ(cut["bis"], 25.5) << "the first step longer than 25 s";
    // The step at 25.0 is not longer than 25 s, so the cut comes one step later; step 0 ends at
    // 0.5, which makes this one 50.
    EXPECT_EQ(cut["n"], 50);
    // the words that end at least 1.5 s before 25.5
    ASSERT_EQ(cut["woerter"].size(), 96u);
    EXPECT_EQ(cut["woerter"].back()["w"], "w95");
    const json& danach = zeilen.at(schnitt + 1);
    // "w95" ends at 23.98, so the next segment starts at 24.03. "w96" begins at 24.07 and is
    // therefore heard whole and not lost at the cut.
    EXPECT_NEAR(danach["seg"].get<double>(), 95 * 0.25 + 0.23 + 0.05, 1e-9);
    EXPECT_EQ(danach["woerter"][0]["w"], "w96");
    const json& letzte = zeilen.at(zeilen.size() - 2);
    EXPECT_EQ(letzte["typ"], "final");
    // The 120 words are shared out without loss or repetition: 96 at the cut and the other 24 at
    // the end.
    EXPECT_EQ(letzte["woerter"].size(), 24u);
    EXPECT_EQ(letzte["woerter"].back()["w"], "w119");
}

// Guards the segment that grew for ever when voiced audio gave fewer than 3 words: every
// step decoded all of it again and no audio was forgotten.
TEST(Hauptschleife, HardCapAtTwiceMaxSegWithFewerThanThreeWords) {
    Schleife schleife;
    schleife.strom.stimme(60.0);
    schleife.gesagt = {{"mm", 0.57, 0.73}};
    const auto zeilen = schleife.lauf();
    std::vector<json> finals;
    for (const auto& zeile : zeilen) {
        if (zeile["typ"] == "final") finals.push_back(zeile);
    }
    // The part after the cut has no word, so the end of input adds no second "final".
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0]["bis"], 50.5);
    EXPECT_EQ(finals[0]["woerter"].size(), 1u);
    std::size_t laengste = 0, danach = 0;
    // starts and the recorded calls run in parallel, as hoere adds one start for each decode and
    // this loop does no warm-up. Calls with a start above 0 belong to the segment after the cut.
    for (std::size_t i = 0; i < schleife.paket.aufrufe.size(); ++i) {
        laengste = std::max(laengste, schleife.paket.aufrufe[i].samples);
        if (schleife.starts[i] > 0) danach = std::max(danach, schleife.paket.aufrufe[i].samples);
    }
    EXPECT_EQ(laengste, 808000u) << "50.5 s at most";
    EXPECT_EQ(danach, 168000u) << "from 49.5 s (1 s before the cut) to 60 s";
    EXPECT_EQ(schleife.starts.back(), 792000);
    std::lock_guard lock(schleife.eingang.sperre);
    EXPECT_EQ(schleife.eingang.basis, 760000) << "2 s before the new start are kept";
    // At the cut there were 5050 frames, and 5050 - 600 is 4450. Up to frame 6000 that leaves
    // 1550.
    EXPECT_EQ(schleife.eingang.pegel.size(), 1550u) << "from 44.5 s: 600 frames before the cut";
}

TEST(Hauptschleife, StepsBehindTheAudioComeAtOnce) {
    Schleife schleife;
    schleife.strom.stimme(3.0);
    schleife.gesagt = {{"x", 0.07, 0.23}};
    // 12800 samples are 0.8 s, so a decode takes longer than the 0.5 s between two steps, and the
    // loop falls behind.
    schleife.paket.skript.waehrend = [&schleife](const Aufruf&) { schleife.fuettere(12800); };
    const auto zeilen = schleife.lauf();
    struct Schritt {
        const char* typ;
        double bis, rechen;
    };
    // After the decode at 0.5 the audio already reaches 1.3, and the next step takes all of it
    // without waiting. The decode at 2.9 gets only the last 0.1 s, and the step at 3.0 still
    // comes: a late step does not push back the ones after it.
    const std::vector<Schritt> erwartet = {{"teil", 0.5, 0.8},  {"teil", 1.3, 0.8},
                                           {"teil", 2.1, 0.8},  {"teil", 2.9, 0.1},
                                           {"teil", 3.0, 0.0},  {"final", 3.0, 0.0}};
    ASSERT_EQ(zeilen.size(), erwartet.size() + 1);
    for (std::size_t i = 0; i < erwartet.size(); ++i) {
        EXPECT_EQ(zeilen[i]["typ"], erwartet[i].typ) << i;
        // "x" is heard from the first step on, so no step is without a line and n equals the
        // index.
        EXPECT_EQ(zeilen[i]["n"], i);
        EXPECT_NEAR(zeilen[i]["bis"].get<double>(), erwartet[i].bis, 1e-9) << i;
        EXPECT_NEAR(zeilen[i]["rechen"].get<double>(), erwartet[i].rechen, 1e-9) << i;
    }
}

TEST(Hauptschleife, ATranscriptionThatThrowsEndsTheLoopWithoutItsLine) {
    Schleife schleife;
    schleife.strom.stimme(3.0);
    schleife.gesagt = {{"x", 0.07, 0.23}};
    // There are no warm-ups here, so calls 0 and 1 are the steps at 0.5 and 1.0, and the one at
    // 1.5 throws.
    schleife.paket.skript.wirfBeiAufruf = 2;
    EXPECT_THROW(schleife.lauf(), std::runtime_error);
    const auto zeilen = schleife.aus.json();
    // The exception leaves the loop before the failed step's line and before "ende", so the lines
    // of the two good steps are all there is.
    ASSERT_EQ(zeilen.size(), 2u);
    EXPECT_EQ(zeilen[1]["n"], 1);
}

}  // namespace
}  // namespace aurello
