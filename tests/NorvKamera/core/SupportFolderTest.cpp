/*
 * Exercises the import of pictures into a per-user data folder, and the later deletion of stored
 * pictures, on the real file system. The fixture gives each test a fresh temporary root and points
 * XDG_DATA_HOME into it, so the folder lookup resolves inside that root. Tests make sources with
 * Qt or from raw bytes, pass them to importPicture with a folder, an edge limit and an output
 * format, and read the stored file back under the returned name. Failures arrive as error codes in
 * the result. The environment variable belongs to the whole process, so it must be set before a
 * lookup and restored afterwards.
 */
#include "NorvKamera/core/SupportFolder.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/LogDescribable.h"
#include "base/Uuid.h"

namespace tessora {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The build has to define TESSORA_SOURCE_DIR as a string literal. Files below this folder are only
// read; whatever a test writes goes below m_root.
const fs::path fixtures = fs::path(TESSORA_SOURCE_DIR) / "tests/fixtures/settings/pictures";

// Every test works in its own temporary folder with XDG_DATA_HOME pointing into it.
class SupportFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Copied into a string before setenv runs, because the pointer from getenv may stop being
        // valid once the environment changes. An unset variable leaves the optional empty, which
        // TearDown tells apart from one that was set to an empty text.
        if (const char* value = std::getenv("XDG_DATA_HOME")) m_savedDataHome = value;
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char folder[] = "/tmp/tessora-support-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_root = folder;
        ::setenv("XDG_DATA_HOME", (m_root / "daten").c_str(), 1);
        // Neither "daten" nor the two levels below it are created here. The import has to make all
        // three, which is what lets a test check the mode of each one.
        m_target = m_root / "daten" / "software.ombrelon.tessora" / "Hintergründe";
    }

    void TearDown() override {
        if (m_savedDataHome) {
            ::setenv("XDG_DATA_HOME", m_savedDataHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        // remove_all deletes a symbolic link itself and does not follow it, so links made by a
        // test cannot lead the cleanup out of the root.
        fs::remove_all(m_root);
    }

    // A picture of one colour, written by Qt in `format` ("png", "jpeg", "bmp").
    fs::path makePicture(const std::string& name, int width, int height, const char* format,
                         QColor colour = QColor(40, 120, 200)) {
        // RGB32 has no alpha channel, so the same image suits PNG, JPEG and BMP alike.
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        const fs::path path = m_root / name;
        QImageWriter writer(QString::fromStdString(path.string()), format);
        // EXPECT and not ASSERT, because ASSERT leaves with a plain return, which does not compile
        // in a function that returns a path.
        EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        return path;
    }

    static std::string readBytes(const fs::path& path) {
        // A file that cannot be opened gives an empty string, not an error.
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    fs::path writeBytes(const std::string& name, const std::string& bytes) {
        const fs::path path = m_root / name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the path is handed out.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::vector<fs::path> filesIn(const fs::path& folder) const {
        std::vector<fs::path> found;
        // With an error code passed in, a missing or unreadable folder gives an end iterator and
        // therefore an empty list. The order of the entries is unspecified, so callers should
        // compare counts or sort first.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder, ignored)) {
            found.push_back(entry.path());
        }
        return found;
    }

    fs::path m_root;
    fs::path m_target;
    // Empty when the variable was not set before the test; TearDown then unsets it again.
    std::optional<std::string> m_savedDataHome;
};

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    // stat follows links. The structure starts zeroed, so after a failed call the function returns
    // 0, which matches none of the expected modes.
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Drops the file type and keeps the permission, set-id and sticky bits: a regular file's
    // 0100600 becomes 0600.
    return info.st_mode & 07777;
}

QImage readBack(const fs::path& path, QByteArray* format = nullptr) {
    QImageReader reader(QString::fromStdString(path.string()));
    // Asked before read(), because Qt recognises the format from the data at the reader's current
    // position.
    if (format) *format = reader.format();
    // The reader does not apply an orientation tag unless told to, so the sizes and pixels seen by
    // the tests are those really stored. An unreadable file gives a null image of width 0.
    return reader.read();
}

// A pixel close to `expected`; JPEG shifts colours a little.
void expectColourNear(const QImage& image, int x, int y, QColor expected) {
    const QColor actual = image.pixelColor(x, y);
    // The tolerance is 24 of 255 per channel: for pure red, at least 231 red and at most 24 green
    // and blue pass. Alpha is not compared.
    EXPECT_NEAR(actual.red(), expected.red(), 24) << "at " << x << "," << y;
    EXPECT_NEAR(actual.green(), expected.green(), 24) << "at " << x << "," << y;
    EXPECT_NEAR(actual.blue(), expected.blue(), 24) << "at " << x << "," << y;
}

TEST_F(SupportFolderTest, SubfolderLiesBelowTheDataFolderUnderTheApplicationName) {
    const auto folder = applicationSupportURL(subfolder::hintergruende);
    ASSERT_TRUE(folder.has_value());
    // The expected name is spelled as UTF-8 bytes with the single-character ü, so a form made of u
    // plus a combining mark would not match.
    EXPECT_EQ(folder->string(),
              (m_root / "daten").string() + "/software.ombrelon.tessora/Hintergr\xC3\xBCnde");
    EXPECT_EQ(applicationSupportURL(subfolder::schilder),
              m_root / "daten/software.ombrelon.tessora/Schilder");
    EXPECT_FALSE(fs::exists(m_root / "daten")) << "naming a folder creates nothing";

    // Names that are empty, made of dots, or hold a separator or zero byte are refused. The s
    // suffix keeps the zero byte: as a plain literal the last one would shrink to "x", an ordinary
    // name.
    for (const std::string& name : {""s, "."s, ".."s, "a/b"s, "/"s, "x\0y"s}) {
        EXPECT_EQ(applicationSupportURL(name), std::nullopt) << name;
    }
}

TEST_F(SupportFolderTest, ImportFitsTheLongerEdgeAndNeverEnlarges) {
    struct Case {
        int width, height, edge, expectedWidth, expectedHeight;
    };
    // The longer edge is brought to the limit and the other follows in proportion: 4000 x 3000 at
    // 1920 gives 3000 * 1920 / 4000 = 1440. For 1000 x 3 at 100 the short edge would be 0.3, so it
    // is held at 1.
    const Case cases[] = {
        {4000, 3000, 1920, 1920, 1440},
        {300, 400, 200, 150, 200},
        {800, 600, 1920, 800, 600},   // smaller than the limit: kept
        {1920, 1080, 1920, 1920, 1080},
        {1000, 3, 100, 100, 1},       // never below one pixel
    };
    for (const auto& c : cases) {
        const fs::path source = makePicture("quelle.jpg", c.width, c.height, "jpeg");
        for (const PictureFormat format : {PictureFormat::jpeg, PictureFormat::png}) {
            const bool png = format == PictureFormat::png;
            SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " edge " +
                         std::to_string(c.edge) + (png ? " png" : " jpeg"));
            const auto name = importPicture(source, m_target, c.edge, format);
            ASSERT_TRUE(name.hasValue()) << base::logDescription(name.error());

            const std::string suffix = png ? ".png" : ".jpg";
            // ASSERT, because substr(36) below throws when the name is shorter than a 36-character
            // UUID text.
            ASSERT_EQ(name->size(), 36 + suffix.size());
            EXPECT_EQ(name->substr(36), suffix);
            const auto uuid = base::Uuid::parse(name->substr(0, 36));
            ASSERT_TRUE(uuid.has_value()) << *name;
            // Writing the parsed value out again holds the name to the exact spelling of text(),
            // not merely to something parse accepts.
            EXPECT_EQ(uuid->text(), name->substr(0, 36)) << "upper case";

            QByteArray written;
            const QImage image = readBack(m_target / *name, &written);
            EXPECT_EQ(written, png ? "png" : "jpeg");
            EXPECT_EQ(image.width(), c.expectedWidth);
            EXPECT_EQ(image.height(), c.expectedHeight);
            EXPECT_EQ(modeOf(m_target / *name), 0600u);
        }
    }
    // Every folder the import had to make is private.
    EXPECT_EQ(modeOf(m_target), 0700u);
    EXPECT_EQ(modeOf(m_target.parent_path()), 0700u);
    EXPECT_EQ(modeOf(m_root / "daten"), 0700u);
}

