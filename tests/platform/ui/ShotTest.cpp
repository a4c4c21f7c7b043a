// tools/shot as the program reviewers and scripts/shots run: its exit status (1 for a usage
// error, an unknown view or a malformed fixture, naming the key path; 2 for QML errors), no file
// left behind by a failed run, and a written PNG of exactly the window size with its alpha, the
// fixture's actions applied and the tree beside it. It renders the probe's own test views.

#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "base/Process.h"

namespace tessora {
namespace {

// Runs the shot program as a separate process and judges it by its exit status, its printed text
// and the files it leaves. Each test has its own temporary folder, which is the working directory
// of the process, so fixtures and results go by bare file names. writeFixture() puts the JSON
// there, shot() starts the program and collects a ShotResult, and the test then opens the picture
// or the tree from the same folder.
struct ShotResult {
    int code = -1;
    std::string output;
    std::string errors;
};

class ShotTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_folder.filePath(name); }

    // Returns void because ASSERT_TRUE needs that in a helper; a failure leaves this function and
    // not the calling test. The file is flushed and closed when `file` goes out of scope, before
    // shot() can start the process.
    void writeFixture(const QString& name, const QByteArray& json) const {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(json);
    }

    ShotResult shot(std::vector<std::string> arguments) const {
        base::SpawnOptions options;
        options.executable = TESSORA_SHOT;
        options.arguments = std::move(arguments);
        // HOME and the runtime directory also point to the temporary folder, so settings or caches
        // in the user's real home play no part.
        options.environment = {"PATH=/usr/bin:/bin", "HOME=" + m_folder.path().toStdString(),
                               "XDG_RUNTIME_DIR=" + m_folder.path().toStdString()};
        options.workingDirectory = m_folder.path().toStdString();
        const auto result = base::run(options);
        if (!result) {
            ADD_FAILURE() << "shot did not run: " << describe(result.error());
            // The default result has code -1, so the caller's check of the exit status fails as
            // well.
            return {};
        }
        // A process ended by a signal has no exit status of its own. It is reported as -1, which
        // none of the tests expects, so a crash cannot pass for an ordinary failure.
        return {.code = result->status.signalled ? -1 : result->status.code,
                .output = std::string(result->standardOutput.begin(), result->standardOutput.end()),
                .errors = std::string(result->standardError.begin(), result->standardError.end())};
    }

    // GoogleTest builds a new fixture object for each test, so the folder starts empty and is
    // removed afterwards.
    QTemporaryDir m_folder;
};

// One way to make shot fail, given by a fixture, by arguments or by both, with the exit status and
// a part of the error text it must produce.
struct FailureCase {
    const char* name;
    QByteArray fixture;  // empty: no --fixture
    std::vector<std::string> arguments;
    int code;
    const char* message;  // in what shot prints
};

// Joins the helpers of ShotTest with a parameter, so the same class can start the process and read
// its case.
class ShotFailureTest : public ShotTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ShotFailureTest, ExitsWithItsStatusNamesTheCauseAndWritesNothing) {
    const FailureCase& c = GetParam();
    std::vector<std::string> arguments = c.arguments;
    // The UnreadableFixture case passes its own --fixture and leaves the bytes empty, so the
    // option is not given twice.
    if (!c.fixture.isEmpty()) {
        writeFixture(QStringLiteral("state.json"), c.fixture);
        arguments.insert(arguments.end(), {"--fixture", "state.json"});
    }
    // Both outputs are requested in every case; otherwise their absence below would prove nothing.
    arguments.insert(arguments.end(), {"--out", "shot.png", "--tree", "shot.jsonl"});
    const ShotResult result = shot(arguments);
    EXPECT_EQ(result.code, c.code) << result.errors;
    EXPECT_NE(result.errors.find(c.message), std::string::npos) << result.errors;
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("shot.png"))));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("shot.jsonl"))));
    // QSaveFile's temporary is gone too: the folder holds only the fixture.
    EXPECT_LE(QDir(m_folder.path()).entryList(QDir::Files).size(), 1);
}

