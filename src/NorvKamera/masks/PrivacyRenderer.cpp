#include "NorvKamera/masks/PrivacyRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <variant>

#include <QColor>
#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QPainter>
#include <QString>
#include <opencv2/imgproc.hpp>

#include "NorvKamera/camera/ImageFilters.h"
#include "NorvKamera/core/RenderFonts.h"
#include "base/PixelBufferViews.h"

namespace tessora {

namespace {

constexpr float blurDivisor = 22;
constexpr double cameraDarkening = 0.25;
constexpr double cameraSaturation = 0.6;
// A picture behind the sign is toned down so that the sign's light text stays readable.
constexpr double pictureDarkening = 0.12;
constexpr double brightGroundLuma = 0.6;
// The blur runs on a quarter-size picture: as close to the full-size blur as the eye (and our
// test, within 2 levels) can tell, at a sixteenth of the pixels.
constexpr int blurShrink = 4;
// Below this sigma (frames under about 260 rows) the quarter-size picture loses detail the blur
// keeps, and the full-size blur is cheap anyway.
constexpr double smallestShrunkSigma = 12;

// The block is centred this far down the frame.
constexpr double blockCentre = 0.47;
// Lines fit into this share of the frame width.
constexpr double widestShare = 0.88;
// The fit step shrinks a line to no less than this share of its size.
constexpr double smallestShare = 0.5;
constexpr double shadowOffset = 0.003;
// The shadow's blur radius is 0.012 of the height; a Gaussian of half that sigma matches it.
constexpr double shadowSigma = 0.006;
constexpr double shadowAlpha = 0.55;
constexpr double timeAlpha = 0.8;

struct RoleLook {
    RenderFonts::Weight weight;
    double size;        // × frame height
    double spaceBelow;  // × frame height
};

RoleLook look(PrivacyRenderer::Role role) {
    using Role = PrivacyRenderer::Role;
    using Weight = RenderFonts::Weight;
    switch (role) {
    case Role::symbol: return {Weight::regular, 0.16, 0.03};
    case Role::title: return {Weight::bold, 0.085, 0.018};
    case Role::detail:
    case Role::time: return {Weight::regular, 0.05, 0.018};
    }
    return {Weight::regular, 0.05, 0.018};
}

QColor textColor(PrivacyRenderer::TextStyle style, PrivacyRenderer::Role role) {
    const bool dark = style == PrivacyRenderer::onLightColor;
    const double grey = dark ? 0.1 : 1.0;
    double alpha = dark ? 0.92 : 0.95;
    if (role == PrivacyRenderer::Role::time)
        alpha *= timeAlpha;
    return QColor::fromRgbF(grey, grey, grey, alpha);
}

bool haveGuiApplication() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// Spaces and tabs only: a detail line keeps any other white space.
std::string trimmedSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// awaySince + minutes in whole seconds, none when it overflows 64 bits or QDateTime's range (a
// stored value may be any whole number).
std::optional<QDateTime> returnTime(double awaySince, std::int64_t minutes) {
    // Whole seconds of the base; a double this far out no longer holds them anyway.
    constexpr double widestBase = 9.0e15;
    if (!std::isfinite(awaySince) || std::abs(awaySince) > widestBase)
        return std::nullopt;
    const auto base = static_cast<std::int64_t>(std::floor(awaySince));
    std::int64_t offset = 0;
    std::int64_t seconds = 0;
    if (__builtin_mul_overflow(minutes, std::int64_t{60}, &offset) ||
        __builtin_add_overflow(base, offset, &seconds))
        return std::nullopt;
    std::int64_t milliseconds = 0;
    if (__builtin_mul_overflow(seconds, std::int64_t{1000}, &milliseconds))
        return std::nullopt;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds).toLocalTime();
    if (!local.isValid())
        return std::nullopt;
    return local;
}

// A font of the role's weight at size s for the canvas (its resolution makes drawn and measured
// sizes agree).
std::optional<QFont> roleFont(PrivacyRenderer::Role role, double size, const QPaintDevice& canvas) {
    return RenderFonts::font(look(role).weight, size, canvas.logicalDpiY());
}

std::optional<PrivacyRenderer::LaidLine> laidLine(const PrivacyRenderer::TextLine& line, int width,
                                                  int height, const QPaintDevice& canvas) {
    const RoleLook roleLook = look(line.role);
    const QString text = QString::fromStdString(line.text);
    const double widest = widestShare * width;
    const double nominal = roleLook.size * height;
    double size = nominal;
    auto font = roleFont(line.role, size, canvas);
    if (!font)
        return std::nullopt;
    double measured = QFontMetricsF(*font, &canvas).horizontalAdvance(text);
    if (measured > widest) {
        size = std::max(widest * size / measured, nominal * smallestShare);
        font = roleFont(line.role, size, canvas);
        if (!font)
            return std::nullopt;
    }
    const QFontMetricsF metrics(*font, &canvas);
    QString shown = text;
    measured = metrics.horizontalAdvance(shown);
    if (measured > widest) {
        shown = metrics.elidedText(text, Qt::ElideRight, widest);
        measured = metrics.horizontalAdvance(shown);
    }
    PrivacyRenderer::LaidLine laid;
    laid.text = shown.toStdString();
    laid.role = line.role;
    laid.size = size;
    laid.width = measured;
    laid.ascent = metrics.ascent();
    laid.descent = metrics.descent();
    laid.spaceBelow = roleLook.spaceBelow * height;
    return laid;
}

std::vector<PrivacyRenderer::LaidLine> layoutOn(const AwaySign::Face& face, double awaySince,
                                                int width, int height,
                                                const QPaintDevice& canvas) {
    std::vector<PrivacyRenderer::LaidLine> laid;
    for (const auto& line : PrivacyRenderer::lines(face, awaySince)) {
        if (auto one = laidLine(line, width, height, canvas))
            laid.push_back(std::move(*one));
    }
    double block = 0;
    for (std::size_t i = 0; i < laid.size(); ++i) {
        block += laid[i].ascent + laid[i].descent;
        if (i + 1 < laid.size())
            block += laid[i].spaceBelow;
    }
    double top = blockCentre * height - block / 2;
    for (auto& line : laid) {
        line.x = (width - line.width) / 2;
        line.baseline = top + line.ascent;
        top += line.ascent + line.descent + line.spaceBelow;
    }
    return laid;
}

// An opaque picture of one colour over (0, 0, w, h).
Image solid(const cv::Scalar& bgra, int w, int h) {
    return {cv::Mat(h, w, CV_8UC4, bgra), {0, 0}, {w, h}};
}

// The components are sRGB 0 … 1; the pixels take them clamped.
cv::Scalar opaque(const Backdrop::RGB& rgb) {
    const auto level = [](double c) { return std::round(std::clamp(c, 0.0, 1.0) * 255); };
    return {level(rgb.blue), level(rgb.green), level(rgb.red), 255};
}

void blurReplicated(cv::Mat& bgra, double sigma) {
    if (sigma < smallestShrunkSigma || bgra.cols < blurShrink || bgra.rows < blurShrink) {
        cv::GaussianBlur(bgra, bgra, cv::Size(), sigma, sigma, cv::BORDER_REPLICATE);
        return;
    }
    cv::Mat small;
    cv::resize(bgra, small, cv::Size(bgra.cols / blurShrink, bgra.rows / blurShrink), 0, 0,
               cv::INTER_AREA);
    const double shrunk = sigma / blurShrink;
    cv::GaussianBlur(small, small, cv::Size(), shrunk, shrunk, cv::BORDER_REPLICATE);
    cv::resize(small, bgra, bgra.size(), 0, 0, cv::INTER_LINEAR);
}

// Puts the image at its origin in the buffer; what it does not cover is transparent black.
void renderInto(const Image& image, base::PixelBuffer& buffer) {
    cv::Mat target = base::matView(buffer);
    target.setTo(cv::Scalar::all(0));
    if (image.pixels.empty() || image.pixels.type() != CV_8UC4)
        return;
    const cv::Rect covered = image.region() & cv::Rect(0, 0, target.cols, target.rows);
    if (!covered.empty())
        image.pixels(covered - image.origin).copyTo(target(covered));
}

// The text's alpha, blurred, in black at shadowAlpha, offset downwards: under the text.
void drawShadow(QPainter& painter, const QImage& text, int height) {
    const cv::Mat layer(text.height(), text.width(), CV_8UC4, const_cast<uchar*>(text.constBits()),
                        static_cast<std::size_t>(text.bytesPerLine()));
    cv::Mat alpha;
    cv::extractChannel(layer, alpha, 3);
    const double sigma = shadowSigma * height;
    if (sigma > 0)
        cv::GaussianBlur(alpha, alpha, cv::Size(), sigma, sigma, cv::BORDER_CONSTANT);
    alpha.convertTo(alpha, CV_8U, shadowAlpha);
    // Black premultiplied: only the alpha byte is non-zero.
    QImage shadow(text.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.fill(Qt::transparent);
    cv::Mat shadowPixels(shadow.height(), shadow.width(), CV_8UC4, shadow.bits(),
                         static_cast<std::size_t>(shadow.bytesPerLine()));
    cv::insertChannel(alpha, shadowPixels, 3);
    painter.drawImage(QPointF(0, shadowOffset * height), shadow);
}

}  // namespace

const char* caseName(PrivacyRenderer::Role role) {
    switch (role) {
    case PrivacyRenderer::Role::symbol: return "symbol";
    case PrivacyRenderer::Role::title: return "title";
    case PrivacyRenderer::Role::detail: return "detail";
    case PrivacyRenderer::Role::time: return "time";
    }
    return "";
}

PrivacyRenderer::PrivacyRenderer(base::PixelAllocator allocator)
    : m_buffers(std::move(allocator)) {}

std::optional<base::PixelBuffer> PrivacyRenderer::makePixelBuffer(int width, int height) {
    if (width < 1 || height < 1 || width > base::PixelBuffer::maxSide ||
        height > base::PixelBuffer::maxSide)
        return std::nullopt;
    return m_buffers.puffer(width, height);
}

std::vector<PrivacyRenderer::TextLine> PrivacyRenderer::lines(const AwaySign::Face& face,
                                                              double awaySince) {
    std::vector<TextLine> result;
    if (!face.symbol.empty())
        result.push_back({face.symbol, Role::symbol});
    if (!face.title.empty())
        result.push_back({face.title, Role::title});
    std::size_t start = 0;
    while (start <= face.detail.size()) {
        const auto end = std::min(face.detail.find('\n', start), face.detail.size());
        std::string piece = trimmedSpacesAndTabs(face.detail.substr(start, end - start));
        if (!piece.empty())
            result.push_back({std::move(piece), Role::detail});
        start = end + 1;
    }
    if (face.returnMinutes > 0) {
        if (const auto back = returnTime(awaySince, face.returnMinutes)) {
            const QString time = hoursAndMinutes(back->time(), QLocale());
            const QString text =
                QCoreApplication::translate("PrivacyRenderer", "Zurück um ",
                                            "Schild: Uhrzeit der Rückkehr") +
                time;
            result.push_back({text.toStdString(), Role::time});
        }
    }
    return result;
}

QString PrivacyRenderer::hoursAndMinutes(const QTime& time, const QLocale& locale) {
    const QString format = locale.timeFormat(QLocale::ShortFormat);
    // Drops the seconds field (and a fraction after it) with the separator before it; quoted
    // text stays as it is.
    QString kept;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') quoted = !quoted;
        if (quoted || c != u's') {
            kept += c;
            continue;
        }
        while (!kept.isEmpty() && !kept.back().isLetter() && kept.back() != u'\'') kept.chop(1);
        while (i + 1 < format.size() &&
               (format[i + 1] == u's' || format[i + 1] == u'z' ||
                (format[i + 1] == u'.' && i + 2 < format.size() && format[i + 2] == u'z'))) {
            ++i;
        }
    }
    return locale.toString(time, kept.trimmed());
}

