// Profiles: the automatic switch's table and its runs through the fake camera extension, the
// user's choice, saving under a name asked for in a dialog, and deletion with the clean-up of
// the pictures in the support folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CameraModelFixture.h"
#include "FakeAlerts.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/SupportFolder.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using test::PropsMessage;
using Ids = AppModel::AutoProfileIDs;

// The built-in document with the programs linked: team (Q) to "zoom", presentation (S) to
// "teams" and "zoom"; standard is P, client R.
struct Vier {
    // The four ids below are copied out of this document when the object is built. Members are
    // initialised in the order of their declaration, so settings has to stay the first one.
    AppSettings settings = AppSettings::defaults();
    base::Uuid p = settings.profiles[0].id;
    base::Uuid q = settings.profiles[1].id;
    base::Uuid r = settings.profiles[2].id;
    base::Uuid s = settings.profiles[3].id;

    // Both links to "zoom" are intended: they create the tie that the earlier profile of the list
    // has to win.
    Vier() {
        settings.profiles[1].apps = {"zoom"};
        settings.profiles[3].apps = {"teams", "zoom"};
    }
    Ids ids() const {
        return {settings.activeProfileID, settings.autoProfileID, settings.profileBeforeApp};
    }
    // Changes the three ids and leaves the profile list alone, so one object can serve all rows of
    // a table.
    void set(const Ids& ids) {
        settings.activeProfileID = ids.active;
        settings.autoProfileID = ids.automatic;
        settings.profileBeforeApp = ids.before;
    }
};