// Only QmlError expects status 2, because its view loads and then fails inside QML; the other
// cases are refused with 1. Where a key or value in the fixture is at fault, the message begins
// with its path, and list positions count from zero, as in "actions[0].buton".
INSTANTIATE_TEST_SUITE_P(
    Shot, ShotFailureTest,
    ::testing::Values(
        FailureCase{"UnknownModelKey",
                    R"({"view": "UiTestButtons", "model": {"button": {"txt": "Los"}}})",
                    {},
                    1,
                    "model.button.txt: unbekannter Schlüssel"},
        FailureCase{"UnknownTopLevelKey", R"({"view": "UiTestButtons", "colour": "dark"})", {}, 1,
                    "colour: unbekannter Schlüssel"},
        FailureCase{"UnknownActionKey",
                    R"({"view": "UiTestButtons", "actions": [{"click": "testButton", "buton": "right"}]})",
                    {},
                    1,
                    "actions[0].buton: unbekannter Schlüssel"},
        FailureCase{"WrongType", R"({"view": "UiTestButtons", "model": {"clicks": "zwei"}})", {}, 1,
                    "model.clicks: erwartet eine ganze Zahl"},
        FailureCase{"BadSize", R"({"view": "UiTestButtons", "size": [300]})", {}, 1, "size:"},
        FailureCase{"ClockWithoutOffset",
                    R"({"view": "UiTestButtons", "clock": "2026-05-04T14:37:00"})", {}, 1,
                    "clock:"},
        FailureCase{"MissingItem", R"({"view": "UiTestButtons", "actions": [{"click": "nothing"}]})",
                    {},
                    1,
                    "actions[0]: kein Objekt mit dem objectName „nothing“"},
        FailureCase{"NotJson", "{\"view\": ", {}, 1, "kein JSON"},
        FailureCase{"UnknownView", {}, {"--view", "NoSuchView"}, 1, "unbekannte Ansicht „NoSuchView“"},
        FailureCase{"UnreadableFixture", {}, {"--fixture", "missing.json"}, 1, "missing.json"},
        FailureCase{"UnknownOption", {}, {"--view", "UiTestButtons", "--colour"}, 1,
                    "unbekannte Option --colour"},
        FailureCase{"WidthWithoutHeight", {}, {"--view", "UiTestButtons", "--width", "300"}, 1,
                    "--width und --height"},
        FailureCase{"QmlError", {}, {"--view", "UiTestBroken"}, 2,
                    "ReferenceError: noSuchItem is not defined"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(ShotTest, ListsTheRegisteredViews) {
    const ShotResult result = shot({"--list"});
    EXPECT_EQ(result.code, 0) << result.errors;
    // The newline belongs to the search text: the name has to end its line and not be the
    // beginning of a longer one.
    EXPECT_NE(result.output.find("UiTestButtons\n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("UiTestBroken\n"), std::string::npos) << result.output;
}

TEST_F(ShotTest, WritesAnRgbaPictureOfTheWindowSizeAfterTheActionsAndTheTreeBeside) {
    // The model starts the counter at 1 and the two clicks raise it to 3, so "3 Klicks" in the
    // tree shows that the model was applied first and that both actions ran before the output was
    // written.
    writeFixture(QStringLiteral("clicked.json"), R"({
        "view": "UiTestButtons",
        "size": [300, 120],
        "model": {"button": {"text": "Weiter"}, "clicks": 1},
        "actions": [{"click": "testButton"}, {"click": "testButton"}]
    })");
    const ShotResult result =
        shot({"--fixture", "clicked.json", "--out", "clicked.png", "--tree", "clicked.jsonl"});
    ASSERT_EQ(result.code, 0) << result.errors;

    const QImage image(path(QStringLiteral("clicked.png")));
    EXPECT_EQ(image.size(), QSize(300, 120));
    EXPECT_TRUE(image.hasAlphaChannel());
    // The light window background, opaque.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(0xFA, 0xFA, 0xFA));

    QFile tree(path(QStringLiteral("clicked.jsonl")));
    ASSERT_TRUE(tree.open(QIODevice::ReadOnly));
    const QByteArray lines = tree.readAll();
    // Matched as raw text, so it also relies on the order of the keys in a tree line.
    EXPECT_TRUE(lines.contains(R"("objectName":"testButton","type":"Button","visible":true,"enabled":true,"text":"Weiter")"))
        << lines.toStdString();
    EXPECT_TRUE(lines.contains(R"("text":"3 Klicks")")) << lines.toStdString();
}

TEST_F(ShotTest, TheCommandLineOverridesTheFixture) {
    // The view in this fixture would end with status 2 by itself, so status 0 already shows that
    // --view won. The size works the same way: 200 x 50 from the arguments replaces 300 x 120.
    writeFixture(QStringLiteral("light.json"), R"({"view": "UiTestBroken", "size": [300, 120]})");
    const ShotResult result = shot({"--fixture", "light.json", "--view", "UiTestButtons", "--dark",
                                    "--width", "200", "--height", "50", "--out", "dark.png"});
    ASSERT_EQ(result.code, 0) << result.errors;
    const QImage image(path(QStringLiteral("dark.png")));
    EXPECT_EQ(image.size(), QSize(200, 50));
    // The same corner pixel as in the light picture, now with the dark windowBackground.
    EXPECT_EQ(image.pixelColor(2, 2), QColor(0x24, 0x24, 0x24));
}

TEST_F(ShotTest, WithoutASizeTheWindowTakesTheRootsImplicitSize) {
    const ShotResult result = shot({"--view", "UiTestButtons", "--out", "implicit.png"});
    ASSERT_EQ(result.code, 0) << result.errors;
    // Neither fixture nor arguments give a size here, so 240 x 96 can only come from the view's
    // root item. Changing that item's implicit size means changing this number.
    EXPECT_EQ(QImage(path(QStringLiteral("implicit.png"))).size(), QSize(240, 96));
}

}  // namespace
}  // namespace tessora
