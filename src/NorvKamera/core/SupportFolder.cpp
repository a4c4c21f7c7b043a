#include "NorvKamera/core/SupportFolder.h"

#include <QColorSpace>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/Files.h"
#include "base/LogDescribable.h"
#include "base/Paths.h"
#include "base/UniqueFd.h"
#include "base/Uuid.h"

namespace tessora {

namespace fs = std::filesystem;

namespace {

// Room for a 50-megapixel photo (4 bytes a pixel) with some to spare; an image that claims more
// is taken for a decompression bomb and refused before its pixels are allocated.
constexpr int allocationLimitMiB = 512;
constexpr int jpegQuality = 88;


std::error_code fileError(SupportFileError error) { return base::errorCode(error); }


// The size that fits the longer edge into `largestEdge`, in the orientation the file stores;
// a quarter turn afterwards keeps the longer edge.
QSize fittedSize(QSize stored, int largestEdge) {
    const int longer = std::max(stored.width(), stored.height());
    if (longer <= largestEdge) return stored;
    const double factor = static_cast<double>(largestEdge) / longer;
    return QSize(std::max(1, static_cast<int>(std::lround(stored.width() * factor))),
                 std::max(1, static_cast<int>(std::lround(stored.height() * factor))));
}

// A fresh image with the pixels and colour space only: text chunks and comments of the source
// do not travel into our files. JPEG has no alpha, so transparent parts go on white, not black.
QImage strippedImage(const QImage& image, PictureFormat format) {
    if (format == PictureFormat::jpeg && image.hasAlphaChannel()) {
        const QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QImage out(source.size(), QImage::Format_RGB32);
        for (int y = 0; y < source.height(); ++y) {
            const auto* in = reinterpret_cast<const QRgb*>(source.constScanLine(y));
            auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < source.width(); ++x) {
                const int under = 255 - qAlpha(in[x]);
                line[x] = qRgb(qRed(in[x]) + under, qGreen(in[x]) + under, qBlue(in[x]) + under);
            }
        }
        out.setColorSpace(image.colorSpace());
        return out;
    }
    QImage out(image.size(), image.format());
    if (out.isNull()) return out;
    out.setColorTable(image.colorTable());
    const auto lineBytes =
        static_cast<std::size_t>(std::min(out.bytesPerLine(), image.bytesPerLine()));
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(out.scanLine(y), image.constScanLine(y), lineBytes);
    }
    out.setColorSpace(image.colorSpace());
    return out;
}

base::Expected<QImage, std::error_code> readPicture(const fs::path& source, int largestEdge) {
    // Process-wide in Qt; set once before the first read.
    static const bool limited = [] {
        QImageReader::setAllocationLimit(allocationLimitMiB);
        return true;
    }();
    (void)limited;

    // A FIFO or a device would block the reader or never end; a picture is a regular file.
    std::error_code ignored;
    if (largestEdge < 1 || !fs::is_regular_file(source, ignored)) {
        return base::unexpected(fileError(SupportFileError::fileReadCorruptFile));
    }
    QImageReader reader(QString::fromStdString(source.string()));
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        return base::unexpected(fileError(SupportFileError::fileReadCorruptFile));
    }
    const QSize stored = reader.size();
    if (stored.isValid() && fittedSize(stored, largestEdge) != stored) {
        reader.setScaledSize(fittedSize(stored, largestEdge));
    }

    QImage image = reader.read();
    if (image.isNull()) return base::unexpected(fileError(SupportFileError::fileReadCorruptFile));
    // A reader that could not tell the size beforehand gives the whole picture.
    const QSize fitted = fittedSize(image.size(), largestEdge);
    if (fitted != image.size()) {
        image = image.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return image;
}

}  // namespace

std::string describe(SupportFileError error) {
    switch (error) {
        case SupportFileError::noSupportFolder:
            return QCoreApplication::translate(
                       "SupportFileError",
                       "Es gibt keinen Ordner für die Programmdaten: weder XDG_DATA_HOME noch "
                       "HOME nennt einen absoluten Pfad.",
                       "error when no folder for the application's data can be found")
                .toStdString();
        case SupportFileError::fileReadCorruptFile:
            return QCoreApplication::translate(
                       "SupportFileError",
                       "Die Datei konnte nicht geöffnet werden, da sie nicht im richtigen Format "
                       "ist.",
                       "error when a picked file is no readable picture")
                .toStdString();
        case SupportFileError::fileWriteUnknown:
            return QCoreApplication::translate("SupportFileError",
                                               "Die Datei konnte nicht gespeichert werden.",
                                               "error when an imported picture cannot be written")
                .toStdString();
    }
    return "Unbekannter Dateifehler.";
}

std::string_view errorDomain(SupportFileError) { return "Datei"; }

std::optional<fs::path> applicationSupportURL(std::string_view name) {
    if (!base::isSafeFileName(name)) return std::nullopt;
    auto support = base::Paths::applicationSupport();
    if (!support) return std::nullopt;
    return *support / fs::path(std::string(name));
}

base::Expected<std::string, std::error_code> importPicture(const fs::path& source,
                                                           const std::optional<fs::path>& folder,
                                                           int largestEdge, PictureFormat format) {
    if (!folder) return base::unexpected(fileError(SupportFileError::noSupportFolder));

    auto picture = readPicture(source, largestEdge);
    if (!picture) return base::unexpected(picture.error());
    const QImage image = strippedImage(*picture, format);
    if (image.isNull()) return base::unexpected(fileError(SupportFileError::fileReadCorruptFile));

    if (const std::error_code failure = base::createPrivateFolders(*folder)) return base::unexpected(failure);

    const bool png = format == PictureFormat::png;
    const std::string name = base::Uuid::random().text() + (png ? ".png" : ".jpg");
    // QSaveFile writes a temporary file and renames it only on commit, so a failed write
    // leaves nothing behind.
    QSaveFile file(QString::fromStdString((*folder / name).string()));
    if (!file.open(QIODevice::WriteOnly)) {
        return base::unexpected(fileError(SupportFileError::fileWriteUnknown));
    }
    QImageWriter writer(&file, png ? QByteArrayLiteral("png") : QByteArrayLiteral("jpeg"));
    if (!png) writer.setQuality(jpegQuality);
    if (!writer.write(image) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) || !file.commit()) {
        file.cancelWriting();
        return base::unexpected(fileError(SupportFileError::fileWriteUnknown));
    }
    return name;
}

void removeFiles(const std::set<std::string>& candidates, const std::set<std::string>& referenced,
                 const std::optional<fs::path>& folder) {
    if (!folder) return;
    // Names are deleted relative to the opened folder, so a folder swapped for a link halfway
    // through cannot redirect the deletions.
    const base::UniqueFd opened(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened) return;
    for (const std::string& name : candidates) {
        if (referenced.contains(name) || !base::isSafeFileName(name)) continue;
        // Flags 0: a folder fails with EISDIR, a symbolic link goes as the link. Failures
        // (already gone, no permission) are ignored, as the callers only tidy up.
        ::unlinkat(opened.get(), name.c_str(), 0);
    }
}

}  // namespace tessora