// The fixture is stored 160 x 120, red left and blue right, with orientation 6 (a quarter turn
// clockwise): upright it is 120 x 160 with red on top.
TEST_F(SupportFolderTest, OrientationTagIsAppliedBeforeStoring) {
    const fs::path source = fixtures / "orientation-6.jpg";
    ASSERT_TRUE(fs::exists(source));
    struct Case {
        int edge, width, height;
    };
    // With a limit of 1920 nothing is scaled; with 80 the upright 120 x 160 is halved to 60 x 80.
    // If the tag were ignored, width and height would come out swapped.
    for (const Case c : {Case{1920, 120, 160}, Case{80, 60, 80}}) {
        SCOPED_TRACE(c.edge);
        const auto name = importPicture(source, m_target, c.edge, PictureFormat::png);
        ASSERT_TRUE(name.hasValue()) << base::logDescription(name.error());
        const QImage image = readBack(m_target / *name);
        ASSERT_EQ(image.width(), c.width);
        ASSERT_EQ(image.height(), c.height);
        // The samples lie a quarter and three quarters down, away from the middle where the
        // colours meet and blend. A turn in the wrong direction would swap red and blue.
        expectColourNear(image, c.width / 2, c.height / 4, Qt::red);
        expectColourNear(image, c.width / 2, c.height * 3 / 4, Qt::blue);
    }
}