TEST(AutoProfileSwitch, FollowsTheTable) {
    Vier v;
    const std::optional<base::Uuid> none;
    // An id that belongs to no profile, used as an earlier profile that has since been deleted.
    const base::Uuid gone = base::Uuid::random();
    // A triple reads active, automatic, before; T in the row names is the automatic id and B the
    // one before. In "match from rest", "zoom" leads to q, so q becomes active and automatic and p
    // is remembered: {q, q, p}. With "firefox" instead there is no match, p becomes active again
    // and the other two are cleared.
    const struct {
        const char* name;
        std::vector<std::string> consumers;
        Ids now;
        Ids next;
    } rows[] = {
        {"no match, at rest", {}, {v.p, none, none}, {v.p, none, none}},
        {"match equals T, the user chose R", {"zoom"}, {v.r, v.q, none}, {v.r, v.q, none}},
        {"match from rest", {"zoom"}, {v.p, none, none}, {v.q, v.q, v.p}},
        {"match already active", {"zoom"}, {v.q, none, none}, {v.q, v.q, none}},
        {"another match keeps B", {"teams"}, {v.q, v.q, v.p}, {v.s, v.s, v.p}},
        {"no match, B in the list", {"firefox"}, {v.q, v.q, v.p}, {v.p, none, none}},
        {"no match, B none", {}, {v.r, v.q, none}, {v.r, none, none}},
        {"no match, B deleted", {}, {v.q, v.q, gone}, {v.q, none, none}},
        {"the earlier profile of two wins", {"teams", "zoom"}, {v.p, none, none}, {v.q, v.q, v.p}},
        {"case differs: no match", {"ZOOM"}, {v.p, none, none}, {v.p, none, none}},
        {"an app with blanks is no other app", {" zoom"}, {v.p, none, none}, {v.p, none, none}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        v.set(row.now);
        // Called on the class with plain values, so the rules are checked without a model, a
        // camera or a log.
        EXPECT_EQ(AppModel::nextAutoProfile(v.settings, row.consumers), row.next);
    }
}

// Tests adjust vier first, then call connect, which hands its settings to the model, and then play
// reports of camera readers with readers(). A change to vier.settings after connect does not reach
// the model by itself.
class AppModelProfilesTest : public test::CameraModelFixture {
protected:
    // The model over the fake extension with Vier's document, connected with no reader.
    void connect(std::shared_ptr<test::FakeAlerts> alerts = nullptr) {
        useExtension();
        AppModel::Bauteile teile = bauteile();
        teile.alerts = alerts;
        makeModel(std::move(teile));
        // Set before the extension answers, so the links to the programs are in place when the
        // first reader is reported.
        model->setSettings(vier.settings);
        checkWithExtension(PropsMessage{"1", "1280x720@30", ""});
        ASSERT_TRUE(settleUntil([&] { return model->cameraConnected(); }));
    }

    // The extension reports these readers of the camera ("a,b"); waits until the model has them.
    void readers(const std::string& clients) {
        // The expected list is split at the commas in the order given: "firefox,zoom" yields two
        // entries, an empty string none. The comparison depends on the order too.
        std::vector<std::string> expected;
        std::stringstream parts(clients);
        for (std::string part; std::getline(parts, part, ',');) expected.push_back(part);
        extension->send(PropsMessage{"1", "1280x720@30", clients});
        // The report arrives asynchronously, so the test waits for the model's list. If the new
        // list equalled the old one, the wait would end before the message was handled.
        ASSERT_TRUE(settleUntil([&] { return model->consumers() == expected; }));
    }

    Ids ids() const {
        const AppSettings& s = model->settings();
        return {s.activeProfileID, s.autoProfileID, s.profileBeforeApp};
    }
    // Counts automatic switches to whichever profile, because the text stops before the id.
    long switches() const { return logged("Profil von selbst: "); }

    Vier vier;
    const std::optional<base::Uuid> none;
};

TEST_F(AppModelProfilesTest, LinkedProgramBringsItsProfileAndGivesTheEarlierOneBack) {
    connect();
    readers("firefox,zoom");
    EXPECT_EQ(ids(), (Ids{vier.q, vier.q, vier.p}));
    EXPECT_EQ(logged("Profil von selbst: " + vier.q.text() + " (Apps: firefox, zoom)"), 1);

    // The same readers again: nothing written, nothing logged.
    ASSERT_TRUE(storedSettings());
    // With the stored document removed, a write would put it back. Its absence afterwards proves
    // that nothing was written.
    ASSERT_TRUE(defaults->remove("settings.v1"));
    // The same programs in another order: no change for the profiles, but a different list, so
    // readers() can tell that this report has arrived.
    readers("zoom,firefox");
    EXPECT_FALSE(storedSettings());
    EXPECT_EQ(switches(), 1);

    readers("");
    EXPECT_EQ(ids(), (Ids{vier.p, none, none}));
    EXPECT_EQ(logged("Profil von selbst: " + vier.p.text() + " (Apps: )"), 1);
    EXPECT_EQ(switches(), 2);
    // Stored, so a restart without the program gives the profile back as well.
    EXPECT_EQ(storedSettings()->find("autoProfileID"), std::string::npos);
}

TEST_F(AppModelProfilesTest, ProfileAlreadyActiveIsTakenOverWithoutALogLine) {
    vier.settings.activeProfileID = vier.q;
    connect();
    readers("zoom");
    // q was active already, so there is nothing to come back to and the third id stays empty. That
    // is why q remains when the program leaves.
    EXPECT_EQ(ids(), (Ids{vier.q, vier.q, none}));
    readers("");
    EXPECT_EQ(ids(), (Ids{vier.q, none, none}));
    EXPECT_EQ(switches(), 0);
}

TEST_F(AppModelProfilesTest, UsersChoiceWhileAutomaticStays) {
    connect();
    readers("zoom");
    model->activateProfile(model->settings().profiles[2]);
    // The choice clears the profile to come back to but keeps q as the automatic one. That mark
    // stops the next report with "zoom" from switching back to q against the user's wish.
    EXPECT_EQ(ids(), (Ids{vier.r, vier.q, none}));
    readers("zoom,firefox");
    EXPECT_EQ(ids(), (Ids{vier.r, vier.q, none}));
    readers("");
    EXPECT_EQ(ids(), (Ids{vier.r, none, none}));
    // The one switch is the first, from p to q. Clearing the automatic id at the end changes no
    // active profile and logs nothing.
    EXPECT_EQ(switches(), 1);
}

TEST_F(AppModelProfilesTest, SecondLinkedProgramKeepsTheProfileToComeBackTo) {
    // Without its link to "zoom" this profile reacts to "teams" alone, so the two programs lead to
    // different profiles.
    vier.settings.profiles[3].apps = {"teams"};
    connect();
    readers("zoom");
    readers("zoom,teams");
    EXPECT_EQ(ids(), (Ids{vier.q, vier.q, vier.p})) << "the earlier profile of the list";
    readers("teams");
    // The switch from q to s keeps p as the profile to come back to. Remembering q instead would
    // leave an automatic profile active once all programs are gone.
    EXPECT_EQ(ids(), (Ids{vier.s, vier.s, vier.p}));
    readers("");
    EXPECT_EQ(ids(), (Ids{vier.p, none, none}));
}

TEST_F(AppModelProfilesTest, DeletingTheProfileToComeBackToKeepsTheAutomaticOne) {
    vier.settings.activeProfileID = vier.r;
    connect();
    readers("zoom");
    EXPECT_EQ(ids(), (Ids{vier.q, vier.q, vier.r}));
    model->deleteProfile(vier.r);
    // Just the remembered id is cleared, since q is still in use by the linked program.
    EXPECT_EQ(ids(), (Ids{vier.q, vier.q, none}));
    readers("");
    // With nothing to come back to, the active profile stays and the automatic mark goes.
    EXPECT_EQ(ids(), (Ids{vier.q, none, none}));
}

TEST_F(AppModelProfilesTest, ActivatingNeedsAProfileOfTheList) {
    makeModel();
    Profile fremd = Profile::builtInStandard();
    // The content equals that of the built-in standard profile, so the refusal must rest on the
    // id.
    fremd.id = base::Uuid::random();
    const AppSettings before = model->settings();
    model->activateProfile(fremd);
    EXPECT_EQ(model->settings(), before);
}

TEST_F(AppModelProfilesTest, DeletionRules) {
    // Deleting the active profile q makes p active. The last column tells a deletion (3 left) from
    // a refusal (4 left), as for the standard profile and an unknown id.
    const struct {
        const char* name;
        int index;  // in the built-in list; -1 an unknown id
        Ids before;
        Ids after;
        std::size_t profiles;
    } rows[] = {
        {"the active one", 1, {vier.q, none, none}, {vier.p, none, none}, 3},
        {"the automatic one", 1, {vier.r, vier.q, vier.p}, {vier.r, none, vier.p}, 3},
        {"the one before", 2, {vier.q, vier.q, vier.r}, {vier.q, vier.q, none}, 3},
        {"the standard profile", 0, {vier.p, none, none}, {vier.p, none, none}, 4},
        {"an unknown id", -1, {vier.q, none, none}, {vier.q, none, none}, 4},
    };
    makeModel();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        vier.set(row.before);
        // The deletion works on the model's settings while vier keeps all four profiles, so each
        // row starts from the full list again.
        model->setSettings(vier.settings);
        model->deleteProfile(row.index < 0 ? base::Uuid::random() : vier.settings.profiles[row.index].id);
        EXPECT_EQ(ids(), row.after);
        EXPECT_EQ(model->settings().profiles.size(), row.profiles);
    }
}

