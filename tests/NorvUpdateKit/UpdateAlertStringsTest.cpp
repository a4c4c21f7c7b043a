// The dialog texts: the kit's tables, the version label, the two messages and the missing
// bundle that stops the process.
#include <gtest/gtest.h>

#include <QFile>

#include <cstdlib>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "NorvUpdateKit/LatestVersionResponse.h"
#include "NorvUpdateKit/UpdateAlertStrings.h"
#include "NorvUpdateKit/UpdateKitStrings.h"
#include "base/KitStrings.h"
#include "base/QtTestApp.h"

namespace tessora::update {
namespace {

const base::KitStrings& english() {
    static const auto strings = makeUpdateKitStrings({}, "en_US");
    return *strings;
}

const base::KitStrings& german() {
    static const auto strings = makeUpdateKitStrings({}, "de_DE");
    return *strings;
}

std::set<std::string> keysOf(const char* file) {
    QFile table(QString(":/norv-kit_NorvUpdateKit.bundle/") + file);
    EXPECT_TRUE(table.open(QIODevice::ReadOnly)) << file;
    const auto json = nlohmann::json::parse(table.readAll().toStdString());
    std::set<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        EXPECT_TRUE(value.is_string()) << key;
        keys.insert(key);
    }
    return keys;
}

// Every "%@" of a key, in order, must be in its texts too: the wording is free, the places not.
std::size_t placeholders(const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("%@"); at != std::string::npos; at = text.find("%@", at + 2)) {
        ++count;
    }
    return count;
}

TEST(UpdateKitTables, BothLanguagesHaveEveryKeyWithItsPlaceholders) {
    tessora::test::qtTestApp();
    const std::set<std::string> en = keysOf("en.json");
    const std::set<std::string> de = keysOf("de.json");
    EXPECT_EQ(en, de);
    for (const std::string& key : en) {
        EXPECT_EQ(placeholders(english().text(key, "")), placeholders(key)) << key;
        EXPECT_EQ(placeholders(german().text(key, "")), placeholders(key)) << key;
    }
}

TEST(UpdateKitTables, ARootWithoutTablesStopsTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            setenv("TESSORA_LOG", "stderr", 1);
            makeUpdateKitStrings("/nonexistent/norv-kit_NorvUpdateKit.bundle", "en");
        },
        "unable to find bundle named norv-kit_NorvUpdateKit");
}

TEST(UpdateVersionLabel, BuildsAreTrimmedAndSpacesDoNotBreak) {
    struct Case {
        std::optional<std::string> build;
        std::string label;
    };
    const Case cases[] = {
        {std::nullopt, "2.1"},
        {"  ", "2.1"},
        {"\n\u2003", "2.1"},
        {" 345\n", "2.1\u00A0(build\u00A0345)"},
        {"345", "2.1\u00A0(build\u00A0345)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(versionLabel("2.1", c.build, english()), c.label) << testing::PrintToString(c.build);
    }
    EXPECT_EQ(versionLabel("2.1", "7", german()), "2.1\u00A0(Build\u00A07)");
}

TEST(UpdateAlertTexts, MessagesFillTheirPlacesInOrder) {
    const UpdateAlertStrings strings =
        UpdateAlertStrings::make("t %@", "b %@ %@", "d", "l", "s", "n", "none: %@", "ok",
                                 "incompatible", "%@ | %@ | %@", english());
    EXPECT_EQ(strings.noUpdateMessage("1.0", "12", english()), "none: 1.0\u00A0(build\u00A012)");
    EXPECT_EQ(strings.noUpdateMessage("1.0", std::nullopt, english()), "none: 1.0");
    const LatestVersionResponse response{.version = "4.1.2", .build = 412};
    EXPECT_EQ(strings.incompatibleMessage(response, "2.36", english()),
              "4.1.2\u00A0(build\u00A0412) | ? | 2.36");
    LatestVersionResponse withMinimum = response;
    withMinimum.minOsVersion = "2.38";
    EXPECT_EQ(strings.incompatibleMessage(withMinimum, "2.36", english()),
              "4.1.2\u00A0(build\u00A0412) | 2.38 | 2.36");
}

TEST(UpdateAlertTexts, MissingIncompatibleTextsComeFromTheKit) {
    const UpdateAlertStrings strings = UpdateAlertStrings::make(
        "t", "b", "d", "l", "s", "n", "nb", "ok", std::nullopt, std::nullopt, german());
    EXPECT_EQ(strings.incompatibleTitle, german().text("update.incompatible.title", "-"));
    EXPECT_EQ(strings.incompatibleBodyFormat,
              german().text("update.incompatible.body %@ %@ %@", "-"));
    EXPECT_NE(strings.incompatibleTitle, "-");
}

TEST(UpdateAlertTexts, PackageDefaultReadsTheTableInItsLanguage) {
    const UpdateAlertStrings en = UpdateAlertStrings::packageDefault(english());
    const UpdateAlertStrings de = UpdateAlertStrings::packageDefault(german());
    EXPECT_EQ(en.titleFormat, english().text("update.title %@", "-"));
    EXPECT_EQ(en.skipVersionButton, english().text("update.button.skip", "-"));
    EXPECT_EQ(de.laterButton, "Später");
    EXPECT_NE(en.laterButton, de.laterButton);
    EXPECT_EQ(de.incompatibleBodyFormat, german().text("update.incompatible.body %@ %@ %@", "-"));
    EXPECT_EQ(de.checkFailedTitle, "Suche nach Updates gescheitert");
    EXPECT_EQ(en.checkFailedBody, english().text("update.failed.body", "-"));
}

}  // namespace
}  // namespace tessora::update