TEST_F(SupportFolderTest, ReadsPngJpegGifAndBmp) {
    // 2 x 1 GIF: one red and one blue pixel (Qt writes no GIF).
    const std::string gif =
        "\x47\x49\x46\x38\x39\x61\x02\x00\x01\x00\xF0\x00\x00\xFF\x00\x00\x00\x00\xFF"
        "\x21\xF9\x04\x00\x00\x00\x00\x00\x2C\x00\x00\x00\x00\x02\x00\x01\x00\x00"
        "\x02\x02\x44\x0A\x00\x3B"s;
    const std::vector<std::pair<std::string, fs::path>> sources = {
        {"png", makePicture("bild.png", 30, 20, "png")},
        {"jpeg", makePicture("bild.jpg", 30, 20, "jpeg")},
        {"bmp", makePicture("bild.bmp", 30, 20, "bmp")},
        {"gif", writeBytes("bild.gif", gif)},
    };
    for (const auto& [kind, source] : sources) {
        SCOPED_TRACE(kind);
        const auto name = importPicture(source, m_target, 1920, PictureFormat::png);
        ASSERT_TRUE(name.hasValue()) << base::logDescription(name.error());
        const QImage image = readBack(m_target / *name);
        // All sources are smaller than the limit of 1920, so each must keep its own size.
        EXPECT_EQ(image.size(), kind == "gif" ? QSize(2, 1) : QSize(30, 20));
    }
}