std::vector<PrivacyRenderer::LaidLine> PrivacyRenderer::layout(const AwaySign::Face& face,
                                                               double awaySince, int width,
                                                               int height) {
    // QFont aborts without a GUI application; a missing sign is better than a crash.
    if (!haveGuiApplication() || width < 1 || height < 1)
        return {};
    const QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    return layoutOn(face, awaySince, width, height, device);
}

void PrivacyRenderer::drawSign(const AwaySign::Face& face, double awaySince, TextStyle style,
                               base::PixelBuffer& buffer) {
    if (!haveGuiApplication())
        return;
    QImage canvas = base::imageView(buffer);
    if (canvas.isNull())
        return;
    const int w = canvas.width();
    const int h = canvas.height();
    const auto laid = layoutOn(face, awaySince, w, h, canvas);
    if (laid.empty())
        return;

    // The texts go onto a layer of their own first, so that the shadow can be made of them.
    QImage text(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    text.fill(Qt::transparent);
    {
        QPainter painter(&text);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        for (const LaidLine& line : laid) {
            const auto font = roleFont(line.role, line.size, text);
            if (!font)
                continue;
            painter.setFont(*font);
            painter.setPen(textColor(style, line.role));
            painter.drawText(QPointF(line.x, line.baseline), QString::fromStdString(line.text));
        }
    }
    QPainter painter(&canvas);
    if (style == onPicture)
        drawShadow(painter, text, h);
    painter.drawImage(QPointF(0, 0), text);
}

PrivacyRenderer::TextStyle PrivacyRenderer::textStyleOver(const Backdrop::RGB& ground) {
    const double luma = 0.2126 * ground.red + 0.7152 * ground.green + 0.0722 * ground.blue;
    return luma > brightGroundLuma ? onLightColor : onDarkColor;
}

Image PrivacyRenderer::blurredCamera(const Image& image, int referenceLength,
                                     const cv::Rect& rect) {
    Image result;
    result.extent = image.extent;
    const cv::Rect kept = image.region() & rect;
    if (image.pixels.empty() || kept.empty())
        return result;
    // The blur reaches across the whole picture, so it runs before the cut.
    cv::Mat pixels = image.pixels.clone();
    const float sigma = static_cast<float>(referenceLength) / blurDivisor;
    if (sigma > 0)
        blurReplicated(pixels, sigma);
    adjustSaturationContrast(pixels, cameraSaturation, 1);
    const double step = cameraDarkening * 255;
    cv::subtract(pixels, cv::Scalar(step, step, step, 0), pixels);
    result.pixels = pixels(kept - image.origin);
    result.origin = kept.tl();
    return result;
}

std::optional<Image> PrivacyRenderer::imageBackground(const std::filesystem::path& file,
                                                      const cv::Rect& rect) {
    if (rect.empty())
        return std::nullopt;
    QImageReader reader(QString::fromStdString(file.string()));
    // Sign pictures are stored upright by the import; a tag left in them is not followed.
    reader.setAutoTransform(false);
    QImage decoded = reader.read();
    if (decoded.isNull())
        return std::nullopt;
    decoded.convertTo(QImage::Format_ARGB32_Premultiplied);
    // On little-endian hosts that format's bytes are B G R A.
    const cv::Mat picture(decoded.height(), decoded.width(), CV_8UC4, decoded.bits(),
                          static_cast<std::size_t>(decoded.bytesPerLine()));
    const double scale = std::max(static_cast<double>(rect.width) / picture.cols,
                                  static_cast<double>(rect.height) / picture.rows);
    const cv::Size scaled(std::max(rect.width, static_cast<int>(std::ceil(picture.cols * scale))),
                          std::max(rect.height, static_cast<int>(std::ceil(picture.rows * scale))));
    cv::Mat filled;
    cv::resize(picture, filled, scaled, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const cv::Rect centre((scaled.width - rect.width) / 2, (scaled.height - rect.height) / 2,
                          rect.width, rect.height);
    Image image;
    image.pixels = filled(centre).clone();
    image.origin = rect.tl();
    image.extent = {rect.x + rect.width, rect.y + rect.height};
    return image;
}

std::optional<base::PixelBuffer> PrivacyRenderer::composeSignFrame(const AwaySign::Face& face,
                                                                   double awaySince,
                                                                   const Image& camera, int width,
                                                                   int height) {
    auto buffer = makePixelBuffer(width, height);
    if (!buffer)
        return std::nullopt;
    const cv::Rect frame(0, 0, width, height);
    std::optional<std::pair<Image, TextStyle>> ground;
    if (const auto* color = std::get_if<AwaySign::Background::Color>(&face.background.value)) {
        ground.emplace(solid(opaque(color->rgb), width, height), textStyleOver(color->rgb));
    } else if (std::holds_alternative<AwaySign::Background::Image>(face.background.value) &&
               face.imageURL) {
        // A picture that cannot be read shows the camera instead, as a missing one does.
        if (auto picture = imageBackground(*face.imageURL, frame)) {
            // Brightness down, saturation kept as it is.
            const double step = pictureDarkening * 255;
            cv::subtract(picture->pixels, cv::Scalar(step, step, step, 0), picture->pixels);
            ground.emplace(std::move(*picture), onPicture);
        }
    }
    if (!ground)
        ground.emplace(blurredCamera(camera, height, frame), onPicture);
    renderInto(ground->first, *buffer);
    drawSign(face, awaySince, ground->second, *buffer);
    return buffer;
}

}  // namespace tessora
