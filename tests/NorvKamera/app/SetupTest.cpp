/*
 * Covers what the user meets while the camera is being set up: the panel's status line, the list
 * of names in it, the pages of the tour, the extension installer and the check of the program's
 * location. Most tests compare whole values with expected ones. Where a message may appear only
 * once per process, the test repeats the call and counts the matching log lines. The installer
 * tests also drain the main queue by hand, which shows what happens at once and what waits for the
 * queue. Locale tests change Qt's process-wide default and set it back to the system's.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <QLocale>
#include <gtest/gtest.h>

#include "NorvKamera/app/ScratchFolder.h"
#include "NorvKamera/setup/AppLocation.h"
#include "NorvKamera/setup/Einfuehrung.h"
#include "NorvKamera/setup/ExtensionInstaller.h"
#include "NorvKamera/setup/PanelStatus.h"
#include "base/Log.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"

namespace tessora {
namespace {

using Kind = SetupGuide::CameraNeed::Kind;
using Tone = PanelStatus::Tone;

// Counts entries whose level and full text both match, so a changed wording gives 0 and fails the
// test as surely as a repeated line does. The entries are kept in a local so that begin() and
// end() belong to the same container.
long countLines(const base::LogCapture& capture, base::LogLevel level, const std::string& message) {
    const auto entries = capture.entries();
    return std::count_if(entries.begin(), entries.end(), [&](const base::LogEntry& entry) {
        return entry.level == level && entry.message == message;
    });
}

// The panel's names follow the application's locale; these tests read German.
class GermanPanel : public ::testing::Test {
protected:
    // QLocale's default belongs to the whole process, so the destructor has to undo this for tests
    // that run later in it.
    GermanPanel() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
    ~GermanPanel() override { QLocale::setDefault(QLocale::system()); }
};

// One row of the table below: the inputs to PanelStatus::make(), then the tone, title and detail
// expected from them. `what` only labels a failure.
struct PanelCase {
    const char* what;
    std::optional<std::string> cameraError;
    SetupGuide::CameraNeed camera;
    PrivacyMode privacy;
    std::int64_t demand;
    std::vector<std::string> names;
    Tone tone;
    std::string title;
    std::string detail;
};

// The rows fix an order of precedence: a camera error first, then any setup need other than done,
// then privacy, then demand. The first row has an error while the camera is done, live and read by
// 2, and still expects Tone::problem. The row for a missing camera after an update likewise
// ignores its demand of 1 and its three names.
TEST_F(GermanPanel, StatusFollowsTheFirstMatchingRow) {
    const SetupGuide::CameraNeed done{.kind = Kind::done};
    const std::vector<std::string> three{"Konferenz", "Videochat", "Sprechstunde"};
    const std::vector<PanelCase> cases{
        {"an error wins even when done and live", "Gerät belegt", done, PrivacyMode::live, 2,
         three, Tone::problem, "Kamera-Problem", "Gerät belegt"},
        {"an error wins over a failed setup", "Gerät belegt",
         {.kind = Kind::failed, .text = "abgelehnt"}, PrivacyMode::away, 0, {}, Tone::problem,
         "Kamera-Problem", "Gerät belegt"},
        {"missing after an update", std::nullopt,
         {.kind = Kind::afterUpdate, .nachBereitstellen = true}, PrivacyMode::live, 1, three,
         Tone::problem, "Kamera nach dem Update nicht da", ""},
        {"failed", std::nullopt, {.kind = Kind::failed, .text = "wird nach einem Neustart aktiv"},
         PrivacyMode::live, 0, {}, Tone::setup, "Noch nicht eingerichtet", ""},
        {"approve", std::nullopt, {.kind = Kind::approve}, PrivacyMode::black, 1, three,
         Tone::setup, "Noch nicht eingerichtet", ""},
        {"start", std::nullopt, {.kind = Kind::start}, PrivacyMode::live, 0, {}, Tone::setup,
         "Noch nicht eingerichtet", ""},
        {"working", std::nullopt, {.kind = Kind::working}, PrivacyMode::live, 0, {}, Tone::setup,
         "Noch nicht eingerichtet", ""},
        {"private with names", std::nullopt, done, PrivacyMode::away, 3, three, Tone::privacy,
         "Privat in Konferenz, Videochat und Sprechstunde", ""},
        {"private without names, nobody reading", std::nullopt, done, PrivacyMode::frozen, 0, {},
         Tone::privacy, "Privat an", ""},
        {"ready", std::nullopt, done, PrivacyMode::live, 0, {"Konferenz"}, Tone::ready, "Bereit", ""},
        {"a negative demand is no demand", std::nullopt, done, PrivacyMode::live, -1, {},
         Tone::ready, "Bereit", ""},
        {"live with two names", std::nullopt, done, PrivacyMode::live, 2, {"Konferenz", "Videochat"},
         Tone::live, "Live in Konferenz und Videochat", ""},
        {"live without names", std::nullopt, done, PrivacyMode::live, 1, {}, Tone::live, "Live",
         ""},
    };
    for (const PanelCase& c : cases) {
        SCOPED_TRACE(c.what);
        const PanelStatus status =
            PanelStatus::make(c.cameraError, c.camera, c.privacy, c.demand, c.names, true);
        // Compares the whole status, so a row with an empty detail also proves that no stray text
        // is set.
        EXPECT_EQ(status, (PanelStatus{.tone = c.tone, .title = c.title, .detail = c.detail}));
    }
}

TEST(PanelStatusTest, SaysOnceThatTheDetailTextsAreNotAvailableYet) {
    // ctest runs every test in a process of its own, so this is the process's first call.
    base::LogCapture capture;
    // Three calls, one line: the message is tied to the process and not to the call or its result.
    for (int i = 0; i < 3; ++i) {
        PanelStatus::make(std::nullopt, {.kind = Kind::done}, PrivacyMode::live, 0, {}, false);
    }
    EXPECT_EQ(countLines(capture, base::LogLevel::info,
                         "Erläuterungen der Statuszeile sind noch nicht verfügbar"),
              1);
}

// The locale decides both the word and the comma before it: three names end in "Videochat und
// Sprechstunde" for de_DE but in "Videochat, and Sprechstunde" for en_US. No names give an empty
// string, and one name stands alone without a conjunction.
TEST(PanelNamesTest, JoinsAsAConjunctionListOfTheLocale) {
    const std::vector<std::string> three{"Konferenz", "Videochat", "Sprechstunde"};
    EXPECT_EQ(joinedNames({}, "de_DE"), "");
    EXPECT_EQ(joinedNames({"Konferenz"}, "de_DE"), "Konferenz");
    EXPECT_EQ(joinedNames({"Konferenz", "Videochat"}, "de_DE"), "Konferenz und Videochat");
    EXPECT_EQ(joinedNames(three, "de_DE"), "Konferenz, Videochat und Sprechstunde");
    EXPECT_EQ(joinedNames(three, "en_US"), "Konferenz, Videochat, and Sprechstunde");
    // Names are text, not patterns.
    EXPECT_EQ(joinedNames({"{0}", "Mitte & Ende"}, "de_DE"), "{0} und Mitte & Ende");
    EXPECT_EQ(joinedNames({"Konferenz", "Treffen Ä"}, "de_DE"), "Konferenz und Treffen Ä");
}

TEST(PanelNamesTest, WithoutALocaleTheNamesAreJoinedInGerman) {
    // The C locale names no language, so panelLocale() falls back to de_DE. The British locale
    // below shows that a real one is passed on as it is.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(panelLocale(), "de_DE");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_EQ(panelLocale(), "en_GB");
    QLocale::setDefault(QLocale::system());
}

TEST(EinfuehrungTest, TheTourAfterSetupLeavesOutTheSetupPage) {
    using Seite = Einfuehrung::Seite;
    const Einfuehrung voll = Einfuehrung::voll();
    EXPECT_EQ(voll.seiten, (std::vector<Seite>{Seite::einrichtung, Seite::menueleiste,
                                                Seite::privat, Seite::profile, Seite::mehr}));
    EXPECT_EQ(voll.index, 0u);
    // The expected tour is built from the full one by dropping its first page, einrichtung. The
    // comparison covers the whole object, so the shorter tour must keep the other four pages in
    // order and start at index 0 too.
    Einfuehrung danach = Einfuehrung::voll();
    danach.seiten.erase(danach.seiten.begin());
    EXPECT_EQ(Einfuehrung::nachEinrichtung(), danach);
}

// Follows one installer through two refreshes. The state changes during the first call, while the
// completion runs only once the queue is drained.
TEST(ExtensionInstallerTest, RefreshAnswersNotInstalledOnTheMainQueue) {
    test::qtTestApp();
    base::LogCapture capture;
    ExtensionInstaller installer;
    EXPECT_EQ(installer.state().kind, ExtensionInstaller::State::Kind::unknown);
    int stateSignals = 0;
    int changeSignals = 0;
    QObject::connect(&installer, &ExtensionInstaller::stateChanged, [&] { ++stateSignals; });
    QObject::connect(&installer, &ExtensionInstaller::changed, [&] { ++changeSignals; });

    int completions = 0;
    installer.refresh([&] { ++completions; });
    EXPECT_EQ(completions, 0);  // never inline: the caller finishes its own step first
    // The state is already notInstalled here, before the drain. Only the completion is still
    // waiting in the queue.
    EXPECT_EQ(installer.state(), (ExtensionInstaller::State{
                                     .kind = ExtensionInstaller::State::Kind::notInstalled}));
    base::MainQueue::drain();
    EXPECT_EQ(completions, 1);

    // A repeated refresh must still call its completion, even though the state stays the same and
    // no further signal is sent.
    installer.refresh([&] { ++completions; });
    base::MainQueue::drain();
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(stateSignals, 1);  // the second answer changed nothing
    EXPECT_EQ(changeSignals, 1);
    EXPECT_FALSE(installer.getauschtInDiesemLauf());
    EXPECT_FALSE(installer.alteWartetAufNeustart());

    // Two different requests, yet one log line between them: they share the message that is given
    // once.
    installer.activate();
    installer.remove();
    EXPECT_EQ(countLines(capture, base::LogLevel::info,
                         "Einrichten der Kamera-Erweiterung ist noch nicht verfügbar"),
              1);
}

TEST(ExtensionInstallerTest, RemoveThenCompletesWithoutError) {
    test::qtTestApp();
    base::LogCapture capture;
    ExtensionInstaller installer;
    // Two layers tell two things apart. The outer optional says whether the callback has run at
    // all, the inner one carries its error text or, for success, nothing.
    std::optional<std::optional<std::string>> answer;
    installer.removeThen([&](std::optional<std::string> error) { answer = std::move(error); });
    EXPECT_FALSE(answer.has_value());
    base::MainQueue::drain();
    ASSERT_TRUE(answer.has_value());
    // The callback ran and brought no error, so removing an extension that is not there counts as
    // success.
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_EQ(countLines(capture, base::LogLevel::notice,
                         "Entfernen: keine Erweiterung eingerichtet"),
              1);
}

// Builds a small tree of real files and links, because the answer depends on resolved paths and
// not on how a path is spelled.
TEST(AppLocationTest, OnlyThePrefixAndItsSubfoldersCount) {
    test::ScratchFolder folder;
    const auto prefix = folder.path() / "opt" / "tessora";
    const auto inside = folder.write("opt/tessora/bin/Tessora", "");
    const auto deeper = folder.write("opt/tessora/lib/x/Tessora", "");
    // This path begins with the same characters as the prefix, "opt/tessora". A plain text
    // comparison would accept it, so folders have to be compared as whole names.
    const auto sibling = folder.write("opt/tessora-alt/bin/Tessora", "");
    const auto outside = folder.write("elsewhere/Tessora", "");
    const auto linkIn = folder.path() / "opt" / "tessora" / "bin" / "link";
    // The link lies inside the prefix and its target outside, which makes the two possible answers
    // differ.
    std::filesystem::create_symlink(outside, linkIn);
    const auto linkedPrefix = folder.path() / "prefix-link";
    std::filesystem::create_directory_symlink(prefix, linkedPrefix);

    EXPECT_TRUE(inApplications(inside, prefix));
    EXPECT_TRUE(inApplications(deeper, prefix));
    // A trailing slash on the prefix must not change the answer.
    EXPECT_TRUE(inApplications(inside, prefix.string() + "/"));
    // Here the prefix is reached through a link, and in the next check the program is. Both sides
    // have to be resolved before they are compared.
    EXPECT_TRUE(inApplications(inside, linkedPrefix));
    EXPECT_TRUE(inApplications(linkedPrefix / "bin" / "Tessora", prefix));
    EXPECT_FALSE(inApplications(sibling, prefix));
    EXPECT_FALSE(inApplications(outside, prefix));
    EXPECT_FALSE(inApplications(linkIn, prefix));  // the real path counts, not the link's
    // A file that does not exist is not inside, although its path would fit. The prefix itself
    // does not count either, only what lies below it.
    EXPECT_FALSE(inApplications(prefix / "bin" / "missing", prefix));
    EXPECT_FALSE(inApplications(prefix, prefix));
}

// The second call answers false like the first but adds no second log line.
TEST(AppLocationTest, NoOfferToMoveTheProgram) {
    base::LogCapture capture;
    EXPECT_FALSE(checkAppLocation());
    EXPECT_FALSE(checkAppLocation());
    EXPECT_EQ(countLines(capture, base::LogLevel::info,
                         "Kein Angebot zum Verschieben: unter Linux liegt Tessora, wo es "
                         "installiert wurde"),
              1);
}

}  // namespace
}  // namespace tessora
