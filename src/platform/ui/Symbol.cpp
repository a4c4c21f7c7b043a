/*
 * Paints a named symbol in one colour, taken from an SVG file or from a glyph of the icon font.
 * sourceFor() makes that choice, both when a name is set, to log unknown ones, and again at each
 * paint. paint() draws the shape into a transparent image, floods it with the colour through the
 * shape's alpha, and copies the result to the item. The icon folder is shared by all symbols and
 * guarded by a mutex.
 */
#include "platform/ui/FirstTime.h"
#include "platform/ui/Symbol.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRawFont>
#include <QSvgRenderer>

#include <cmath>
#include <mutex>

#include "base/Log.h"
#include "platform/ui/SymbolMap.h"

namespace tessora::platform {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "ui"};

// Guards folderOverride, which setIconFolder() writes and painting reads through svgPath().
std::mutex folderLock;
QString folderOverride;

QString svgPath(const QString& name) { return Symbol::iconFolder() + u'/' + name + QStringLiteral(".svg"); }

// The font file is read once; QRawFont then takes any pixel size from the same data.
const QByteArray& materialFontData() {
    // The initialiser runs once, under the language's thread-safe static initialisation. A failed
    // open is kept as an empty array too, so the error is logged once and the file is not tried
    // again.
    static const QByteArray data = [] {
        QFile file(SymbolMap::fontPath());
        if (!file.open(QIODevice::ReadOnly)) {
            log.error("Symbolschrift fehlt: %{public}s", SymbolMap::fontPath().toStdString());
            return QByteArray();
        }
        return file.readAll();
    }();
    return data;
}

void logUnknownOnce(const QString& name) {
    if (firstTime("Symbol:" + name.toStdString()))
        log.error("unbekanntes Symbol: %{public}s", name.toStdString());
}

// Fits the glyph to the shorter side of the box and centres it. In a 16 by 24 box the pixel size
// is 16; with an advance of 16, an ascent of 16 and no descent, the origin lands at x 0 and y (24
// - 16) / 2 + 16 = 20.
void drawGlyph(QPainter& painter, char32_t codePoint, const QSizeF& box) {
    const qreal pixelSize = std::min(box.width(), box.height());
    QRawFont font(materialFontData(), pixelSize);
    if (!font.isValid()) return;
    const QList<quint32> glyphs = font.glyphIndexesForString(QString::fromUcs4(&codePoint, 1));
    // Glyph index 0 is the font's "missing glyph" shape, so a code point the font lacks draws
    // nothing instead of a placeholder box.
    if (glyphs.isEmpty() || glyphs.front() == 0) return;
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    const qreal advance = advances.isEmpty() ? pixelSize : advances.front().x();
    const qreal fontHeight = font.ascent() + font.descent();
    // A glyph path is relative to its baseline, hence the ascent added to the top margin.
    const QPointF origin((box.width() - advance) / 2,
                         (box.height() - fontHeight) / 2 + font.ascent());
    painter.fillPath(font.pathForGlyph(glyphs.front()).translated(origin), Qt::black);
}

}  // namespace

Symbol::Symbol(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setImplicitSize(m_size, m_size);
    setAntialiasing(true);
}

void Symbol::setName(const QString& name) {
    if (m_name == name) return;
    m_name = name;
    // An unknown name is still stored and announced; paint() then leaves the item blank.
    if (!m_name.isEmpty() && sourceFor(m_name) == Source::none) logUnknownOnce(m_name);
    update();
    Q_EMIT nameChanged();
}

void Symbol::setSize(qreal size) {
    if (qFuzzyCompare(m_size, size)) return;
    m_size = size;
    // The implicit size gives the item its extent unless a view sets width or height, and paint()
    // works from that real extent, not from m_size.
    setImplicitSize(size, size);
    update();
    Q_EMIT sizeChanged();
}

void Symbol::setColor(const QColor& color) {
    if (m_color == color) return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void Symbol::setIconFolder(const QString& folder) {
    // Nothing is repainted here: a symbol already on screen picks up the new folder at its next
    // paint.
    std::lock_guard guard(folderLock);
    folderOverride = folder;
}

QString Symbol::iconFolder() {
    {
        std::lock_guard guard(folderLock);
        if (!folderOverride.isEmpty()) return folderOverride;
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tessora/icons");
}

Symbol::Source Symbol::sourceFor(const QString& name) {
    // The name becomes part of a file path, so one like "../x" is refused before the disk is
    // touched.
    if (name.isEmpty() || name.contains(u'/') || name.startsWith(u'.')) return Source::none;
    // The file is checked first, so an SVG in the folder overrides a table glyph of the same name.
    if (QFileInfo::exists(svgPath(name))) return Source::svg;
    if (SymbolMap::find(name.toStdString())) return Source::glyph;
    return Source::none;
}

void Symbol::paint(QPainter* painter) {
    const QSizeF box(width(), height());
    if (box.isEmpty() || m_name.isEmpty()) return;
    const Source source = sourceFor(m_name);
    if (source == Source::none) return;

    // The shape goes into an image of its own first, so "source in" tints only the shape.
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The image is sized in physical pixels to stay sharp on scaled screens: a 16 by 16 box at
    // ratio 1.5 gives 24 by 24. Rounding up keeps a fractional edge from being cut off.
    QImage image(QSize(std::ceil(box.width() * ratio), std::ceil(box.height() * ratio)),
                 QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised pixels, and stray alpha would be tinted along with the
    // shape.
    image.fill(Qt::transparent);
    {
        // The inner block ends this painter before the image is drawn below.
        QPainter shape(&image);
        shape.setRenderHint(QPainter::Antialiasing);
        if (source == Source::svg) {
            QSvgRenderer renderer(svgPath(m_name));
            renderer.setAspectRatioMode(Qt::KeepAspectRatio);
            renderer.render(&shape, QRectF(QPointF(0, 0), box));
        } else {
            // The pointer cannot be null here, because sourceFor() answers glyph only after the
            // same lookup succeeded in the constant table.
            drawGlyph(shape, SymbolMap::find(m_name.toStdString())->codePoint, box);
        }
        // From here on, the fill keeps the alpha already in the image and replaces its colour, so
        // antialiased edges stay soft.
        shape.setCompositionMode(QPainter::CompositionMode_SourceIn);
        shape.fillRect(QRectF(QPointF(0, 0), box), m_color);
    }
    painter->drawImage(QRectF(QPointF(0, 0), box), image);
}

}  // namespace tessora::platform
