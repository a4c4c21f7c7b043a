// The transcript writer on a manual clock with fake channels: the buffer's hold-back and
// release, translations by source, language blocks, file names, header and footer, the counter,
// the journal beside the file, and refused files.

#include "NorvKamera/transcript/TranskriptVerteiler.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/transcript/TranskriptJournal.h"
#include "TranskriptTestHilfe.h"

namespace tessora {
namespace {

using namespace transkript_test;
using Eintrag = TranskriptPuffer::Eintrag;
using S = TranskriptSprecher;

// Checks the transcript writer from its buffer up to the finished file. satz() makes bare entries
// for the buffer and line format tests; the writer tests go through Schreiber: connect a channel,
// open a file, call the channel's callbacks, read the text. Sentences pass through a queue into a
// buffer, where a line waiting for its translation holds back the lines behind it. A wait starts
// when the writer takes the sentence, so tests call synchronisiere() before they advance the
// clock, and text() does so before reading.
Eintrag satz(S sprecher, std::int64_t nummer, std::optional<double> wartetBis, std::int64_t quelle) {
    return Eintrag{.sprecher = sprecher,
                   .satz = nummer,
                   .beginn = t0,
                   .text = "t" + std::to_string(nummer),
                   .uebersetzung = std::nullopt,
                   .wartetBis = wartetBis,
                   .quelle = quelle,
                   .fertig = std::nullopt};
}

TEST(TranskriptPufferTest, FaelligeTakesTheReadyFrontUpToTheFirstThatStillWaits) {
    struct Fall {
        const char* name;
        std::vector<Eintrag> offen;
        double zeit;
        std::size_t genommen;
    };
    // The boundary is inclusive: a wait until t0 + 8 is over at t0 + 8 exactly. In the last row
    // entry 1 is taken, entry 2 waits, and entry 3 stays although it is ready, so one of three
    // comes out and the order in the file is kept.
    const std::vector<Fall> faelle{
        {"empty", {}, t0, 0},
        {"all ready", {satz(S::ich, 1, {}, 1), satz(S::andere, 1, {}, 2)}, t0, 2},
        {"a waiting first holds back a ready second",
         {satz(S::andere, 1, t0 + 8, 2), satz(S::ich, 1, {}, 1)}, t0, 0},
        {"a wait that has ended counts as ready",
         {satz(S::andere, 1, t0 + 8, 2), satz(S::ich, 1, {}, 1)}, t0 + 8, 2},
        {"stops at the waiting one in the middle",
         {satz(S::ich, 1, {}, 1), satz(S::andere, 1, t0 + 8, 2), satz(S::ich, 2, {}, 1)}, t0, 1},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        TranskriptPuffer puffer{fall.offen};
        const auto genommen = puffer.faellige(fall.zeit);
        ASSERT_EQ(genommen.size(), fall.genommen);
        // The entries come out unchanged and in order; one whose wait has run out still carries
        // its wartetBis, unlike those freed by loese().
        EXPECT_EQ(genommen, std::vector<Eintrag>(fall.offen.begin(),
                                                 fall.offen.begin() + static_cast<long>(fall.genommen)));
        EXPECT_EQ(puffer.offen.size(), fall.offen.size() - fall.genommen);
    }
}

TEST(TranskriptPufferTest, LoeseEndsTheWaitOfSourcesNoLongerCurrentAndFinishedBlocksQueueBehind) {
    TranskriptPuffer puffer{{satz(S::andere, 1, t0 + 8, 2), satz(S::andere, 2, t0 + 8, 5)}};
    // Nothing comes back because the front still waits; the block has to queue so that it does not
    // overtake earlier sentences.
    EXPECT_TRUE(puffer.fuegeZeileAn("BLOCK", t0).empty());
    ASSERT_EQ(puffer.offen.size(), 3u);
    // A block is an ordinary entry with -1 and 0 where a sentence has its number and source. Its
    // finished text sits in `fertig`, which zeile() returns as it is.
    EXPECT_EQ(puffer.offen[2].satz, -1);
    EXPECT_EQ(puffer.offen[2].quelle, 0);
    EXPECT_EQ(puffer.offen[2].fertig, "BLOCK");

    // Source 2 was replaced; 5 is still current and keeps its wait.
    const auto frei = puffer.loese({5}, t0);
    // Both waits last until t0 + 8 and the time is t0, so the first entry is free because source 2
    // is missing from the set. Source 5 then stops the release, and the ready block stays behind
    // it.
    ASSERT_EQ(frei.size(), 1u);
    EXPECT_EQ(frei[0].quelle, 2);
    EXPECT_FALSE(frei[0].wartetBis);
    EXPECT_EQ(puffer.offen.size(), 2u);
    EXPECT_TRUE(puffer.offen[0].wartetBis);
}

TEST(TranskriptVerteilerTest, AWaitingSentenceHoldsBackTheOtherSpeakerUntilItsTranslationComes) {
    Schreiber s;
    const auto andere = s.verteiler->verbinde(S::andere, true);
    const auto ich = s.verteiler->verbinde(S::ich, false);
    ASSERT_FALSE(s.oeffne().empty());

    // Began two seconds before t0, hence 14:04:58 in the file: lines show when a sentence began,
    // not when it arrived.
    Schreiber::satz(andere, 1, "Hello everyone", *s.uhr, 2);
    s.verteiler->synchronisiere();
    s.uhr->advance(1);
    // The clock is at 14:05:01 and the sentence began a second ago, which gives 14:05:00.
    Schreiber::satz(ich, 1, "Hallo zusammen", *s.uhr, 1);
    EXPECT_EQ(s.text(), "") << "the user's line waits behind the waiting sentence";
    // The count covers written lines; two sentences have arrived, but both are still in the
    // buffer.
    EXPECT_EQ(s.verteiler->anzahl(), 0);

    s.uhr->advance(2);
    // Fills in the front entry and ends its wait, which also frees the ready line behind it, so
    // both appear in one go.
    andere.onUebersetzt(1, "Hallo an alle");
    EXPECT_EQ(s.text(),
              "[14:04:58] Andere: Hello everyone\n"
              "           → Hallo an alle\n"
              "[14:05:00] Ich: Hallo zusammen\n");
    EXPECT_EQ(s.verteiler->anzahl(), 2);
}

TEST(TranskriptVerteilerTest, ASentenceWithoutTranslationIsWrittenWhenItsWaitEndsAndALateOneIsDropped) {
    Schreiber s;
    const auto andere = s.verteiler->verbinde(S::andere, true);
    s.oeffne();
    Schreiber::satz(andere, 7, "No answer", *s.uhr);
    s.verteiler->synchronisiere();  // its wait starts when the writer takes it
    s.uhr->advance(7.9);
    // The beat is given by hand at 7.9 seconds, just before the wait ends; the next one comes at
    // 8.5.
    s.verteiler->takte();
    EXPECT_EQ(s.text(), "");
    // The next beat after the wait ends, within a second of it.
    s.uhr->advance(0.6);
    s.verteiler->takte();
    EXPECT_EQ(s.text(), "[14:05:00] Andere: No answer\n");
    // The sentence has left the buffer, so there is no entry to fill in, and text already in the
    // file is not changed.
    andere.onUebersetzt(7, "Keine Antwort");
    EXPECT_EQ(s.text(), "[14:05:00] Andere: No answer\n");
}

TEST(TranskriptVerteilerTest, TranslationsGoOnlyToTheirOwnSourceAndAReplacedSourceStopsWaiting) {
    Schreiber s;
    const auto alt = s.verteiler->verbinde(S::andere, true);
    s.oeffne();
    Schreiber::satz(alt, 1, "old one", *s.uhr);
    // The channel is replaced; its successor numbers its sentences from 1 again.
    const auto neu = s.verteiler->verbinde(S::andere, true);
    // Speaker and sentence number are the same for both channels; the growing source number is
    // what tells their sentences apart.
    EXPECT_GT(neu.quelle, alt.quelle);
    Schreiber::satz(neu, 1, "new one", *s.uhr);
    // Matched by source and number. By number alone it would land on "old one", which is first in
    // the buffer and also has number 1.
    neu.onUebersetzt(1, "neuer");
    EXPECT_EQ(s.text(), "") << "the old sentence still waits and holds the new one back";

    // The clock has not moved, so the old sentence is freed because its source was replaced, not
    // because its wait ran out. The new one already has its translation and follows at once.
    s.verteiler->aufraeumen();
    EXPECT_EQ(s.text(),
              "[14:05:00] Andere: old one\n"
              "[14:05:00] Andere: new one\n"
              "           → neuer\n");
}

TEST(TranskriptVerteilerTest, ClosingWritesWaitingLinesWithoutTranslationAndTheFooter) {
    Schreiber s;
    const auto andere = s.verteiler->verbinde(S::andere, true);
    s.oeffne();
    Schreiber::satz(andere, 1, "Still waiting", *s.uhr);
    s.verteiler->synchronisiere();
    // No beat follows, so it is the closing that has to write the held-back line.
    s.uhr->advance(65);
    const auto geschlossen = s.verteiler->schliesse(s.uhr->wallTime());
    ASSERT_TRUE(geschlossen);
    EXPECT_EQ(*geschlossen, s.datei);
    // Read without synchronisiere(): when schliesse() returns, the lines and the footer are
    // already in the file.
    EXPECT_EQ(lies(s.datei), "KOPF\n[14:05:00] Andere: Still waiting\n\nEnde um 14:06:05.\n");
    EXPECT_EQ(s.verteiler->anzahl(), 1) << "the count stays after closing";
}

// Two independent rules: a sentence decides whether the file stays at all, an end time decides
// whether a file that stays gets a footer.
TEST(TranskriptVerteilerTest, WhatIsLeftOfAFileDependsOnSentencesAndEndTime) {
    struct Fall {
        const char* name;
        bool mitSatz;
        bool mitEnde;
        bool bleibt;
        std::string inhalt;
    };
    const std::vector<Fall> faelle{
        {"no sentence, no end time", false, false, false, ""},
        {"no sentence, with end time: no footer either", false, true, false, ""},
        {"sentences without end time: no footer", true, false, true,
         "KOPF\n[14:05:00] Ich: eins\n"},
        {"sentences with end time", true, true, true,
         "KOPF\n[14:05:00] Ich: eins\n\nEnde um 14:05:00.\n"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        Schreiber s;
        const auto ich = s.verteiler->verbinde(S::ich, false);
        s.oeffne();
        if (fall.mitSatz) Schreiber::satz(ich, 1, "eins", *s.uhr);
        // The sentence was just posted and not waited for; closing must take it in first, or the
        // file would count as empty and be removed.
        const auto ergebnis =
            s.verteiler->schliesse(fall.mitEnde ? std::optional<double>(t0) : std::nullopt);
        EXPECT_EQ(ergebnis.has_value(), fall.bleibt);
        EXPECT_EQ(fs::exists(s.datei), fall.bleibt);
        if (fall.bleibt) {
            EXPECT_EQ(lies(s.datei), fall.inhalt);
        }
    }
}

TEST(TranskriptVerteilerTest, LanguageBlocksAreWrittenOncePerChangeInOrderAndAreNoSentences) {
    Schreiber s;
    const auto andere = s.verteiler->verbinde(S::andere, true);
    // Closed: nothing is written and the pair is not taken over.
    s.verteiler->setzeSprachen("fr", "en");
    s.oeffne("de", "en");
    // Opening the file already set this pair, so the call is no change and writes no block.
    s.verteiler->setzeSprachen("de", "en");
    EXPECT_EQ(s.text(), "") << "the pair of the open file";

    Schreiber::satz(andere, 1, "before", *s.uhr);
    s.verteiler->synchronisiere();
    s.uhr->advance(3);
    s.verteiler->setzeSprachen("de", "ro");
    // The first block is still in the buffer, yet this call adds no second one: the comparison is
    // with the pair last set, not with the one last written.
    s.verteiler->setzeSprachen("de", "ro");
    EXPECT_EQ(s.text(), "") << "the block waits behind the waiting sentence";
    andere.onUebersetzt(1, "vorher");
    EXPECT_EQ(s.text(),
              "[14:05:00] Andere: before\n"
              "           → vorher\n"
              "\n[14:05:03] Sprachen – Ich: Deutsch, Andere: Rumänisch\n\n");
    // One sentence and one block were written, and the block does not count. Otherwise a file with
    // nothing but a language change would pass for one with sentences.
    EXPECT_EQ(s.verteiler->anzahl(), 1);
}

TEST(TranskriptVerteilerTest, TextsAreWrittenAsTheyAreAndTheVocabularyLeavesThemAlone) {
    Schreiber s;
    const auto ich = s.verteiler->verbinde(S::ich, false);
    s.verteiler->setzeVokabular(Vokabular::leer);
    s.oeffne();
    Schreiber::satz(ich, 1, "erste Zeile\nzweite Zeile\t\x01", *s.uhr);
    // Line breaks and control characters go through untouched, so a sentence can cover several
    // lines of the file, the later ones without a time or a speaker.
    EXPECT_EQ(s.text(), "[14:05:00] Ich: erste Zeile\nzweite Zeile\t\x01\n");
}

TEST(TranskriptVerteilerTest, SentencesWhileNoFileIsOpenAreDropped) {
    Schreiber s;
    const auto ich = s.verteiler->verbinde(S::ich, false);
    Schreiber::satz(ich, 1, "too early", *s.uhr);
    // Makes sure the writer has handled the sentence while no file is open, so it cannot end up in
    // the one opened next.
    s.verteiler->synchronisiere();
    s.oeffne();
    Schreiber::satz(ich, 2, "in time", *s.uhr);
    EXPECT_EQ(s.text(), "[14:05:00] Ich: in time\n");
}

TEST(TranskriptVerteilerTest, FilesOfTheSameMinuteAreNumberedFromTwo) {
    Schreiber s;
    const auto ich = s.verteiler->verbinde(S::ich, false);
    std::vector<std::string> namen;
    for (int mal = 0; mal < 3; ++mal) {
        // The three times are 14:05:00, 14:05:01 and 14:05:02. The stamp in the name has no
        // seconds, so they ask for the same name and the later two get a number.
        const auto datei = s.verteiler->oeffne(s.ordner.pfad(), t0 + mal, "KOPF\n", "de", "en");
        ASSERT_TRUE(datei);
        namen.push_back(datei->filename().string());
        // A file with a sentence stays when the next open closes it.
        Schreiber::satz(ich, mal, "Satz", *s.uhr);
    }
    EXPECT_EQ(namen, (std::vector<std::string>{"Transkript 2026-03-01 14.05.txt",
                                               "Transkript 2026-03-01 14.05 (2).txt",
                                               "Transkript 2026-03-01 14.05 (3).txt"}));
    s.verteiler->schliesse(t0);
    // The one closed by the next open has no footer.
    EXPECT_EQ(lies(s.ordner.pfad() / namen[0]), "KOPF\n[14:05:00] Ich: Satz\n");
}

// The date and the language names follow the locale; the German wording around them is fixed, and
// the confirmation keeps its 24-hour form in en_US too. The fifth line is the empty one that sets
// off the sentences.
TEST(TranskriptVerteilerTest, TheHeaderHasItsFiveLinesInTheLocale) {
    struct Fall {
        std::string locale;
        std::string erwartet;
    };
    const std::vector<Fall> faelle{
        {"de_DE",
         "Tessora – Transkript vom 1. März 2026 um 14:05\n"
         "Sprachen – Ich: Deutsch, Andere: Englisch\n"
         "Hinweis an die Teilnehmer bestätigt um 14:04:30.\n"
         "Automatisch erkannt, kann Fehler enthalten.\n\n"},
        {"en_US",
         "Tessora – Transkript vom March 1, 2026 at 2:05\u202fPM\n"
         "Sprachen – Ich: German, Andere: English\n"
         "Hinweis an die Teilnehmer bestätigt um 14:04:30.\n"
         "Automatisch erkannt, kann Fehler enthalten.\n\n"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.locale);
        // Neither clock nor folder is needed: both times reach kopf() as arguments, and t0 - 30
        // becomes 14:04:30.
        TranskriptVerteiler v({.uhr = nullptr, .locale = fall.locale, .ordner = std::nullopt});
        EXPECT_EQ(v.kopf(t0, "de", "en", t0 - 30), fall.erwartet);
    }
}

// French writes language names in lower case, so "Français" and "Allemand" show the capitalising.
// A code without a name comes back as it is, "qq" and not "Qq".
TEST(TranskriptVerteilerTest, LanguageNamesAreCapitalisedPerWordOrTheCodeItself) {
    struct Fall {
        const char* code;
        const char* locale;
        const char* name;
    };
    const std::vector<Fall> faelle{
        {"ro", "de_DE", "Rumänisch"},
        {"fr", "fr_FR", "Français"},
        {"de", "fr_FR", "Allemand"},
        {"ht", "en_US", "Haitian Creole"},
        {"qq", "de_DE", "qq"},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.code);
        EXPECT_EQ(TranskriptVerteiler::sprachName(fall.code, fall.locale), fall.name);
    }
}

TEST(TranskriptVerteilerTest, TheJournalMirrorsTheLinesHeldBackAndGoesWithThem) {
    Schreiber s;
    const auto andere = s.verteiler->verbinde(S::andere, true);
    const auto ich = s.verteiler->verbinde(S::ich, false);
    s.oeffne();
    const fs::path journal = TranskriptJournal::pfad(s.datei);
    // The transcript's full name with a dot in front and ".offen" behind, in the same folder. The
    // dot hides it from ordinary listings.
    EXPECT_EQ(journal.filename().string(), ".Transkript 2026-03-01 14.05.txt.offen");

    Schreiber::satz(ich, 1, "written at once", *s.uhr);
    s.verteiler->synchronisiere();
    EXPECT_FALSE(fs::exists(journal)) << "nothing is held back";

    Schreiber::satz(andere, 1, "waits", *s.uhr);
    Schreiber::satz(ich, 2, "behind it", *s.uhr);
    s.verteiler->synchronisiere();
    ASSERT_TRUE(fs::exists(journal));
    const std::string zeilen = lies(journal);
    // One line for each entry held back: the waiting sentence and the ready one behind it, which
    // would be lost in a crash just the same.
    EXPECT_EQ(std::count(zeilen.begin(), zeilen.end(), '\n'), 2);
    EXPECT_NE(zeilen.find("\"waits\""), std::string::npos);

    // The translation frees both entries; with the buffer empty the journal has nothing left to
    // mirror and is removed.
    andere.onUebersetzt(1, "wartet");
    s.verteiler->synchronisiere();
    EXPECT_FALSE(fs::exists(journal));

    Schreiber::satz(andere, 2, "again", *s.uhr);
    s.verteiler->synchronisiere();
    EXPECT_TRUE(fs::exists(journal));
    s.verteiler->schliesse(t0);
    EXPECT_FALSE(fs::exists(journal)) << "closing writes the rest and removes it";
}

TEST(TranskriptVerteilerTest, ARefusedFileIsTheFileWriteErrorWithItsPathAndStartsNoBeat) {
    Schreiber s;
    // Not even root may create files in /proc.
    const auto ergebnis = s.verteiler->oeffne("/proc/self", t0, "KOPF\n", "de", "en");
    ASSERT_FALSE(ergebnis);
    // This value and category mark the writer's own file error; a folder that cannot be made,
    // further down, carries another code.
    EXPECT_EQ(ergebnis.error().code.value(), 512);
    EXPECT_STREQ(ergebnis.error().code.category().name(), "Datei");
    // The error names the file that was tried, not just the folder passed in.
    EXPECT_EQ(ergebnis.error().pfad, fs::path("/proc/self/Transkript 2026-03-01 14.05.txt"));
    EXPECT_NE(ergebnis.error().beschreibung().find("/proc/self/Transkript"), std::string::npos);

    // A folder that cannot be made fails with the system's error.
    schreibe(s.ordner.pfad() / "datei", "x");
    // "datei" is a regular file, so no folder can be made below it, whatever rights the test runs
    // with.
    const auto ordnerFehlt = s.verteiler->oeffne(s.ordner.pfad() / "datei" / "unter", t0, "K", "de", "en");
    ASSERT_FALSE(ordnerFehlt);
    EXPECT_NE(ordnerFehlt.error().code.value(), 512);
    // Neither failed attempt leaves a file open, so there is nothing to close and no path to
    // return.
    EXPECT_FALSE(s.verteiler->schliesse(t0));
}

TEST(TranskriptVerteilerTest, TheFolderIsTranscriptsInTheDocumentsFolderAndIsMadeOnOpen) {
    Schreiber s;
    EXPECT_EQ(s.verteiler->ordner(), s.ordner.pfad());
    {
        fs::create_directories(s.ordner.pfad() / "config");
        schreibe(s.ordner.pfad() / "config" / "user-dirs.dirs",
                 "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
        // Copied into strings, because the setenv calls below may invalidate what getenv returned.
        const std::string altHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        const char* altConfig = std::getenv("XDG_CONFIG_HOME");
        const std::string altConfigText = altConfig ? altConfig : "";
        ::setenv("HOME", s.ordner.pfad().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (s.ordner.pfad() / "config").c_str(), 1);
        TranskriptVerteiler standard;
        // Asked while the changed environment is still in place; after the restore the answer
        // could come from the real home folder.
        const fs::path ordner = standard.ordner();
        ::setenv("HOME", altHome.c_str(), 1);
        // The old pointer serves as a flag here and is not read through. A variable that was unset
        // is removed again, since set to empty is a different state.
        if (altConfig) {
            ::setenv("XDG_CONFIG_HOME", altConfigText.c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        EXPECT_EQ(ordner, s.ordner.pfad() / "Dokumente" / "Tessora Transkripte");
        EXPECT_FALSE(fs::exists(ordner)) << "naming makes nothing";
    }

    // Two levels are missing, so opening has to create the parents as well as the folder itself.
    const fs::path tief = s.ordner.pfad() / "a" / "b";
    const auto datei = s.verteiler->oeffne(tief, t0, "KOPF\n", "de", "en");
    ASSERT_TRUE(datei);
    EXPECT_EQ(datei->parent_path(), tief);
}

TEST(TranskriptVerteilerTest, TheLinesAndTheTimeFormatsAreFixed) {
    Eintrag e = satz(S::andere, 3, std::nullopt, 1);
    e.beginn = t0 + 3725.9;  // 15:07:05.9: seconds are cut, not rounded
    e.text = "Hi";
    EXPECT_EQ(TranskriptVerteiler::zeile(e), "[15:07:05] Andere: Hi\n");
    e.uebersetzung = "Hallo";
    // The arrow is indented by eleven characters, the width of "[15:07:05] ", so the translation
    // starts under the speaker's name.
    EXPECT_EQ(TranskriptVerteiler::zeile(e), "[15:07:05] Andere: Hi\n           → Hallo\n");
    // A finished text wins over everything else: time, speaker, text and translation are still set
    // in the entry and are ignored.
    e.fertig = "block\n";
    EXPECT_EQ(TranskriptVerteiler::zeile(e), "block\n");
    EXPECT_EQ(TranskriptVerteiler::uhrzeit(t0 + 0.5), "14:05:00");
    // 14:05:59 still belongs to minute 14.05: the stamp is cut, not rounded. It uses a dot where
    // uhrzeit() has colons.
    EXPECT_EQ(TranskriptVerteiler::stempel(t0 + 59), "2026-03-01 14.05");
    // The footer brings its own leading line break, which makes the empty line after the last
    // sentence.
    EXPECT_EQ(TranskriptVerteiler::fusszeile(t0), "\nEnde um 14:05:00.\n");
}

}  // namespace
}  // namespace tessora
