/*
 * Supplies the pictures for mask fills, either painted here or decoded from a file. A lookup
 * through loadMaskPicture goes to one shared cache, which searches its list, then runs its loader,
 * and turns to the built-in picture when that yields nothing. The built-in picture is a
 * function-local static, while the cache has no lock and relies on staying on one thread.
 */
#include "NorvKamera/masks/MaskPicture.h"

#include <algorithm>
#include <array>

#include <QCoreApplication>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>

#include "NorvKamera/core/SupportFolder.h"
#include "base/Files.h"

namespace tessora {

namespace {

constexpr int placeholderWidth = 640;
constexpr int placeholderHeight = 360;

struct Disc {
    // The bounding square as drawn from the bottom left, as the picture was designed.
    double x;
    double y;
    double side;
    double red;
    double green;
    double blue;
    double alpha;
};

constexpr std::array<Disc, 7> discs{{
    {12.8, 200.8, 102.4, 1, 1, 1, 0.16},
    {115.2, 83.2, 64, 1, 0.85, 0.63, 0.22},
    {249.6, 209.6, 128, 1, 1, 1, 0.1},
    {384, 58.8, 76.8, 1, 0.85, 0.63, 0.2},
    {505.6, 158.4, 115.2, 1, 1, 1, 0.14},
    {192, 4.8, 76.8, 1, 1, 1, 0.12},
    {448, 272, 89.6, 1, 0.85, 0.63, 0.18},
}};

QImage paintPlaceholder() {
    QImage image(placeholderWidth, placeholderHeight, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    // A new QImage holds uninitialised pixels, so they are cleared before painting blends onto
    // them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, placeholderWidth, placeholderHeight);
    gradient.setColorAt(0, QColor::fromRgbF(0.153F, 0.251F, 0.416F));
    gradient.setColorAt(1, QColor::fromRgbF(0.427F, 0.29F, 0.486F));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    for (const Disc& disc : discs) {
        painter.setBrush(QColor::fromRgbF(static_cast<float>(disc.red),
                                          static_cast<float>(disc.green),
                                          static_cast<float>(disc.blue),
                                          static_cast<float>(disc.alpha)));
        // Turns the bottom-left origin into Qt's top-left one: the first disc's top edge is 360 −
        // 200.8 − 102.4 = 56.8.
        painter.drawEllipse(
            QRectF(disc.x, placeholderHeight - disc.y - disc.side, disc.side, disc.side));
    }
    return image;
}

}  // namespace

const QImage& builtInMaskPicture() {
    // Initialising a local static is thread-safe and happens once, so a null result also stays for
    // the life of the process.
    static const QImage picture = paintPlaceholder();
    return picture;
}

std::optional<QImage> loadPictureFile(const std::string& name) {
    // Checked before the name is joined to the folder, because a name with path parts could lead
    // out of it.
    if (!base::isSafeFileName(name))
        return std::nullopt;
    const auto folder = applicationSupportURL(subfolder::hintergruende);
    if (!folder)
        return std::nullopt;
    QImageReader reader(QString::fromStdString((*folder / name).string()));
    // The picture as stored, as the sign backgrounds read theirs.
    reader.setAutoTransform(false);
    // A picture past QImageReader's allocation limit does not decode and counts as unreadable.
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A capacity of 0 becomes 1; otherwise each loaded picture would be dropped at once and read again
// on the next call.
MaskPictureCache::MaskPictureCache(Loader load, std::size_t capacity)
    : m_load(std::move(load)), m_capacity(std::max<std::size_t>(capacity, 1)) {}

std::optional<QImage> MaskPictureCache::picture(const std::optional<std::string>& name) {
    const auto builtIn = []() -> std::optional<QImage> {
        const QImage& picture = builtInMaskPicture();
        return picture.isNull() ? std::nullopt : std::optional(picture);
    };
    if (!name)
        return builtIn();
    for (auto entry = m_entries.begin(); entry != m_entries.end(); ++entry) {
        if (entry->first == *name) {
            // Relinks the node at the front without copying it, so the entry just found is the one
            // front() returns.
            m_entries.splice(m_entries.begin(), m_entries, entry);
            return m_entries.front().second;
        }
    }
    std::optional<QImage> loaded = m_load ? m_load(*name) : std::nullopt;
    if (!loaded || loaded->isNull())
        return builtIn();
    m_entries.emplace_front(*name, *loaded);
    // At capacity 8 a ninth name drops the back entry; QImage shares its pixels by reference
    // count, so copies already handed out stay valid.
    if (m_entries.size() > m_capacity)
        m_entries.pop_back();
    return loaded;
}

std::optional<QImage> loadMaskPicture(const std::optional<std::string>& name) {
    Q_ASSERT(QCoreApplication::instance() == nullptr ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
    static MaskPictureCache cache;
    return cache.picture(name);
}

}  // namespace tessora
