#pragma once
// The brand faces: the six Poppins faces and their licence text in the kit's bundle, a resource
// root compiled into the library (`:/norv-kit_NorvDesign.bundle`) that tests may point at a
// folder of their own. The host calls registerFaces() once before the first window; a face that
// is missing or refused only lowers its count (one warning per root), and brand text then falls
// back to the system family. Thread: main (the font database is the GUI thread's).

#include <QFont>
#include <QList>
#include <QString>
#include <QUrl>

#include <array>
#include <optional>

namespace tessora {

class NorvFont {
public:
    // The weights text can ask for, lightest first.
    enum class Weight { ultraLight, thin, light, regular, medium, semibold, bold, heavy, black };

    static constexpr std::array<const char*, 6> faceNames{
        "Poppins-ExtraLight", "Poppins-Light",    "Poppins-Regular",
        "Poppins-Medium",     "Poppins-SemiBold", "Poppins-Bold"};

    static QString defaultBundleRoot();
    static QString bundleRoot();
    // A folder (or resource root) that holds the faces as <face name>.ttf and OFL-LICENSE.md.
    static void setBundleRoot(const QString& root);

    // The face files that exist under the root, in faceNames order.
    static QList<QUrl> faceURLs();
    // Adds every face of faceURLs() to the application's fonts; the number added, 0…6.
    static int registerFaces();
    static std::optional<QUrl> licenseURL();

    // A weight on the 100…900 scale.
    static Weight weight(int value);
    static QFont::Weight qtWeight(Weight weight);
    static QString faceName(Weight weight);
    // The face's style name ("ExtraLight" … "Bold"), by which a brand font is chosen: the
    // faces' own weight classes (ExtraLight reports 275) would pick the wrong neighbour.
    static QString styleName(Weight weight);

    // While true, every text role uses the brand faces. Starts false; nothing in the app sets it.
    static bool brandByDefault();
    static void setBrandByDefault(bool on);

private:
    static QString pathOf(const QUrl& url);
};

}  // namespace tessora
