#pragma once
// A loaded model folder: the encoder and decoder with their weights, config.json and the
// vocabularies. Loading refuses what it would not compute faithfully: a variable that asks for
// something this runtime lacks, or one it does not know, is named in the Fehler. Immutable once
// loaded, so jobs share it without locks. Thread: any, read-only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "inference/seq2seq/Decoder.h"
#include "inference/seq2seq/Encoder.h"
#include "inference/seq2seq/Gewichte.h"
#include "inference/seq2seq/Konfiguration.h"
#include "inference/seq2seq/Vokabular.h"

namespace tessora::seq2seq {

class Modell {
public:
    static std::unique_ptr<const Modell> lade(const std::filesystem::path& ordner,
                                              Rechentyp rechentyp);
    // From a parsed model.bin whose bytes stay readable during the call; for tests.
    static std::unique_ptr<const Modell> aus(const ModellDatei& datei, Konfiguration konfiguration,
                                             Vokabular quelle, Vokabular ziel, Rechentyp rechentyp);

    const Konfiguration& konfiguration() const { return m_konfiguration; }
    const Vokabular& quellVokabular() const { return m_quelle; }
    const Vokabular& zielVokabular() const { return m_ziel; }
    const Encoder& encoder() const { return *m_encoder; }
    const Decoder& decoder() const { return *m_decoder; }

    std::uint32_t startId() const { return m_startId; }
    std::uint32_t endId() const { return m_endId; }

    // Source texts as ids, unknown ones as the unknown id, with bos and eos as config.json says.
    std::vector<std::uint32_t> quellIds(const std::vector<std::string>& texte) const;
    std::vector<std::uint32_t> zielIds(const std::vector<std::string>& texte) const;

private:
    Modell() = default;

    Konfiguration m_konfiguration;
    Vokabular m_quelle;
    Vokabular m_ziel;
    std::unique_ptr<Gewichte> m_gewichte;  // the layers point into it
    std::optional<Encoder> m_encoder;
    std::optional<Decoder> m_decoder;
    std::uint32_t m_quellUnk = 0;
    std::uint32_t m_zielUnk = 0;
    std::optional<std::uint32_t> m_quellBos;
    std::optional<std::uint32_t> m_quellEos;
    std::uint32_t m_startId = 0;
    std::uint32_t m_endId = 0;
};

}  // namespace tessora::seq2seq
