// The pocketsphinx analyser on the installed en-us model and recordings nobody on the team made
// (pocketsphinx-testdata's librivox files): its final words equal those of the reference decoder
// pocketsphinx_continuous on each file, and its word times lie ordered within the file.
#include "NorvKamera/speech/PocketsphinxAnalyse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include <gtest/gtest.h>

#include "WavLeser.h"

namespace tessora {
namespace {

// pocketsphinx-testdata's recordings, in name order.
std::vector<std::string> aufnahmen() {
    std::vector<std::string> pfade;
    // With an error code, a missing folder gives an empty list instead of an exception; the test
    // then fails on its own check for recordings.
    std::error_code fehler;
    for (const auto& eintrag : std::filesystem::directory_iterator(
             "/usr/share/pocketsphinx/test/data/librivox", fehler))
        if (eintrag.path().extension() == ".wav") pfade.push_back(eintrag.path().string());
    // Directory iteration has no specified order.
    std::sort(pfade.begin(), pfade.end());
    return pfade;
}

// The samples of a 16-bit mono WAV file, as the recogniser hands them to the decoder.
std::vector<std::int16_t> leseWav(const std::string& pfad) {
    const auto wav = zudadavizerprobe::leseWav(pfad);
    EXPECT_TRUE(wav) << pfad;
    std::vector<std::int16_t> proben;
    // An unreadable file has already been recorded as a failure above; the empty result lets the
    // caller decide whether to go on.
    if (!wav) return proben;
    proben.reserve(wav->proben.size());
    for (const float probe : wav->proben) proben.push_back(analyseInt16(probe));
    return proben;
}

// Splits at any whitespace, so the line breaks between utterances do not matter in the comparison.
std::vector<std::string> woerter(const std::string& text) {
    std::istringstream strom(text);
    return {std::istream_iterator<std::string>(strom), {}};
}

// Runs the decoder through the shell and returns the words of its standard output; its log is
// discarded so that only recognised text is read.
std::vector<std::string> referenz(const std::string& pfad) {
    const std::string befehl = "pocketsphinx_continuous -infile '" + pfad + "' -logfn /dev/null";
    std::FILE* rohr = ::popen(befehl.c_str(), "r");
    std::string ausgabe;
    char puffer[4096];
    // If the pipe could not be opened, the loop ends at once and the word list stays empty.
    for (std::size_t n; rohr && (n = std::fread(puffer, 1, sizeof puffer, rohr)) > 0;)
        ausgabe.append(puffer, n);
    if (rohr) ::pclose(rohr);
    return woerter(ausgabe);
}

// Feeds the samples in 1600-sample blocks (as the recogniser hands them on), numbered from
// `erster`, and collects every result up to the last final one.
std::vector<AnalyseErgebnis> analysiere(const std::vector<std::int16_t>& proben,
                                        std::int64_t erster = 0) {
    PocketsphinxAnalyse analyse("test");
    // The locale is resolved, its model checked and then prepared before starte; a missing value
    // from bereite means success.
    EXPECT_EQ(analyse.gleichwertigeLocale(AnalyseModul::sprache, "en"), "en-US");
    EXPECT_EQ(analyse.status(AnalyseModul::sprache, "en-US"), "installed");
    EXPECT_EQ(analyse.bereite(AnalyseModul::sprache, "en-US"), std::nullopt);
    analyse.starte();
    for (std::size_t pos = 0; pos < proben.size(); pos += 1600) {
        analyse.warteAufPlatz();
        // The last block may be shorter: 4000 samples go in as 1600, 1600 and 800.
        const std::size_t n = std::min<std::size_t>(1600, proben.size() - pos);
        AnalyseEingabe eingabe;
        eingabe.i.assign(proben.begin() + static_cast<std::ptrdiff_t>(pos),
                         proben.begin() + static_cast<std::ptrdiff_t>(pos + n));
        // The position is counted in samples, so an `erster` of 80000 makes the stream begin at 5
        // s.
        eingabe.start = erster + static_cast<std::int64_t>(pos);
        analyse.gib(std::move(eingabe));
    }
    analyse.beende();
    // Results are collected once the input has ended and again after finalisiere, so none that
    // appear only on finalising are lost.
    std::vector<AnalyseErgebnis> ergebnisse;
    while (auto ergebnis = analyse.naechstes()) ergebnisse.push_back(std::move(*ergebnis));
    EXPECT_EQ(analyse.finalisiere(), std::nullopt);
    while (auto ergebnis = analyse.naechstes()) ergebnisse.push_back(std::move(*ergebnis));
    return ergebnisse;
}

TEST(PocketsphinxAnalyseTest, FinalWordsEqualTheReferenceDecoder) {
    const auto pfade = aufnahmen();
    ASSERT_FALSE(pfade.empty());
    for (const std::string& aufnahme : pfade) {
        SCOPED_TRACE(aufnahme);
        const auto proben = leseWav(aufnahme);
        ASSERT_FALSE(proben.empty());
        // The recordings are taken as 16000 samples per second.
        const double dauer = static_cast<double>(proben.size()) / 16000;
        const auto ergebnisse = analysiere(proben);
        std::vector<std::string> erkannt;
        bool wachsendVorFinal = false;
        // Carried over from one final result to the next, so the order of word times is checked
        // across the whole file and not just within one utterance.
        double vorigesEnde = 0;
        for (const auto& ergebnis : ergebnisse) {
            ASSERT_FALSE(ergebnis.laeufe.empty());
            // Growing results are not compared with the reference; it is enough that at least one
            // turned up for the file.
            if (!ergebnis.final) {
                wachsendVorFinal = true;
                continue;
            }
            EXPECT_LE(ergebnis.von, ergebnis.bis);
            for (std::size_t i = 0; i < ergebnis.laeufe.size(); ++i) {
                const auto& lauf = ergebnis.laeufe[i];
                // Each run after the first begins with a space, so joining the runs yields the
                // sentence.
                EXPECT_EQ(lauf.text.front() == ' ', i > 0) << lauf.text;
                // Pocketsphinx dictionaries mark alternative pronunciations as in "the(2)"; such
                // marks must not reach the text.
                EXPECT_EQ(lauf.text.find('('), std::string::npos) << lauf.text;
                EXPECT_NE(lauf.text.find_first_not_of(' '), std::string::npos);
                // The three values are optional and are dereferenced below, hence an assertion
                // that stops the test.
                ASSERT_TRUE(lauf.von && lauf.bis && lauf.sicherheit);
                // The small tolerance absorbs rounding when one word starts exactly where the
                // previous one ended.
                EXPECT_LE(vorigesEnde, *lauf.von + 1e-9) << lauf.text;
                EXPECT_LE(*lauf.von, *lauf.bis);
                EXPECT_LE(*lauf.bis, dauer + 1e-9);
                EXPECT_GE(*lauf.sicherheit, 0.0);
                EXPECT_LE(*lauf.sicherheit, 1.0);
                vorigesEnde = *lauf.bis;
                erkannt.push_back(lauf.text.substr(lauf.text.find_first_not_of(' ')));
            }
        }
        EXPECT_TRUE(wachsendVorFinal);
        EXPECT_EQ(erkannt, referenz(aufnahme));
    }
}

// Word times count from the stream, whichever utterance they fall in: two spoken sentences
// 2 s apart, fed as if 5 s had gone before, put the second sentence's first word where it is
// spoken (frame numbers run on across utterances, silence included).
TEST(PocketsphinxAnalyseTest, LaterUtterancesKeepTheirTimes) {
    // The process id keeps test processes running at the same time out of each other's files.
    const std::filesystem::path ordner = std::filesystem::temp_directory_path() /
                                         ("tessora-ps-" + std::to_string(::getpid()));
    std::filesystem::create_directories(ordner);
    const auto pfad = [&](const char* name) { return (ordner / name).string(); };
    // The pause is made in the format of the speech files, because sox joins only inputs with
    // matching rates. a16.wav holds the first sentence and the pause, ab.wav holds sentence,
    // pause, sentence, pause. Linking with && turns the failure of any step into a non-zero
    // result.
    const std::string befehl =
        "espeak-ng -v en-us+klatt -w '" + pfad("a.wav") + "' 'please close the door' && " +
        "espeak-ng -v en-us+klatt -w '" + pfad("b.wav") + "' 'the weather is nice today' && " +
        "sox -n -r 22050 -c 1 -b 16 '" + pfad("p.wav") + "' trim 0 2 && " +
        "sox '" + pfad("a.wav") + "' '" + pfad("p.wav") + "' -r 16000 '" + pfad("a16.wav") +
        "' && sox '" + pfad("a.wav") + "' '" + pfad("p.wav") + "' '" + pfad("b.wav") + "' '" +
        pfad("p.wav") + "' -r 16000 '" + pfad("ab.wav") + "'";
    ASSERT_EQ(std::system(befehl.c_str()), 0) << befehl;
    // The length of sentence one plus pause is the point in ab.wav where the second sentence
    // begins.
    const double zweiterSatz = static_cast<double>(leseWav(pfad("a16.wav")).size()) / 16000;
    const auto proben = leseWav(pfad("ab.wav"));
    std::filesystem::remove_all(ordner);

    const auto ergebnisse = analysiere(proben, 5 * 16000);
    // The pointers refer into ergebnisse, which must stay unchanged while they are in use.
    std::vector<const AnalyseErgebnis*> finale;
    for (const auto& ergebnis : ergebnisse)
        if (ergebnis.final) finale.push_back(&ergebnis);
    // The pause has to split the speech into exactly one final result per sentence.
    ASSERT_EQ(finale.size(), 2u);
    ASSERT_TRUE(finale[0]->laeufe.front().von && finale[1]->laeufe.front().von);
    // espeak-ng starts each file with a few hundredths of silence
    EXPECT_NEAR(*finale[0]->laeufe.front().von, 5.0, 0.25);
    // If sentence one and its pause took 3.4 s, the second would be expected at 8.4 s, give or
    // take 0.25 s.
    EXPECT_NEAR(*finale[1]->laeufe.front().von, 5.0 + zweiterSatz, 0.25);
    EXPECT_LE(*finale[1]->laeufe.back().bis, 5.0 + static_cast<double>(proben.size()) / 16000);
}

// An unknown locale yields an error text from bereite instead of a missing value. The analyser is
// never started here, and after beende it still has to answer naechstes with no result.
TEST(PocketsphinxAnalyseTest, UnknownLocaleIsNotInstalled) {
    PocketsphinxAnalyse analyse("test");
    EXPECT_EQ(analyse.gleichwertigeLocale(AnalyseModul::diktat, "xx-YY"), std::nullopt);
    EXPECT_EQ(analyse.bereite(AnalyseModul::diktat, "xx-YY"),
              "Sprachmodell xx-YY nicht installiert (unsupported)");
    analyse.beende();
    EXPECT_EQ(analyse.naechstes(), std::nullopt);
}

TEST(PocketsphinxAnalyseTest, Int16Conversion) {
    struct Fall {
        float wert;
        std::int16_t erwartet;
    };
    // Values are scaled by 32768 and clamped: 0.5 becomes 16384, while 1.0 would be 32768 and is
    // cut to 32767. A huge but finite value is clamped too, whereas NaN and both infinities become
    // 0.
    const Fall faelle[] = {{0.0f, 0},          {1.0f, 32767},      {-1.0f, -32768},
                           {2.0f, 32767},      {-3.0f, -32768},    {0.5f, 16384},
                           {1.0f / 32768, 1},  {-1.0f / 32768, -1}, {1e30f, 32767},
                           {std::nanf(""), 0}, {INFINITY, 0},      {-INFINITY, 0}};
    for (const Fall& fall : faelle) EXPECT_EQ(analyseInt16(fall.wert), fall.erwartet) << fall.wert;
    // A float holds every 16-bit value divided by 32768 exactly, so the way back must match
    // without tolerance. Steps of 7 sample the whole range, from -32768 to 32766.
    for (int wert = -32768; wert <= 32767; wert += 7)
        ASSERT_EQ(analyseInt16(static_cast<float>(wert) / 32768.0f), wert);
}

}  // namespace
}  // namespace tessora
