/*
 * Tests the model behind the about window. fromInfo() takes loosely typed application details,
 * extras such as links, and a year, and yields the texts and the link list to show. The details
 * come either from a table or, through ofApplication(), from the running application, whose global
 * state the test sets and then restores. Opening a link goes through the onOpenLink callback, so a
 * test can record the address.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include "NorvUI/NorvAboutView.h"
#include "support/ui/UiProbe.h"

namespace tessora {
namespace {

using Info = NorvAboutView::Info;

// One row of the table: the raw details and the texts expected from them. The name becomes part of
// the test's name, so it must be unique and made of letters, digits or underscores.
struct InfoCase {
    const char* name;
    // In order: display name, name, version, build. The fields also accept values that are not
    // text, which the rows with numbers rely on.
    Info info;
    const char* productName;
    const char* version;
    const char* build;
};

class AboutInfoTest : public testing::TestWithParam<InfoCase> {};

TEST_P(AboutInfoTest, TakesTextValuesElseItsFallbacks) {
    const InfoCase& c = GetParam();
    // The year is passed in, so the result does not depend on the current date.
    const NorvAboutView about(NorvAboutView::fromInfo(c.info, {}, 2026));
    EXPECT_EQ(about.productName(), QString::fromUtf8(c.productName));
    EXPECT_EQ(about.version(), QLatin1String(c.version));
    EXPECT_EQ(about.build(), QLatin1String(c.build));
    // The line is built from the values after the fallbacks, so empty details read "Version ?
    // (?)".
    EXPECT_EQ(about.versionLine(), QStringLiteral("Version %1 (%2)").arg(QLatin1String(c.version),
                                                                       QLatin1String(c.build)));
}

// The product name is the display name, else the name, else "App"; version and build fall back to
// "?" one by one. The number 1.4 as a version therefore gives "?" and not "1.4".
INSTANTIATE_TEST_SUITE_P(
    Dictionaries, AboutInfoTest,
    testing::Values(
        InfoCase{"empty", Info{}, "App", "?", "?"},
        InfoCase{"nameWithoutDisplayName", Info{{}, QStringLiteral("Tessora"), {}, {}}, "Tessora", "?", "?"},
        InfoCase{"displayNameFirst",
                 Info{QStringLiteral("Tessora Studio"), QStringLiteral("tessora"),
                      QStringLiteral("1.4.0"), QStringLiteral("812")},
                 "Tessora Studio", "1.4.0", "812"},
        // a value that is no text counts as missing
        InfoCase{"numbersAreNoText", Info{42, QStringLiteral("Tessora"), 1.4, 812}, "Tessora", "?", "?"},
        InfoCase{"emptyTextIsMissing", Info{QString(), QString(), QString(), QString()}, "App", "?", "?"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NorvAboutViewTest, TheApplicationsNamesVersionAndBuild) {
    // qApp is null until an application object exists, so this has to come before the properties
    // are set.
    test::UiProbe::host();
    // Name and version belong to the whole process; they are kept here and put back at the end so
    // that other tests do not see "Tessora" 1.4.0.
    const QString oldName = QCoreApplication::applicationName();
    const QString oldVersion = QCoreApplication::applicationVersion();
    QCoreApplication::setApplicationName(QStringLiteral("Tessora"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.0"));
    qApp->setProperty("tessoraBuild", QStringLiteral("812"));

    const NorvAboutView about(NorvAboutView::fromInfo(Info::ofApplication(), {}, 2026));
    EXPECT_EQ(about.productName(), QStringLiteral("Tessora"));
    EXPECT_EQ(about.versionLine(), QStringLiteral("Version 1.4.0 (812)"));

    // Setting an invalid QVariant removes a dynamic property, which leaves the application without
    // a build again.
    qApp->setProperty("tessoraBuild", QVariant());
    QCoreApplication::setApplicationVersion(oldVersion);
    QCoreApplication::setApplicationName(oldName);
}

TEST(NorvAboutViewTest, TheYearIsNeverGrouped) {
    test::UiProbe::host();
    // the test environment's locale is de_DE, which groups 2026 as "2.026"
    EXPECT_EQ(NorvAboutView::copyrightLine(2026, QStringLiteral("Ombrelon")),
              QStringLiteral("© 2026 Ombrelon"));
    EXPECT_EQ(NorvAboutView::developedByText(), QStringLiteral("Developed by"));
    EXPECT_EQ(NorvAboutView::rightsText(), QStringLiteral("All rights reserved."));
}

// The address decides whether two links are the same, not the title: "Manual" and "Handbuch" point
// to one address, and the later one is dropped together with its missing symbol.
TEST(NorvAboutViewTest, LinksToTheSameAddressCountOnceTheFirstKept) {
    NorvAboutView::Extras extras;
    extras.links = {
        {NorvAboutLink::manualTitle(), QUrl(QStringLiteral("https://tessora.invalid/handbuch")),
         QStringLiteral("info.circle.fill")},
        {QStringLiteral("Handbuch"), QUrl(QStringLiteral("https://tessora.invalid/handbuch")), {}},
        {NorvAboutLink::imprintTitle(), QUrl(QStringLiteral("https://tessora.invalid/impressum")), {}},
    };
    NorvAboutView about(NorvAboutView::fromInfo({}, std::move(extras), 2026));
    NorvAboutLinks& links = *about.links();
    // Fatal on purpose, as the rows 0 and 1 are read next.
    ASSERT_EQ(links.rowCount(), 2);
    EXPECT_EQ(links.data(links.index(0), NorvAboutLinks::TitleRole).toString(), QStringLiteral("Manual"));
    EXPECT_TRUE(links.data(links.index(0), NorvAboutLinks::HasSymbolRole).toBool());
    EXPECT_EQ(links.data(links.index(1), NorvAboutLinks::TitleRole).toString(), QStringLiteral("Imprint"));
    EXPECT_FALSE(links.data(links.index(1), NorvAboutLinks::HasSymbolRole).toBool());
    EXPECT_TRUE(about.hasLinks());

    std::vector<QUrl> opened;
    // The callback holds a reference to the local list, so it must not be called after this test
    // ends.
    about.onOpenLink = [&opened](const QUrl& url) { opened.push_back(url); };
    // Rows count after duplicates are dropped: row 1 is the imprint, although it was third in the
    // input. Rows 7 and -1 do not exist and are ignored without a call.
    about.openLink(1);
    about.openLink(7);
    about.openLink(-1);
    EXPECT_EQ(opened, (std::vector<QUrl>{QUrl(QStringLiteral("https://tessora.invalid/impressum"))}));
}

TEST(NorvAboutViewTest, LinksAreEqualOnlyWithTheSameSymbol) {
    const QUrl url(QStringLiteral("https://tessora.invalid/agb"));
    const NorvAboutLink plain{NorvAboutLink::termsTitle(), url, {}};
    const NorvAboutLink withSymbol{NorvAboutLink::termsTitle(), url, QStringLiteral("tray")};
    EXPECT_EQ(plain, plain);
    EXPECT_FALSE(plain == withSymbol);
    // The id leaves the symbol out, so two links can share an id and still be unequal. Code that
    // compares ids alone would miss a changed symbol.
    EXPECT_EQ(plain.id(), withSymbol.id());
    EXPECT_EQ(NorvAboutLink::storePageTitle(), QStringLiteral("Store page"));
    EXPECT_EQ(NorvAboutLink::privacyPolicyTitle(), QStringLiteral("Privacy policy"));
}

}  // namespace
}  // namespace tessora