TEST_F(SupportFolderTest, StoredPictureCarriesOnlyThePixels) {
    QImage logo(4, 4, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    // Qt saves this as a text entry in the PNG, so the source really carries something the import
    // has to leave behind.
    logo.setText("Kommentar", "aus der Quelle");
    const fs::path source = m_root / "logo.png";
    ASSERT_TRUE(logo.save(QString::fromStdString(source.string()), "png"));

    const auto png = importPicture(source, m_target, 800, PictureFormat::png);
    ASSERT_TRUE(png.hasValue());
    const QImage keptAlpha = readBack(m_target / *png);
    EXPECT_TRUE(keptAlpha.textKeys().isEmpty()) << "source text does not travel";
    EXPECT_EQ(qAlpha(keptAlpha.pixel(1, 1)), 0) << "PNG keeps transparency";

    const auto jpeg = importPicture(source, m_target, 800, PictureFormat::jpeg);
    ASSERT_TRUE(jpeg.hasValue());
    const QImage flattened = readBack(m_target / *jpeg);
    EXPECT_TRUE(flattened.textKeys().isEmpty());
    // JPEG has no alpha. Qt::transparent is black with alpha 0, so merely dropping the alpha would
    // give black; white shows that the picture was laid on a white ground.
    expectColourNear(flattened, 1, 1, Qt::white);
}

TEST_F(SupportFolderTest, SamePictureTwiceGivesTwoFiles) {
    const fs::path source = makePicture("zweimal.png", 10, 10, "png");
    const auto first = importPicture(source, m_target, 1920, PictureFormat::jpeg);
    const auto second = importPicture(source, m_target, 1920, PictureFormat::jpeg);
    ASSERT_TRUE(first.hasValue());
    ASSERT_TRUE(second.hasValue());
    EXPECT_NE(*first, *second);
    // Exactly two entries also means that no temporary file stays behind next to the pictures.
    EXPECT_EQ(filesIn(m_target).size(), 2u);
}

// A BMP header that claims 30000 x 30000 pixels (3.6 GB decoded) in 54 bytes.
std::string bombBmp() {
    // Fields not set below stay zero, among them the compression, where 0 means uncompressed.
    std::string bytes(54, '\0');
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        // BMP numbers are little-endian: 30000 is 0x7530 and is stored as 30 75 00 00.
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    // The file size equals the header size, so not a single pixel follows.
    put32(2, 54);
    put32(10, 54);   // pixel data offset
    put32(14, 40);   // BITMAPINFOHEADER
    put32(18, 30000);
    put32(22, 30000);
    bytes[26] = 1;   // planes
    bytes[28] = 24;  // bits per pixel
    return bytes;
}

TEST_F(SupportFolderTest, WhatIsNoReadablePictureFailsWith259AndWritesNothing) {
    // The first 60 bytes of this picture cover the PNG signature (8) and the whole IHDR chunk
    // (25). The cut file therefore still shows its format and size, and the failure has to come
    // from decoding the pixels.
    const std::string png = readBytes(makePicture("ganz.png", 40, 40, "png"));
    const std::vector<std::pair<std::string, fs::path>> sources = {
        {"text", writeBytes("notizen.txt", "Einkaufsliste: Milch, Brot\n")},
        {"empty", writeBytes("leer.png", "")},
        {"cut off PNG", writeBytes("halb.png", png.substr(0, 60))},
        {"decompression bomb", writeBytes("bombe.bmp", bombBmp())},
        {"missing", m_root / "gibt-es-nicht.jpg"},
        {"folder", m_root},
    };
    for (const auto& [what, source] : sources) {
        SCOPED_TRACE(what);
        const auto result = importPicture(source, m_target, 1920, PictureFormat::jpeg);
        ASSERT_FALSE(result.hasValue());
        // Whatever the cause, even a missing file or a folder, the caller sees this one code.
        EXPECT_EQ(result.error(), base::errorCode(SupportFileError::fileReadCorruptFile));
        EXPECT_EQ(base::logDescription(result.error()),
                  "Datei 259: " + describe(SupportFileError::fileReadCorruptFile));
    }
    // This holds only if the source is fully decoded before the folder is created.
    EXPECT_FALSE(fs::exists(m_target)) << "nothing written, no folder made";

    const fs::path good = makePicture("gut.png", 4, 4, "png");
    EXPECT_FALSE(importPicture(good, m_target, 0, PictureFormat::png).hasValue())
        << "an edge of 0 makes no picture";
}

TEST_F(SupportFolderTest, MissingFolderAndFolderFailuresAreReported) {
    const fs::path source = makePicture("bild.png", 4, 4, "png");

    const auto nowhere = importPicture(source, std::nullopt, 1920, PictureFormat::png);
    ASSERT_FALSE(nowhere.hasValue());
    EXPECT_EQ(nowhere.error(), base::errorCode(SupportFileError::noSupportFolder));
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the message open.
    EXPECT_EQ(base::logDescription(nowhere.error()).rfind("Datei 4: ", 0), 0u);

    // A plain file where a folder must go: the POSIX error comes back unchanged.
    writeBytes("datei", "x");
    const auto blocked = importPicture(source, m_root / "datei" / "Hintergründe", 1920,
                                       PictureFormat::png);
    ASSERT_FALSE(blocked.hasValue());
    EXPECT_EQ(blocked.error(), std::make_error_code(std::errc::not_a_directory));
    EXPECT_EQ(base::logDescription(blocked.error()).rfind("POSIX " + std::to_string(ENOTDIR) +
                                                              ": ",
                                                          0),
              0u);
}

// Names come from a leniently read document, so "", "." and ".." must never reach a deletion,
// and nothing may go but a plain file (or link) right in the folder.
TEST_F(SupportFolderTest, RemoveFilesDeletesOnlyUnreferencedPlainNames) {
    const fs::path support = m_target.parent_path();
    fs::create_directories(m_target / "Unterordner");
    fs::create_directories(m_target / "a");
    writeBytes("ausserhalb.jpg", "ziel");
    const auto touch = [](const fs::path& path) { std::ofstream(path) << "bild"; };
    touch(m_target / "behalten.jpg");
    touch(m_target / "weg.jpg");
    // Together with the file "b" in the parent folder, this makes "a/b" and "../b" name files that
    // exist. Their survival then shows that the names were refused, not that there was nothing to
    // delete.
    touch(m_target / "a" / "b");
    touch(m_target / "Unterordner" / "drin.jpg");
    touch(support / "b");
    fs::create_symlink(m_root / "ausserhalb.jpg", m_target / "verweis.jpg");

    struct Case {
        std::string name;
        bool referenced;
        fs::path checked;  // what must stay (or go)
        // Means absent afterwards, not deleted by the call: "schon-weg.jpg" never existed, and its
        // row shows that a missing file does no harm.
        bool gone;
    };
    const std::vector<Case> cases = {
        {"", false, m_target, false},
        {".", false, m_target, false},
        {"..", false, support, false},
        {"a/b", false, m_target / "a" / "b", false},
        {"../b", false, support / "b", false},
        {"x\0y"s, false, m_target, false},
        {"Unterordner", false, m_target / "Unterordner" / "drin.jpg", false},
        {"behalten.jpg", true, m_target / "behalten.jpg", false},
        {"weg.jpg", false, m_target / "weg.jpg", true},
        {"verweis.jpg", false, m_target / "verweis.jpg", true},
        {"schon-weg.jpg", false, m_target / "schon-weg.jpg", true},
    };
    std::set<std::string> candidates;
    std::set<std::string> referenced;
    for (const auto& c : cases) {
        candidates.insert(c.name);
        // The name stays among the candidates too, so the test covers a file that is in both sets:
        // the reference wins.
        if (c.referenced) referenced.insert(c.name);
    }

    // Has to run before the real call, which removes weg.jpg and would leave nothing to observe
    // here.
    removeFiles(candidates, referenced, std::nullopt);
    EXPECT_TRUE(fs::exists(m_target / "weg.jpg")) << "no folder, no deletion";

    removeFiles(candidates, referenced, m_target);
    for (const auto& c : cases) {
        // symlink_status looks at the link itself. Following verweis.jpg would answer for the file
        // it points to.
        EXPECT_EQ(!fs::exists(fs::symlink_status(c.checked)), c.gone) << "candidate " << c.name;
    }
    EXPECT_TRUE(fs::is_directory(m_target / "Unterordner"));
    EXPECT_TRUE(fs::exists(m_root / "ausserhalb.jpg")) << "a link goes, not what it points to";
}

}  // namespace
}  // namespace tessora