// Only the pictures that no remaining profile uses leave the support folder.
TEST_F(AppModelProfilesTest, DeletionRemovesThePicturesOnlyThatProfileUsed) {
    makeModel();
    const std::optional<fs::path> folder = applicationSupportURL(subfolder::hintergruende);
    ASSERT_TRUE(folder);
    fs::create_directories(*folder);
    for (const char* name : {"team.png", "team-alt.jpg", "maske.png", "geteilt.png", "fremd.png"})
        std::ofstream(*folder / name) << "x";

    Vier v;
    Profile& team = v.settings.profiles[1];
    // The profile names four pictures in four places: fill, kept picture, logo and mask. All of
    // them have to be considered by the clean-up.
    team.backdrop.fill = Backdrop::Fill::image("team.png");
    team.backdrop.keptImage = "team-alt.jpg";
    team.backdrop.logo = "geteilt.png";
    team.mask.picture = "maske.png";
    // The same file serves here as a fill and in the deleted profile as a logo. A picture counts
    // as used whatever its role.
    v.settings.profiles[2].backdrop.fill = Backdrop::Fill::image("geteilt.png");
    model->setSettings(v.settings);
    model->deleteProfile(v.q);

    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(*folder)) left.push_back(entry.path().filename());
    // A directory is listed in no defined order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    // "fremd.png" is named by no profile and still stays: the clean-up goes by the pictures of the
    // deleted profile and does not sweep the folder.
    EXPECT_EQ(left, (std::vector<std::string>{"fremd.png", "geteilt.png"}));
}

