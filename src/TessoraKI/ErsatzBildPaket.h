#pragma once
// The stand-in for the text-to-image package: it says plainly that no image model runs here,
// and computes a calm, room-like picture from the seed and the prompt's SHA-256 (a wall
// gradient, a floor band in the lower third, soft shapes near the side edges, nothing in the
// middle, fine grain), the same bytes on every machine. Its parts count as present when every
// table row of that part exists with its size; it never reads the files.
// Thread: the helper's main flow.

#include <filesystem>
#include <optional>
#include <string>

#include "TessoraKI/BildPaket.h"

namespace tessora::ki {

class ErsatzBildPaket final : public BildPaket {
public:
    static constexpr const char* warnung =
        "TessoraKI: Ersatzgenerator, kein Bildmodell auf diesem System – das Bild ist ein berechnetes Muster";

    void setzeOrdner(const std::filesystem::path& modelle, const std::filesystem::path& textEncoder) override;
    void protokolliereWarnungen() override { m_warnungen = true; }

    bool transformerDa() const override;
    bool decoderDa() const override;
    bool textEncoderDa() const override;

    base::Expected<void, std::string> erstellePipeline(const PipelineEinstellungen& e) override;
    base::Expected<RgbBild, std::string> erzeuge(const ErzeugenEinstellungen& e) override;

    std::string digitalSourceType() const override {
        return "http://cv.iptc.org/newscodes/digitalsourcetype/algorithmicMedia";
    }
    std::string creatorTool() const override { return "Tessora, Ersatzbild ohne KI-Modell"; }
    std::optional<std::string> ersterFortschrittsText() const override {
        return "Ersatzgenerator ohne KI-Modell";
    }

private:
    // Rows first…last (1-based) of the table exist with their sizes.
    bool zeilenDa(std::size_t first, std::size_t last) const;

    std::filesystem::path m_ordner;
    bool m_warnungen = false;
};

}  // namespace tessora::ki
