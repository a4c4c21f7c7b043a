/*
 * Runs a batch of texts through four model graphs to get audio samples, and loads the set these
 * graphs belong to. In a synthesis the texts become ids and a mask, the predicted durations are
 * adapted to the tempo and set the size of a noisy latent, the vector estimator refines that
 * latent step by step, and the vocoder turns it into samples. Failed runs and outputs that are too
 * short end the call with a text, and exceptions are turned into one at the public entry. Loading
 * checks the configuration first, because the later size arithmetic relies on it.
 */
#include "vocelle/TextToSpeech.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "vocelle/Zahlen.h"

namespace tessora::vocelle {

namespace {

std::string zuWenige(const std::string& modell, const std::string& ausgabe, std::size_t hat,
                     std::size_t braucht) {
    return modell + ": „" + ausgabe + "“ hat " + std::to_string(hat) + " Werte, gebraucht werden " +
           std::to_string(braucht);
}

// Joins the rows in order, which gives the row-major layout the tensors expect. The rows must be
// equally long for the result to match a [b, length] shape; UnicodeProcessor::process pads its
// rows for this.
template <class T>
std::vector<T> flach(const std::vector<std::vector<T>>& zeilen) {
    std::vector<T> werte;
    for (const auto& zeile : zeilen) werte.insert(werte.end(), zeile.begin(), zeile.end());
    return werte;
}

// A step value is passed once per text, as a tensor of shape [b].
onnx::Tensor gleicheWerte(std::int64_t b, float wert) {
    return onnx::Tensor::aus({b}, std::vector<float>(static_cast<std::size_t>(b), wert));
}

}  // namespace

// The second operand is the floor. At tempo 2, 6 s becomes 3 s, 2 s stops at 1.2 s instead of 1 s,
// and 0.8 s stays 0.8 s. At tempo 0.5 the division wins, so 0.8 s becomes 1.6 s.
float dauerBeiTempo(float dauer, float tempo) { return std::max(dauer / tempo, std::min(dauer, 1.2f)); }

std::string pruefeConfig(const Config& cfgs) {
    const std::pair<const char*, std::int64_t> werte[] = {
        {"ae.sample_rate", cfgs.ae.sample_rate},
        {"ae.base_chunk_size", cfgs.ae.base_chunk_size},
        {"ttl.chunk_compress_factor", cfgs.ttl.chunk_compress_factor},
        {"ttl.latent_dim", cfgs.ttl.latent_dim}};
    // The array order decides which entry is reported when several are not positive.
    for (const auto& [name, wert] : werte) {
        if (wert <= 0) return std::string("„") + name + "“ muss größer als 0 sein";
    }
    std::int64_t produkt;
    // The products themselves are discarded and just the overflow flags count. The first product
    // is the frame size, the second the channel count.
    if (__builtin_mul_overflow(cfgs.ae.base_chunk_size, cfgs.ttl.chunk_compress_factor, &produkt) ||
        __builtin_mul_overflow(cfgs.ttl.latent_dim, cfgs.ttl.chunk_compress_factor, &produkt)) {
        return "Frame-Größe oder Kanalzahl passt nicht in 64 Bit";
    }
    return {};
}

TextToSpeech::TextToSpeech(Config cfgs, UnicodeProcessor textProcessor, Modelle modelle,
                           std::unique_ptr<Rauschquelle> rauschen)
    : m_cfgs(cfgs),
      m_textProcessor(std::move(textProcessor)),
      m_modelle(std::move(modelle)),
      m_sampleRate(cfgs.ae.sample_rate),
      m_rauschen(std::move(rauschen)) {}

base::Expected<Synthese, std::string> TextToSpeech::synthesize(const std::vector<std::string>& texte,
                                                               const std::vector<std::string>& sprachen,
                                                               const Style& stimme, std::int32_t schritte,
                                                               float tempo) {
    if (texte.empty()) return base::unexpected(std::string("Synthese ohne Text"));
    // Extra languages are accepted and ignored, since text i is paired with language i.
    if (sprachen.size() < texte.size()) return base::unexpected(std::string("Synthese ohne Sprache je Text"));
    if (schritte < 0) return base::unexpected("Schrittzahl ungültig: " + std::to_string(schritte));
    // Written as a negated comparison so that NaN is refused too. An infinite tempo would divide
    // every duration down to 0.
    if (!(tempo > 0.0f) || !std::isfinite(tempo)) {
        return base::unexpected("Tempo ungültig: " + zahlText(tempo) + " (positiv und endlich verlangt)");
    }
    // Exceptions from text preparation or tensor building end here as descriptions. An unknown
    // language code does not: preprocessText aborts the process on it, so callers must check codes
    // with istSprache beforehand.
    try {
        return synthetisiere(texte, sprachen, stimme, schritte, tempo);
    } catch (const std::bad_alloc&) {
        return base::unexpected(std::string("Synthese: Speicher erschöpft"));
    } catch (const std::exception& fehler) {
        return base::unexpected(std::string("Synthese: ") + fehler.what());
    }
}

// Expects the arguments synthesize has checked. It may throw, and it returns the first model error
// as it is.
base::Expected<Synthese, std::string> TextToSpeech::synthetisiere(const std::vector<std::string>& texte,
                                                                  const std::vector<std::string>& sprachen,
                                                                  const Style& stimme,
                                                                  std::int32_t schritte, float tempo) {
    const auto b = static_cast<std::int64_t>(texte.size());
    // The processor pads all texts to the longest one, so ids and mask share the width
    // `text.laenge`.
    const TextIds text = m_textProcessor.process(texte, sprachen);
    const onnx::Tensor textIds = onnx::Tensor::aus({b, text.laenge}, flach(text.ids));
    const onnx::Tensor textMask = onnx::Tensor::aus({b, 1, text.laenge}, flach(text.maske));

    auto dauer = m_modelle.dpOrt->lauf(
        {{"text_ids", textIds}, {"style_dp", stimme.dp}, {"text_mask", textMask}}, "duration");
    if (!dauer) return base::unexpected(dauer.error());
    std::vector<float> dauern = dauer->alsFloats();
    // One duration per text is needed. Fewer are an error, and surplus values are cut off below.
    if (dauern.size() < texte.size()) {
        return base::unexpected(zuWenige("duration_predictor.onnx", "duration", dauern.size(), texte.size()));
    }
    dauern.resize(texte.size());
    // The tempo must be applied before the latent is drawn, because the latent is sized from these
    // durations. They are also what the caller gets back.
    for (float& d : dauern) d = dauerBeiTempo(d, tempo);

    auto textEmb = m_modelle.textEncOrt->lauf(
        {{"text_ids", textIds}, {"style_ttl", stimme.ttl}, {"text_mask", textMask}}, "text_emb");
    if (!textEmb) return base::unexpected(textEmb.error());

    auto latent = sampleNoisyLatent(dauern, static_cast<float>(m_sampleRate), m_cfgs.ae.base_chunk_size,
                                    m_cfgs.ttl.chunk_compress_factor, m_cfgs.ttl.latent_dim, *m_rauschen);
    if (!latent) return base::unexpected(latent.error());
    const std::vector<std::int64_t> form = {b, latent->kanaele, latent->frames};
    // Must be read before the values are moved out below; each step's output is measured against
    // this count.
    const std::size_t anzahl = latent->werte.size();

    // Built once: the model gets step index and count and returns the next latent directly.
    // Tensors share their buffers, so the inputs that stay the same cost nothing per step.
    onnx::Eingaben schritt = {{"text_emb", textEmb.value()},
                              {"style_ttl", stimme.ttl},
                              {"latent_mask", onnx::Tensor::aus({b, 1, latent->frames}, flach(latent->maske))},
                              {"text_mask", textMask},
                              {"total_step", gleicheWerte(b, static_cast<float>(schritte))}};
    std::vector<float> werte = std::move(latent->werte);
    // With 4 steps, current_step runs 0, 1, 2, 3 while total_step stays 4. With 0 steps the loop
    // is skipped and the vocoder receives the initial noise.
    for (std::int32_t k = 0; k < schritte; ++k) {
        // These two entries are replaced on each pass; the other inputs stay as built above.
        schritt["current_step"] = gleicheWerte(b, static_cast<float>(k));
        schritt["noisy_latent"] = onnx::Tensor::aus(form, werte);
        auto neu = m_modelle.vectorEstOrt->lauf(schritt, "denoised_latent");
        if (!neu) return base::unexpected(neu.error());
        std::vector<float> naechste = neu->alsFloats();
        // The output becomes the next input under the same shape, so it must fill it: a shorter
        // one is an error, a longer one is cut.
        if (naechste.size() < anzahl) {
            return base::unexpected(zuWenige("vector_estimator.onnx", "denoised_latent", naechste.size(), anzahl));
        }
        naechste.resize(anzahl);
        werte = std::move(naechste);
    }

    auto wav = m_modelle.vocoderOrt->lauf({{"latent", onnx::Tensor::aus(form, werte)}}, "wav_tts");
    if (!wav) return base::unexpected(wav.error());
    // The vocoder runs once for the whole batch, so the samples of all texts come back in one flat
    // vector.
    return Synthese{wav->alsFloats(), std::move(dauern)};
}

// Stops at the first part that fails; whatever was loaded before is released by its owners on
// return.
base::Expected<std::unique_ptr<TextToSpeech>, std::string> loadModelSet(const std::string& ordner,
                                                                        std::int32_t faeden,
                                                                        std::unique_ptr<Rauschquelle> rauschen) {
    const std::string tts = ordner + "/tts.json";
    auto cfgs = leseConfig(tts);
    if (!cfgs) return base::unexpected(cfgs.error());
    // Checked before a graph is loaded, so a bad configuration costs no model loading. The file
    // name is put in front because pruefeConfig knows just the keys.
    if (auto fehler = pruefeConfig(*cfgs); !fehler.empty()) return base::unexpected(tts + ": " + fehler);

    // Wraps a session as a Graph, the interface the engine calls, and turns a load error into
    // text.
    const auto lade = [&](const char* name) -> base::Expected<std::unique_ptr<Graph>, std::string> {
        auto sitzung = onnx::Sitzung::lade(ordner + "/" + name, faeden);
        if (!sitzung) return base::unexpected(onnx::describe(sitzung.error()));
        return std::unique_ptr<Graph>(std::make_unique<SitzungsGraph>(std::move(sitzung).value()));
    };
    Modelle modelle;
    // Each file name is paired with the address of its slot in `modelle`, so that object must stay
    // in place until the loop is done; it is moved into the engine afterwards.
    const std::pair<const char*, std::unique_ptr<Graph>*> reihe[] = {
        {"duration_predictor.onnx", &modelle.dpOrt},
        {"text_encoder.onnx", &modelle.textEncOrt},
        {"vector_estimator.onnx", &modelle.vectorEstOrt},
        {"vocoder.onnx", &modelle.vocoderOrt}};
    for (const auto& [name, ziel] : reihe) {
        auto graph = lade(name);
        if (!graph) return base::unexpected(graph.error());
        *ziel = std::move(graph).value();
    }

    auto indexer = leseIndexer(ordner + "/unicode_indexer.json");
    if (!indexer) return base::unexpected(indexer.error());
    return std::make_unique<TextToSpeech>(*cfgs, UnicodeProcessor(std::move(indexer).value()), std::move(modelle),
                                          std::move(rauschen));
}

}  // namespace tessora::vocelle