TEST_F(AppModelProfilesTest, SaveAsProfileAsksForTheNameAndCopiesTheActiveProfile) {
    auto alerts = std::make_shared<test::FakeAlerts>();
    // One answer per dialog: 0 is the button that saves, 1 the one that cancels, -1 a closed
    // dialog. The last two carry a text as well, so a model that read the text without looking at
    // the button would create a profile.
    alerts->antworten = {{.knopf = 0, .text = " Kunde 2 \n"}, {.knopf = 1, .text = "Abgebrochen"},
                         {.knopf = -1, .text = "Geschlossen"}};
    vier.settings.activeProfileID = vier.q;
    vier.settings.profileBeforeApp = vier.p;
    // Voice and calendar names are set on the active profile so that the copy can be recognised by
    // them.
    vier.settings.profiles[1].voice = MicrophoneEffect::kobold;
    vier.settings.profiles[1].kalenderNamen = true;
    connect(alerts);

    model->promptSaveAsProfile();
    ASSERT_EQ(alerts->fragen.size(), 1u);
    const Alerts::Frage& frage = alerts->fragen[0];
    EXPECT_EQ(frage.nachricht, "Neues Profil");
    EXPECT_EQ(frage.info, "Es übernimmt alles, was gerade eingestellt ist, und gilt ab sofort.");
    EXPECT_EQ(frage.knoepfe, (QStringList{"Als Profil speichern", "Abbrechen"}));
    ASSERT_TRUE(frage.feld);
    EXPECT_EQ(frage.feld->platzhalter, "Name");
    EXPECT_EQ(frage.feld->breite, 256);
    EXPECT_EQ(frage.feld->hoehe, 24);

    const AppSettings& s = model->settings();
    ASSERT_EQ(s.profiles.size(), 5u);
    const Profile& neu = s.profiles.back();
    // The blanks and the line break around the entered name are cut off, the one inside it stays.
    EXPECT_EQ(neu.name, "Kunde 2");
    EXPECT_FALSE(neu.preset);
    // The active profile is linked to "zoom". The copy must not take the link over, or two
    // profiles would answer to the same program.
    EXPECT_TRUE(neu.apps.empty());
    EXPECT_NE(neu.id, vier.q);
    EXPECT_EQ(neu.voice, MicrophoneEffect::kobold);
    EXPECT_TRUE(neu.kalenderNamen);
    EXPECT_EQ(s.activeProfileID, neu.id);
    // Saving counts as the user's own choice, so the profile remembered before is dropped.
    EXPECT_FALSE(s.profileBeforeApp);

    // A real copy is needed here, because s refers to the model's own settings and would change
    // along with them.
    const AppSettings saved = s;
    model->promptSaveAsProfile();  // "Abbrechen"
    model->promptSaveAsProfile();  // closed
    // Nothing is left of this name after trimming, so no profile is created. The call opens no
    // dialog, which keeps the count below at 3.
    model->saveAsProfile(" \t\n ");
    EXPECT_EQ(alerts->fragen.size(), 3u);
    EXPECT_EQ(model->settings(), saved);
}

}  // namespace
}  // namespace tessora
