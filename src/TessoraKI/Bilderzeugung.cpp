/*
 * Makes one picture from a prompt and writes it as a PNG whose XMP text names its source type and
 * creator tool. erzeugeBild() checks the models, builds the pipeline, generates, writes and
 * reports progress along the way. schreibePNG() fills a side file and renames it to the target, so
 * the target name does not show a half-written picture. Failures are returned as KIFailure, and
 * the caller sends the message.
 */
#include "TessoraKI/Bilderzeugung.h"

#include <fcntl.h>
#include <png.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <system_error>

#include "TessoraKI/protocol/ModelDownload.h"
#include "TessoraKI/protocol/Reporter.h"

namespace tessora::ki {

namespace fs = std::filesystem;

namespace {

// XML's five escapes, for the two property values.
std::string xmlText(const std::string& text) {
    // Each character is handled once, so the ampersand of an escape just added is not escaped
    // again.
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// libpng reports errors by longjmp; this keeps the jump inside one C-style function.
bool schreibePixel(FILE* file, const RgbBild& bild, const std::string& xmp) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // A libpng error further down returns here with a non-zero value. Nothing with a destructor
    // may be created below, since the jump would skip it, and png and info must keep their values
    // until then.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(bild.breite), png_uint_32(bild.hoehe), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text text{};
    text.compression = PNG_ITXT_COMPRESSION_NONE;
    // The keyword under which readers look for XMP in a PNG text chunk.
    text.key = const_cast<char*>("XML:com.adobe.xmp");
    text.text = const_cast<char*>(xmp.c_str());
    text.itxt_length = xmp.size();
    text.lang = const_cast<char*>("");
    text.lang_key = const_cast<char*>("");
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);  // the text goes out before the image data
    // Rows are packed, so row y starts at y * breite * 3: at width 4, row 2 starts at byte 24. The
    // buffer must hold hoehe * breite * 3 bytes.
    for (std::int64_t y = 0; y < bild.hoehe; ++y)
        png_write_row(png, bild.rgb.data() + std::size_t(y * bild.breite * 3));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void setzeModellOrdner(BildPaket& paket, const fs::path& ordner) {
    // A folder that cannot be created is not reported here; the package is given the path either
    // way.
    std::error_code ignored;
    fs::create_directories(ordner, ignored);
    paket.setzeOrdner(ordner, ordner);
}

bool modelleBereit(const BildPaket& paket, const fs::path& ordner) {
    // The file check runs first, and the package is asked only when it succeeds.
    return ModelDownload::istVollstaendig(ordner) && paket.transformerDa() && paket.decoderDa() &&
           paket.textEncoderDa();
}

std::string xmpPaket(const std::string& digitalSourceType, const std::string& creatorTool) {
    return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
           "<rdf:Description rdf:about=\"\""
           " xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\""
           " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
           "<Iptc4xmpExt:DigitalSourceType>" + xmlText(digitalSourceType) +
           "</Iptc4xmpExt:DigitalSourceType>"
           "<xmp:CreatorTool>" + xmlText(creatorTool) + "</xmp:CreatorTool>"
           "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

base::Expected<void, KIFailure> schreibePNG(const RgbBild& bild, const fs::path& ausgabe,
                                            const std::string& digitalSourceType,
                                            const std::string& creatorTool) {
    // Appended to the full name ("bild.png.teil"), which keeps the side file in the target's
    // folder and the rename within one file system.
    fs::path teil = ausgabe;
    teil += ".teil";
    // Truncates a partial file left behind by an earlier run.
    const int fd = ::open(teil.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return base::Unexpected(KIFailure(KIError::write));
    FILE* file = ::fdopen(fd, "wb");
    // Until fdopen succeeds the descriptor must be closed by hand; afterwards fclose closes it.
    if (!file) {
        ::close(fd);
        return base::Unexpected(KIFailure(KIError::write));
    }
    bool ok = schreibePixel(file, bild, xmpPaket(digitalSourceType, creatorTool));
    // The order matters: fflush hands the buffered bytes to the system, fsync puts them on disk,
    // fclose ends the descriptor. ok stands on the right of each && so that every step runs even
    // after a failure and the file is closed regardless.
    ok = std::fflush(file) == 0 && ok;
    ok = ::fsync(fd) == 0 && ok;
    ok = std::fclose(file) == 0 && ok;
    // a failed write leaves its partial file, as a killed one does
    if (!ok) return base::Unexpected(KIFailure(KIError::write));
    // The picture is complete on disk by now; a failed rename carries the system's own error text
    // rather than KIError::write.
    if (::rename(teil.c_str(), ausgabe.c_str()) != 0)
        return base::Unexpected(KIFailure(std::error_code(errno, std::generic_category()).message()));
    return {};
}

base::Expected<void, KIFailure> erzeugeBild(BildPaket& paket, const Auftrag& auftrag) {
    if (!modelleBereit(paket, auftrag.ordner)) return base::Unexpected(KIFailure(KIError::incomplete));
    Reporter reporter;
    if (auto made = paket.erstellePipeline(PipelineEinstellungen{}); !made)
        return base::Unexpected(KIFailure(made.error()));
    reporter.report(0.02, paket.ersterFortschrittsText());
    ErzeugenEinstellungen e;
    e.prompt = auftrag.prompt;
    e.breite = auftrag.breite;
    e.hoehe = auftrag.hoehe;
    e.seed = auftrag.seed;
    // reporter is captured by reference and lives in this call, so the package must not call back
    // once erzeuge has returned.
    e.fortschritt = [&reporter](std::int64_t schritt, std::int64_t gesamt) {
        // Maps the steps to 0.15 up to 0.95: of 4 steps, the first reports 0.35 and the last 0.95.
        // A total of zero counts as 1 to avoid dividing by zero.
        reporter.report(double(schritt) * 0.8 / double(std::max<std::int64_t>(gesamt, 1)) + 0.15);
    };
    auto bild = paket.erzeuge(e);
    if (!bild) return base::Unexpected(KIFailure(bild.error()));
    if (auto written = schreibePNG(*bild, auftrag.ausgabe, paket.digitalSourceType(), paket.creatorTool());
        !written)
        return written;
    // Sent only after the file has its final name.
    reporter.report(1.0);
    return {};
}

}  // namespace tessora::ki
