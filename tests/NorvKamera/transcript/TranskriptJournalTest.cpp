// The transcript journal: its lines and their decoding, the atomic replace, and the recovery at
// the next start, with torn and foreign lines.

#include "NorvKamera/transcript/TranskriptJournal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TranskriptTestHilfe.h"
#include "base/Log.h"

namespace tessora {
namespace {

using namespace transkript_test;
using Eintrag = TranskriptPuffer::Eintrag;

// An entry of the other side that begins 1.25 s after t0: 14:05:01.250 in the journal, and
// 14:05:01 in the transcript, where the fraction is dropped.
Eintrag eintrag(std::string text, std::optional<std::string> uebersetzung = std::nullopt) {
    return Eintrag{.sprecher = TranskriptSprecher::andere,
                   .satz = 4,
                   .beginn = t0 + 1.25,
                   .text = std::move(text),
                   .uebersetzung = std::move(uebersetzung),
                   .wartetBis = std::nullopt,
                   .quelle = 3,
                   .fertig = std::nullopt};
}

TEST(TranskriptJournalTest, ALineHoldsTheEntryAndReadsBackWithoutItsWait) {
    // An entry that carries finished text instead of a spoken sentence: its own text is empty, and
    // the line breaks inside "fertig" have to survive the round trip.
    Eintrag block = eintrag("");
    block.sprecher = TranskriptSprecher::ich;
    block.satz = -1;
    block.quelle = 0;
    block.fertig = "\n[14:05:00] Sprachen – Ich: Deutsch, Andere: Englisch\n\n";
    // The quote, the line break and the control character need escaping in JSON; the umlaut checks
    // that text beyond ASCII comes back unchanged.
    const std::vector<Eintrag> faelle{eintrag("Hello \"you\"\nnext\x01", "Hallo"), eintrag("ü/ß"),
                                      block};
    for (const Eintrag& e : faelle) {
        SCOPED_TRACE(e.text);
        // The journal separates entries by line breaks, so a raw one inside a text would split the
        // entry into two lines that no longer read.
        const std::string zeile = TranskriptJournal::zeile(e);
        EXPECT_EQ(zeile.find('\n'), std::string::npos) << "one line per entry";
        EXPECT_EQ(TranskriptJournal::lies(zeile), e);
    }
    EXPECT_NE(TranskriptJournal::zeile(eintrag("x")).find("\"beginn\":\"2026-03-01T14:05:01.250Z\""),
              std::string::npos);
    // The wait is not kept: a recovered line is written as it stands.
    Eintrag wartend = eintrag("w");
    wartend.wartetBis = t0 + 8;
    EXPECT_FALSE(TranskriptJournal::lies(TranskriptJournal::zeile(wartend))->wartetBis);
}

TEST(TranskriptJournalTest, LinesThatAreTornOrLackAFieldDoNotRead) {
    // The last four lines are whole JSON objects with one thing wrong each: no speaker, an unknown
    // speaker, a sentence number given as a string, and a start that is no time. An entry is given
    // up as a whole rather than filled in with guesses.
    const std::vector<std::string> faelle{
        "",
        "{\"sprecher\":\"andere\",\"satz\":4,\"beginn\":\"2026-03-01T14:05:01.250Z\",\"te",
        "[1,2]",
        R"({"satz":4,"beginn":"2026-03-01T14:05:01.250Z","text":"x","quelle":3})",
        R"({"sprecher":"sie","satz":4,"beginn":"2026-03-01T14:05:01.250Z","text":"x","quelle":3})",
        R"({"sprecher":"ich","satz":"4","beginn":"2026-03-01T14:05:01.250Z","text":"x","quelle":3})",
        R"({"sprecher":"ich","satz":4,"beginn":"gestern","text":"x","quelle":3})",
    };
    for (const std::string& zeile : faelle) {
        SCOPED_TRACE(zeile);
        EXPECT_FALSE(TranskriptJournal::lies(zeile));
    }
    // Unknown keys are no reason to lose a line.
    EXPECT_TRUE(TranskriptJournal::lies(
        R"({"sprecher":"ich","satz":4,"beginn":"2026-03-01T14:05:01.250Z","text":"x","quelle":3,"neu":1})"));
}

TEST(TranskriptJournalTest, ReplacingWritesTheWholeListAndAnEmptyListRemovesTheJournal) {
    TempOrdner ordner;
    const fs::path datei = ordner.pfad() / "Transkript 2026-03-01 14.05.txt";
    TranskriptJournal journal(datei);
    // The journal sits beside its transcript under the same name with a dot in front and ".offen"
    // behind. The path is derived from the name alone; the transcript itself does not exist in
    // this test.
    EXPECT_EQ(journal.pfad(), ordner.pfad() / ".Transkript 2026-03-01 14.05.txt.offen");
    ASSERT_TRUE(journal.ersetze({eintrag("a"), eintrag("b")}));
    EXPECT_EQ(lies(journal.pfad()), TranskriptJournal::zeile(eintrag("a")) + "\n" +
                                        TranskriptJournal::zeile(eintrag("b")) + "\n");
    ASSERT_TRUE(journal.ersetze({eintrag("b")}));
    EXPECT_EQ(lies(journal.pfad()), TranskriptJournal::zeile(eintrag("b")) + "\n");
    // Replacing with nothing deletes the file instead of leaving an empty one, and still counts as
    // success.
    ASSERT_TRUE(journal.ersetze({}));
    EXPECT_FALSE(fs::exists(journal.pfad()));
    // Only the journal itself is left in the folder: the temporary file was renamed.
    ASSERT_TRUE(journal.ersetze({eintrag("c")}));
    // The transcript was not created here, so the journal is the one entry expected; a leftover
    // temporary file would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(ordner.pfad()), fs::directory_iterator()), 1);
}

TEST(TranskriptJournalTest, RecoveryAppendsTheLinesSkipsTornOnesAndRemovesEveryJournal) {
    TempOrdner ordner;
    const fs::path datei = ordner.pfad() / "Transkript 2026-03-01 14.05.txt";
    schreibe(datei, "KOPF\n[14:05:00] Ich: da\n");
    // The third line stops inside a value and has no line break, as an interrupted write would
    // leave it. The two whole lines before it must still be recovered.
    schreibe(TranskriptJournal::pfad(datei),
             TranskriptJournal::zeile(eintrag("one", "eins")) + "\n" +
                 TranskriptJournal::zeile(eintrag("two")) + "\n" + "{\"sprecher\":\"and");
    // A journal whose transcript is gone, and an ordinary hidden file that is none.
    schreibe(ordner.pfad() / ".Transkript weg.txt.offen", TranskriptJournal::zeile(eintrag("x")));
    schreibe(ordner.pfad() / ".andere", "bleibt");

    // The capture has to exist before the recovery runs, or its messages would be missed.
    base::LogCapture log;
    // The count covers lines appended to a transcript. The entry in the journal without a
    // transcript has nowhere to go and is not counted, although that journal is removed too.
    EXPECT_EQ(TranskriptJournal::nachtragen(ordner.pfad()), 2);
    // Recovered lines go after the existing text in journal order, and a translation follows on a
    // line of its own behind the arrow.
    EXPECT_EQ(lies(datei),
              "KOPF\n[14:05:00] Ich: da\n"
              "[14:05:01] Andere: one\n           → eins\n"
              "[14:05:01] Andere: two\n");
    EXPECT_FALSE(fs::exists(TranskriptJournal::pfad(datei)));
    EXPECT_FALSE(fs::exists(ordner.pfad() / ".Transkript weg.txt.offen"));
    EXPECT_TRUE(fs::exists(ordner.pfad() / ".andere"));
    const auto zeilen = log.lines();
    EXPECT_EQ(std::count(zeilen.begin(), zeilen.end(),
                         "notice transkript Transkript: 2 Zeilen in Transkript 2026-03-01 14.05.txt "
                         "nachgetragen"),
              1);
    EXPECT_EQ(std::count_if(zeilen.begin(), zeilen.end(),
                            [](const std::string& z) { return z.find("unlesbare") != std::string::npos; }),
              1);

    // Nothing left: a second recovery does nothing.
    EXPECT_EQ(TranskriptJournal::nachtragen(ordner.pfad()), 0);
    // A folder that does not exist counts as nothing to recover, not as an error.
    EXPECT_EQ(TranskriptJournal::nachtragen(ordner.pfad() / "fehlt"), 0);
}

// Files planted in the transcript folder by someone else: recovery reads and writes only the
// folder's own regular files, never through a link, never blocks and never reads without bound.
TEST(TranskriptJournalTest, RecoverySkipsLinksFifosAndOversizedFilesAndTouchesNothingOutside) {
    // The line is a readable entry on purpose: if recovery followed a link to it, the text would
    // show up in the transcript and the comparison below would fail.
    const std::string zeile = TranskriptJournal::zeile(eintrag("geheim")) + "\n";
    struct Fall {
        const char* name;
        // Plants the journal and the transcript "A.txt" in `ordner`, with `draussen` outside.
        void (*pflanze)(const fs::path& ordner, const fs::path& draussen, const std::string& zeile);
    };
    const Fall faelle[] = {
        {"journal a link to an outside file",
         [](const fs::path& o, const fs::path& d, const std::string& z) {
             schreibe(o / "A.txt", "KOPF\n");
             schreibe(d, z);
             fs::create_symlink(d, o / ".A.txt.offen");
         }},
        {"transcript a link to an outside file",
         [](const fs::path& o, const fs::path& d, const std::string& z) {
             schreibe(d, "fremd\n");
             fs::create_symlink(d, o / "A.txt");
             schreibe(o / ".A.txt.offen", z);
         }},
        {"journal a FIFO",
         [](const fs::path& o, const fs::path&, const std::string&) {
             schreibe(o / "A.txt", "KOPF\n");
             // Opening a FIFO for reading normally waits for a writer, and there is none, so a
             // plain open would hang the test here.
             ASSERT_EQ(::mkfifo((o / ".A.txt.offen").c_str(), 0600), 0);
         }},
        {"journal a link to /dev/zero",
         [](const fs::path& o, const fs::path&, const std::string&) {
             schreibe(o / "A.txt", "KOPF\n");
             // The device delivers zero bytes without end and without a line break, so reading up
             // to the end or to the next line would never finish.
             fs::create_symlink("/dev/zero", o / ".A.txt.offen");
         }},
        {"journal above the bound (sparse, nothing allocated)",
         [](const fs::path& o, const fs::path&, const std::string& z) {
             schreibe(o / "A.txt", "KOPF\n");
             schreibe(o / ".A.txt.offen", z);
             // 8 << 30 bytes are 8 GiB. The file still begins with a readable line, so the
             // expected count of 0 shows that the size rules out the whole file, not just its
             // tail.
             fs::resize_file(o / ".A.txt.offen", std::uintmax_t{8} << 30);
         }},
    };
    for (const Fall& fall : faelle) {
        SCOPED_TRACE(fall.name);
        TempOrdner ordner;
        // Recovery gets this subfolder, so "draussen.txt" beside it is outside its reach but is
        // still cleaned up with the temporary folder.
        const fs::path transkripte = ordner.pfad() / "Transkripte";
        fs::create_directory(transkripte);
        const fs::path draussen = ordner.pfad() / "draussen.txt";
        fall.pflanze(transkripte, draussen, zeile);
        const std::string vorher = fs::exists(draussen) ? lies(draussen) : "";
        // A linked transcript is not read here, since that would return the outside file, which is
        // compared separately.
        const std::string transkriptVorher =
            fs::is_symlink(transkripte / "A.txt") ? "" : lies(transkripte / "A.txt");

        base::LogCapture log;
        EXPECT_EQ(TranskriptJournal::nachtragen(transkripte), 0);
        if (fs::exists(draussen)) {
            EXPECT_EQ(lies(draussen), vorher);
        }
        if (!fs::is_symlink(transkripte / "A.txt")) {
            EXPECT_EQ(lies(transkripte / "A.txt"), transkriptVorher);
        }
        // Left for the user to look at, with a line saying why.
        EXPECT_TRUE(fs::exists(fs::symlink_status(transkripte / ".A.txt.offen")));
        const auto zeilen = log.lines();
        // Exactly one message per skipped journal: none would hide the leftover file.
        EXPECT_EQ(std::count_if(zeilen.begin(), zeilen.end(),
                                [](const std::string& z) {
                                    return z.find(".A.txt.offen übersprungen") != std::string::npos;
                                }),
                  1);
    }
}

TEST(TranskriptJournalTest, RecoveryReadsLinesUpToTheRecordLimitOnly) {
    TempOrdner ordner;
    const fs::path datei = ordner.pfad() / "A.txt";
    schreibe(datei, "KOPF\n");
    // The text alone has the length of the limit, so the keys and quotes around it push the line
    // over.
    const Eintrag lang = eintrag(std::string(TranskriptJournal::maxZeilenBytes, 'x'));
    schreibe(TranskriptJournal::pfad(datei), TranskriptJournal::zeile(lang) + "\n" +
                                                 TranskriptJournal::zeile(eintrag("kurz")) + "\n");
    // The long line is passed over up to its line break, and reading goes on with the short one,
    // hence one line recovered.
    EXPECT_EQ(TranskriptJournal::nachtragen(ordner.pfad()), 1);
    EXPECT_EQ(lies(datei), "KOPF\n[14:05:01] Andere: kurz\n");

    // The writer keeps to the same limit: what it journals, recovery reads.
    TranskriptJournal journal(datei);
    // Dropping the oversized entry does not make the call fail; the remaining entries are written
    // as usual.
    ASSERT_TRUE(journal.ersetze({lang, eintrag("kurz")}));
    EXPECT_EQ(lies(journal.pfad()), TranskriptJournal::zeile(eintrag("kurz")) + "\n");
}

// A link planted under the temporary name must not be written through: the journal is made anew
// with O_EXCL beside the transcript, and the outside file keeps its bytes.
TEST(TranskriptJournalTest, ReplacingNeverWritesThroughAPlantedTemporaryName) {
    TempOrdner ordner;
    const fs::path datei = ordner.pfad() / "A.txt";
    const fs::path draussen = ordner.pfad() / "draussen.txt";
    schreibe(draussen, "fremd\n");
    TranskriptJournal journal(datei);
    // ".neu" behind the journal's path is the temporary name, so this link lies exactly where the
    // next replace wants to write.
    fs::create_symlink(draussen, journal.pfad().string() + ".neu");

    ASSERT_TRUE(journal.ersetze({eintrag("a")}));
    EXPECT_EQ(lies(draussen), "fremd\n");
    EXPECT_FALSE(fs::is_symlink(journal.pfad()));
    EXPECT_EQ(lies(journal.pfad()), TranskriptJournal::zeile(eintrag("a")) + "\n");
    // symlink_status looks at the link itself. A plain exists would follow it and could not tell a
    // leftover link from its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(journal.pfad().string() + ".neu")));
}

}  // namespace
}  // namespace tessora
