/*
 * Paints a wall, a floor and two to four soft side shapes in integer arithmetic, taking its
 * choices from one random stream. The seed starts the stream and the prompt's digest is folded in
 * before the first choice; from then on the order of the draws is part of the result, so adding or
 * moving one changes the picture for the same seed and prompt. The presence checks need
 * setzeOrdner first, and erstellePipeline prints its warning only if protokolliereWarnungen came
 * before it.
 */
#include "TessoraKI/ErsatzBildPaket.h"

#include <array>
#include <cstdint>
#include <system_error>

#include "TessoraKI/protocol/ModelFile.h"
#include "TessoraKI/protocol/Reporter.h"
#include "base/Digest.h"

namespace tessora::ki {

namespace fs = std::filesystem;

namespace {

// SplitMix64: a small, well-mixed stream whose every step is plain integer arithmetic.
struct SplitMix64 {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 … n − 1
    std::int64_t below(std::int64_t n) { return static_cast<std::int64_t>(next() % std::uint64_t(n)); }
};

struct Farbe {
    std::int64_t r, g, b;
};

// Calm room colours: plaster, sand, sage, dusk blue, clay, stone.
constexpr std::array<Farbe, 6> waende{{{226, 218, 204}, {214, 200, 178}, {184, 196, 178},
                                       {176, 188, 204}, {206, 178, 160}, {196, 196, 190}}};
constexpr std::array<Farbe, 5> dinge{{{92, 124, 86}, {142, 104, 78}, {70, 86, 112}, {188, 160, 112},
                                      {120, 120, 116}}};

// Fixed-point blend: t = 0 gives a, t = 1024 gives b, and the shift by 10 divides by 1024. For 226
// and 92 with t = 420 the sum is 136504 + 38640 = 175144, which gives 171.
Farbe mische(Farbe a, Farbe b, std::int64_t t /* 0…1024 */) {
    return {(a.r * (1024 - t) + b.r * t) >> 10, (a.g * (1024 - t) + b.g * t) >> 10,
            (a.b * (1024 - t) + b.b * t) >> 10};
}

Farbe dunkler(Farbe a, std::int64_t prozent) {
    return {a.r * prozent / 100, a.g * prozent / 100, a.b * prozent / 100};
}

std::uint8_t byte(std::int64_t v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// A soft ellipse: full colour at its centre, fading out smoothly to its rim.
struct Form {
    std::int64_t cx, cy, rx, ry;
    Farbe farbe;
    std::int64_t deckung;  // 0…1024
};

}  // namespace

// The text encoder's folder is ignored: zeilenDa resolves every row, the encoder's included,
// against the models folder.
void ErsatzBildPaket::setzeOrdner(const fs::path& modelle, const fs::path&) { m_ordner = modelle; }

// first must be at least 1, since row 1 is files[0]. Comparing last with the table's length up
// front keeps each index in range; an unavailable or too short table counts as absent parts.
bool ErsatzBildPaket::zeilenDa(std::size_t first, std::size_t last) const {
    const auto table = currentModelTable();
    if (!table || table->files.size() < last) return false;
    for (std::size_t row = first; row <= last; ++row) {
        const ModelFile& file = table->files[row - 1];
        std::error_code ec;
        const auto size = fs::file_size(file.location(m_ordner), ec);
        if (ec || static_cast<std::int64_t>(size) != file.size) return false;
    }
    return true;
}

// These ranges follow the table's row order, so inserting or moving a row there means changing
// them here.
bool ErsatzBildPaket::transformerDa() const { return zeilenDa(1, 3); }
bool ErsatzBildPaket::decoderDa() const { return zeilenDa(4, 5); }
bool ErsatzBildPaket::textEncoderDa() const { return zeilenDa(6, 13); }

base::Expected<void, std::string> ErsatzBildPaket::erstellePipeline(const PipelineEinstellungen&) {
    if (m_warnungen) schreibeTextzeile(warnung);
    return {};
}

base::Expected<RgbBild, std::string> ErsatzBildPaket::erzeuge(const ErzeugenEinstellungen& e) {
    const std::int64_t w = e.breite, h = e.hoehe;
    if (w < 1 || h < 1 || w > 8192 || h > 8192)
        return base::Unexpected("Bildgröße nicht möglich: " + std::to_string(w) + "x" + std::to_string(h));

    SplitMix64 zufall{e.seed};
    const auto digest = base::sha256(base::ByteView(
        reinterpret_cast<const std::uint8_t*>(e.prompt.data()), e.prompt.size()));
    // The digest's 32 bytes enter as four words, built low byte first by shifts, so the machine's
    // byte order plays no part. Stepping the stream after each word makes their order count, which
    // XOR alone would not. If hashing fails, the seed alone decides the picture.
    if (digest)
        for (std::size_t i = 0; i < digest->size(); i += 8) {
            std::uint64_t word = 0;
            for (std::size_t k = 0; k < 8; ++k) word |= std::uint64_t((*digest)[i + k]) << (8 * k);
            zufall.state ^= word;
            (void)zufall.next();
        }

    const Farbe oben = waende[std::size_t(zufall.below(waende.size()))];
    const Farbe unten = dunkler(waende[std::size_t(zufall.below(waende.size()))], 88);
    const Farbe boden = dunkler(mische(oben, dinge[std::size_t(zufall.below(dinge.size()))], 420), 70);
    // The floor starts at 64.0 to 69.9 percent of the height: for h = 1000 at row 640 to 699.
    const std::int64_t bodenOben = h * (640 + zufall.below(60)) / 1000;

    // a few soft things near the left and right walls, nothing in the middle
    std::vector<Form> formen;
    const std::int64_t anzahl = 2 + zufall.below(3);
    for (std::int64_t i = 0; i < anzahl; ++i) {
        const bool links = i % 2 == 0;
        // The + 1 keeps both radii above zero in small pictures; they are divisors in the pixel
        // loop.
        const std::int64_t rx = w * (40 + zufall.below(50)) / 1000 + 1;
        const std::int64_t ry = h * (120 + zufall.below(200)) / 1000 + 1;
        const std::int64_t rand = w * (30 + zufall.below(140)) / 1000;
        // Braces evaluate their parts left to right, so the draws inside keep a fixed order; plain
        // function arguments would not promise that.
        formen.push_back({links ? rand : w - 1 - rand, bodenOben - ry / 2 + zufall.below(ry / 3 + 1), rx, ry,
                          dinge[std::size_t(zufall.below(dinge.size()))], 600 + zufall.below(300)});
    }
    if (e.fortschritt) e.fortschritt(1, 4);

    RgbBild bild{w, h, std::vector<std::uint8_t>(std::size_t(w * h * 3))};
    const std::uint64_t korn = zufall.next();
    for (std::int64_t y = 0; y < h; ++y) {
        if (e.fortschritt && y == h / 3) e.fortschritt(2, 4);
        if (e.fortschritt && y == 2 * h / 3) e.fortschritt(3, 4);
        Farbe zeile;
        if (y < bodenOben) {
            zeile = mische(oben, unten, bodenOben > 1 ? y * 1024 / bodenOben : 0);
        } else {
            // the floor darkens a little towards the viewer, with a soft edge at the wall
            const std::int64_t tiefe = h - bodenOben > 1 ? (y - bodenOben) * 1024 / (h - bodenOben) : 0;
            zeile = dunkler(boden, 100 - tiefe * 18 / 1024);
            const std::int64_t kante = y - bodenOben;
            // Six rows fade from the wall's lowest colour into the floor: weight 146 of 1024 in
            // the first, 877 in the sixth.
            if (kante < 6) zeile = mische(unten, zeile, (kante + 1) * 1024 / 7);
        }
        std::uint8_t* out = bild.rgb.data() + std::size_t(y * w * 3);
        for (std::int64_t x = 0; x < w; ++x) {
            Farbe c = zeile;
            for (const Form& f : formen) {
                const std::int64_t dx = (x - f.cx) * 1024 / f.rx, dy = (y - f.cy) * 1024 / f.ry;
                // Squared distance from the centre, with 1024 as the rim. Halfway out along one
                // axis dx = 512, d2 = 256 and a = 768, which squares to 576; with deckung 600 the
                // blend weight is 337.
                const std::int64_t d2 = (dx * dx + dy * dy) >> 10;
                if (d2 >= 1024) continue;
                std::int64_t a = 1024 - d2;
                a = (a * a) >> 10;
                c = mische(c, f.farbe, (a * f.deckung) >> 10);
            }
            // fine grain: a hash of the position and the stream, ±3 levels
            std::uint64_t z = korn ^ (std::uint64_t(y) << 32 | std::uint64_t(x));
            z = (z ^ (z >> 33)) * 0xFF51AFD7ED558CCDull;
            z ^= z >> 33;
            const std::int64_t g = std::int64_t(z % 7) - 3;
            out[0] = byte(c.r + g);
            out[1] = byte(c.g + g);
            out[2] = byte(c.b + g);
            out += 3;
        }
    }
    if (e.fortschritt) e.fortschritt(4, 4);
    return bild;
}

}  // namespace tessora::ki
