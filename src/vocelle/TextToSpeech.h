#pragma once
// The synthesis engine: four model graphs (duration predictor, text encoder, vector estimator,
// vocoder) turn a batch of texts and a voice's style tensors into samples at the set's rate.
// Built once by loadModelSet and never changed; runs on the helper's request thread, one call at
// a time. Failures are descriptions: the first error met while loading, or the one that ended a
// synthesis (nothing of it is kept).

#include <memory>
#include <string>

#include "vocelle/Graph.h"
#include "vocelle/Modellsatz.h"
#include "vocelle/Motor.h"
#include "vocelle/Rauschen.h"
#include "vocelle/UnicodeProcessor.h"

namespace tessora::vocelle {

// A predicted duration at speed s: slowing down always lengthens, speeding up never goes below
// 1.2 s, and a text of at most 1.2 s keeps its duration.
float dauerBeiTempo(float dauer, float tempo);

struct Modelle {
    std::unique_ptr<Graph> dpOrt;
    std::unique_ptr<Graph> textEncOrt;
    std::unique_ptr<Graph> vectorEstOrt;
    std::unique_ptr<Graph> vocoderOrt;
};

class TextToSpeech final : public Motor {
public:
    // The configuration's four sizes must be positive, and the frame size and channel count
    // must fit 64 bits (loadModelSet checks this).
    TextToSpeech(Config cfgs, UnicodeProcessor textProcessor, Modelle modelle,
                 std::unique_ptr<Rauschquelle> rauschen = std::make_unique<Rauschquelle>());

    std::int64_t sampleRate() const override { return m_sampleRate; }

    base::Expected<Synthese, std::string> synthesize(const std::vector<std::string>& texte,
                                                     const std::vector<std::string>& sprachen,
                                                     const Style& stimme, std::int32_t schritte,
                                                     float tempo) override;

    const Config& cfgs() const { return m_cfgs; }

private:
    base::Expected<Synthese, std::string> synthetisiere(const std::vector<std::string>& texte,
                                                        const std::vector<std::string>& sprachen,
                                                        const Style& stimme, std::int32_t schritte,
                                                        float tempo);

    const Config m_cfgs;
    const UnicodeProcessor m_textProcessor;
    Modelle m_modelle;
    const std::int64_t m_sampleRate;
    std::unique_ptr<Rauschquelle> m_rauschen;
};

// Checks a configuration for what the engine divides and multiplies by; "" when it is sound.
std::string pruefeConfig(const Config& cfgs);

// Loads F/tts.json, the four graphs F/<name>.onnx (in this order) with `faeden` threads, and
// F/unicode_indexer.json. The noise source is the kernel's unless a test hands its own.
base::Expected<std::unique_ptr<TextToSpeech>, std::string> loadModelSet(
    const std::string& ordner, std::int32_t faeden,
    std::unique_ptr<Rauschquelle> rauschen = std::make_unique<Rauschquelle>());

}  // namespace tessora::vocelle
