/*
 * Finds the brand font files under a switchable root, registers them with Qt's font database and
 * maps numeric weights to faces and style names. The root and the brand switch are process-wide
 * statics. A new root has to be set before registerFaces(), which reads the root as it stands and
 * leaves faces added earlier in place.
 */
#include "NorvDesign/NorvFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QSet>

namespace tessora {

namespace {

Q_LOGGING_CATEGORY(lcFont, "tessora.kit.font")

QString& rootStorage() {
    // Built on first use, so it does not depend on the order in which static objects are
    // initialised.
    static QString root = NorvFont::defaultBundleRoot();
    return root;
}

bool& brandStorage() {
    static bool on = false;
    return on;
}

QUrl urlOf(const QString& root, const QString& file) {
    const QString path = root + QLatin1Char('/') + file;
    // ":/x" becomes "qrc:/x" for use as a URL; pathOf() turns it back, because QFile takes the
    // ":/" form.
    if (path.startsWith(QLatin1Char(':'))) return QUrl(QStringLiteral("qrc") + path);
    return QUrl::fromLocalFile(path);
}

}  // namespace

QString NorvFont::defaultBundleRoot() { return QStringLiteral(":/norv-kit_NorvDesign.bundle"); }

QString NorvFont::bundleRoot() { return rootStorage(); }

void NorvFont::setBundleRoot(const QString& root) {
    // urlOf() adds its own slash, so "/tmp/kit//" is stored as "/tmp/kit"; a lone "/" is kept.
    QString trimmed = root;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/'))) trimmed.chop(1);
    rootStorage() = trimmed;
}

QString NorvFont::pathOf(const QUrl& url) {
    if (url.scheme() == QLatin1String("qrc")) return QLatin1Char(':') + url.path();
    return url.toLocalFile();
}

QList<QUrl> NorvFont::faceURLs() {
    QList<QUrl> urls;
    for (const char* face : faceNames) {
        const QUrl url = urlOf(bundleRoot(), QLatin1String(face) + QLatin1String(".ttf"));
        // Missing files are skipped, so an index into this list need not match faceNames.
        if (QFile::exists(pathOf(url))) urls.append(url);
    }
    return urls;
}

int NorvFont::registerFaces() {
    int added = 0;
    for (const QUrl& url : faceURLs()) {
        // Qt returns -1 for a font it cannot load; such a file is not counted.
        if (QFontDatabase::addApplicationFont(pathOf(url)) >= 0) ++added;
    }
    if (added < int(faceNames.size())) {
        // once per root, so a test that registers again does not repeat it
        static QSet<QString> warned;
        if (!warned.contains(bundleRoot())) {
            warned.insert(bundleRoot());
            qCWarning(lcFont, "%d of %d brand faces registered from %s; brand text uses the system family",
                      added, int(faceNames.size()), qUtf8Printable(bundleRoot()));
        }
    }
    return added;
}

std::optional<QUrl> NorvFont::licenseURL() {
    const QUrl url = urlOf(bundleRoot(), QStringLiteral("OFL-LICENSE.md"));
    if (!QFile::exists(pathOf(url))) return std::nullopt;
    return url;
}

NorvFont::Weight NorvFont::weight(int value) {
    // Bounds lie midway between the hundreds: 349 is light, 350 regular. Numbers off the scale
    // land in the end buckets, and thin and black are not returned.
    if (value < 250) return Weight::ultraLight;
    if (value < 350) return Weight::light;
    if (value < 450) return Weight::regular;
    if (value < 550) return Weight::medium;
    if (value < 650) return Weight::semibold;
    if (value < 750) return Weight::bold;
    return Weight::heavy;
}

QFont::Weight NorvFont::qtWeight(Weight weight) {
    // Mapped by name, since a cast by order would fail: ultraLight precedes thin here, while Qt
    // puts Thin below ExtraLight.
    switch (weight) {
    case Weight::ultraLight: return QFont::ExtraLight;
    case Weight::thin: return QFont::Thin;
    case Weight::light: return QFont::Light;
    case Weight::regular: return QFont::Normal;
    case Weight::medium: return QFont::Medium;
    case Weight::semibold: return QFont::DemiBold;
    case Weight::bold: return QFont::Bold;
    case Weight::heavy: return QFont::ExtraBold;
    case Weight::black: return QFont::Black;
    }
    return QFont::Normal;
}

QString NorvFont::faceName(Weight weight) {
    // Nine weights share six faces, picked by position, so reordering faceNames means changing
    // these indices too.
    switch (weight) {
    case Weight::ultraLight:
    case Weight::thin: return QLatin1String(faceNames[0]);
    case Weight::light: return QLatin1String(faceNames[1]);
    case Weight::medium: return QLatin1String(faceNames[3]);
    case Weight::semibold: return QLatin1String(faceNames[4]);
    case Weight::bold:
    case Weight::heavy:
    case Weight::black: return QLatin1String(faceNames[5]);
    case Weight::regular: break;
    }
    return QLatin1String(faceNames[2]);
}

QString NorvFont::styleName(Weight weight) {
    // Takes what follows the first hyphen: "Poppins-SemiBold" gives "SemiBold".
    return faceName(weight).section(QLatin1Char('-'), 1);
}

bool NorvFont::brandByDefault() { return brandStorage(); }

void NorvFont::setBrandByDefault(bool on) { brandStorage() = on; }

}  // namespace tessora
