/*
 * Checks the way from a numeric weight to a font face and from a face to a file in the font
 * bundle. The first two suites are plain mappings: number to Weight, and Weight to face name,
 * style name and Qt weight. The BundleTest cases point NorvFont at different roots and look at
 * which files are found and how many of them the font database accepts. That root is shared by the
 * whole process, so the fixture puts the default back after each test.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "NorvDesign/NorvFont.h"
#include "support/ui/UiProbe.h"

namespace tessora {
namespace {

using Weight = NorvFont::Weight;

struct WeightCase {
    int value;
    Weight weight;
};

class FontWeightTest : public testing::TestWithParam<WeightCase> {};

// A hundred owns the values from 50 below it to 49 above: 250 and 349 both give light, which
// stands for 300, and 350 is already regular. At the ends, 100 still gives ultraLight and 900
// gives heavy.
TEST_P(FontWeightTest, MapsByHundredsAroundTheMiddles) {
    EXPECT_EQ(NorvFont::weight(GetParam().value), GetParam().weight);
}

INSTANTIATE_TEST_SUITE_P(Boundaries, FontWeightTest,
                         testing::Values(WeightCase{100, Weight::ultraLight},
                                         WeightCase{249, Weight::ultraLight},
                                         WeightCase{250, Weight::light},
                                         WeightCase{349, Weight::light},
                                         WeightCase{350, Weight::regular},
                                         WeightCase{450, Weight::medium},
                                         WeightCase{549, Weight::medium},
                                         WeightCase{550, Weight::semibold},
                                         WeightCase{649, Weight::semibold},
                                         WeightCase{650, Weight::bold},
                                         WeightCase{749, Weight::bold},
                                         WeightCase{750, Weight::heavy},
                                         WeightCase{900, Weight::heavy}));

struct FaceCase {
    Weight weight;
    const char* face;
    QFont::Weight qtWeight;
};

class WeightFaceTest : public testing::TestWithParam<FaceCase> {};

// Nine weights share six faces: ultraLight and thin both use ExtraLight, and bold, heavy and black
// all use Bold. Within such a group only the Qt weight tells them apart.
TEST_P(WeightFaceTest, EachWeightHasItsFaceAndQtWeight) {
    const FaceCase& c = GetParam();
    EXPECT_EQ(NorvFont::faceName(c.weight), QLatin1String(c.face));
    // Dropping the eight characters of "Poppins-" leaves the style name, as in "SemiBold" from
    // "Poppins-SemiBold".
    EXPECT_EQ(NorvFont::styleName(c.weight), QLatin1String(c.face).mid(8));
    EXPECT_EQ(NorvFont::qtWeight(c.weight), c.qtWeight);
}

INSTANTIATE_TEST_SUITE_P(
    AllWeights, WeightFaceTest,
    testing::Values(FaceCase{Weight::ultraLight, "Poppins-ExtraLight", QFont::ExtraLight},
                    FaceCase{Weight::thin, "Poppins-ExtraLight", QFont::Thin},
                    FaceCase{Weight::light, "Poppins-Light", QFont::Light},
                    FaceCase{Weight::regular, "Poppins-Regular", QFont::Normal},
                    FaceCase{Weight::medium, "Poppins-Medium", QFont::Medium},
                    FaceCase{Weight::semibold, "Poppins-SemiBold", QFont::DemiBold},
                    FaceCase{Weight::bold, "Poppins-Bold", QFont::Bold},
                    FaceCase{Weight::heavy, "Poppins-Bold", QFont::ExtraBold},
                    FaceCase{Weight::black, "Poppins-Bold", QFont::Black}));

// Every test leaves the compiled-in bundle as the root.
class BundleTest : public testing::Test {
protected:
    void SetUp() override { test::UiProbe::host(); }
    // Runs after a failed assertion too, so a temporary folder never stays the root for a later
    // test.
    void TearDown() override { NorvFont::setBundleRoot(NorvFont::defaultBundleRoot()); }
};

TEST_F(BundleTest, TheCompiledInBundleHoldsAllSixFaces) {
    const QList<QUrl> urls = NorvFont::faceURLs();
    // Has to stop the test on failure, since the loop below indexes the list by the six face
    // names.
    ASSERT_EQ(urls.size(), 6);
    for (size_t i = 0; i < NorvFont::faceNames.size(); ++i) {
        // The URLs must come in the order of faceNames, not merely be the same set.
        EXPECT_EQ(urls[qsizetype(i)].toString(), QStringLiteral("qrc:/norv-kit_NorvDesign.bundle/") +
                                                    QLatin1String(NorvFont::faceNames[i]) +
                                                    QStringLiteral(".ttf"));
    }
    EXPECT_EQ(NorvFont::registerFaces(), 6);
}

TEST_F(BundleTest, TheLicenceIsTheOpenFontLicence) {
    const auto url = NorvFont::licenseURL();
    ASSERT_TRUE(url);
    // QFile opens resources by a path that starts with ":/" and does not take the "qrc:" form of
    // the URL, so only the URL's path is used, behind a colon.
    QFile file(QLatin1Char(':') + url->path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.startsWith("Copyright 2020 The Poppins Project Authors"));
    EXPECT_TRUE(text.contains("SIL OPEN FONT LICENSE Version 1.1"));
}

// A root without the bundle's files is no fatal error: nothing is registered or found.
TEST_F(BundleTest, ARootWithoutFacesRegistersNone) {
    QTemporaryDir empty;
    NorvFont::setBundleRoot(empty.path());
    EXPECT_TRUE(NorvFont::faceURLs().isEmpty());
    EXPECT_EQ(NorvFont::registerFaces(), 0);
    EXPECT_FALSE(NorvFont::licenseURL());
}

TEST_F(BundleTest, MissingFacesAreSkippedAndRefusedOnesNotCounted) {
    // files that are no fonts: found, but refused by the font database (real faces copied here
    // would stay registered after the folder is gone and spoil the other tests' matching)
    QTemporaryDir partial;
    // Bold is written before Light, yet the URLs are expected as Light, then Bold: the order comes
    // from the list of faces, not from the folder.
    for (const char* face : {"Poppins-Bold", "Poppins-Light"}) {
        // The file object closes at the end of each round, so its content is written out before
        // the faces are looked up.
        QFile file(partial.filePath(QLatin1String(face) + QStringLiteral(".ttf")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a font");
    }
    // This root ends in a slash, the one in the test above does not. The expected URLs contain no
    // doubled slash.
    NorvFont::setBundleRoot(partial.path() + QLatin1Char('/'));

    const QList<QUrl> urls = NorvFont::faceURLs();
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0], QUrl::fromLocalFile(partial.filePath(QStringLiteral("Poppins-Light.ttf"))));
    EXPECT_EQ(urls[1], QUrl::fromLocalFile(partial.filePath(QStringLiteral("Poppins-Bold.ttf"))));
    // Being found is not enough: both files are listed above, but the count covers only faces the
    // font database took.
    EXPECT_EQ(NorvFont::registerFaces(), 0);
}

}  // namespace
}  // namespace tessora
