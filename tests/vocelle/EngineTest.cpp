// The synthesis engine with scripted models: speed rule, latent sizes and mask, the noise, the
// denoising loop and what the engine refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>

#include "Helfer.h"
#include "vocelle/Rauschen.h"
#include "vocelle/TextToSpeech.h"

namespace tessora::vocelle {
namespace {

using onnx::Tensor;

// A noise source that hands out the given 32-bit words, then zeros.
Rauschquelle::Fueller worte(std::vector<std::uint32_t> folge) {
    // The list and the position sit behind shared pointers, so the lambda can advance without
    // being mutable, and a copy of it carries on at the same word instead of starting over.
    auto rest = std::make_shared<std::vector<std::uint32_t>>(std::move(folge));
    auto stelle = std::make_shared<std::size_t>(0);
    return [rest, stelle](std::span<std::byte> ziel) {
        // Fills whole 32-bit words only; a rest of one to three bytes at the end of the target is
        // left as it was.
        for (std::size_t i = 0; i + 4 <= ziel.size(); i += 4) {
            const std::uint32_t w = *stelle < rest->size() ? (*rest)[(*stelle)++] : 0;
            std::memcpy(ziel.data() + i, &w, 4);
        }
    };
}

TEST(Tempo, DauerBeiTempo) {
    // The rows fit a floor of 1.2 s for sped-up speech: 3.0 / 2 is 1.5 and stays, 2.0 / 2.5 would
    // be 0.8 and is held at 1.2. A prediction already below 1.2 s keeps its own length, as 0.8
    // does at tempo 2, while slowing down stretches freely.
    const struct {
        float dauer, tempo, ergebnis;
    } faelle[] = {
        {0.8f, 2.0f, 0.8f}, {3.0f, 2.0f, 1.5f}, {2.0f, 2.5f, 1.2f}, {1.0f, 0.5f, 2.0f},
        {1.2f, 2.5f, 1.2f}, {0.0f, 1.0f, 0.0f}, {5.0f, 1.0f, 5.0f},
    };
    for (const auto& fall : faelle) {
        EXPECT_FLOAT_EQ(dauerBeiTempo(fall.dauer, fall.tempo), fall.ergebnis) << fall.dauer << " @ " << fall.tempo;
    }
}

TEST(Latent, LaengenUndKanaele) {
    // rate 1000, base chunk 10, compression 2: 20 samples per frame
    const struct {
        float dauer;
        // Frames round up: 0.99 s is 990 samples, or 49.5 frames, and gives 50; a single sample
        // still takes a whole frame, 21 samples take two, and only a duration of 0 gives none.
        std::int64_t frames;
    } faelle[] = {{1.0f, 50}, {0.99f, 50}, {0.001f, 1}, {0.0f, 0}, {0.02f, 1}, {0.021f, 2}};
    for (const auto& fall : faelle) {
        Rauschquelle rauschen;
        const auto latent = sampleNoisyLatent({fall.dauer}, 1000.0f, 10, 2, 3, rauschen);
        ASSERT_TRUE(latent) << latent.error();
        EXPECT_EQ(latent->frames, fall.frames) << fall.dauer;
        // Channels are the compression 2 times the latent dimension 3, whatever the duration.
        EXPECT_EQ(latent->kanaele, 6);
        EXPECT_EQ(latent->werte.size(), static_cast<std::size_t>(6 * fall.frames));
        EXPECT_EQ(latent->maske, (std::vector<std::vector<float>>{std::vector<float>(fall.frames, 1.0f)}));
    }
}

TEST(Latent, KuerzererTextBeginntHinterSeinemEndeBeiNull) {
    Rauschquelle rauschen;
    // The longest text sets the frame count of the whole batch: 1.0 s needs 50 frames, 0.6 s only
    // 30, so the second row has 20 frames of padding.
    const auto latent = sampleNoisyLatent({1.0f, 0.6f}, 1000.0f, 10, 2, 3, rauschen);
    ASSERT_TRUE(latent) << latent.error();
    ASSERT_EQ(latent->frames, 50);
    for (std::int64_t t = 0; t < 50; ++t) {
        EXPECT_EQ(latent->maske[0][t], 1.0f);
        EXPECT_EQ(latent->maske[1][t], t < 30 ? 1.0f : 0.0f) << t;
    }
    int ungleichNull = 0;
    for (std::int64_t c = 0; c < 6; ++c) {
        for (std::int64_t t = 0; t < 50; ++t) {
            // The values lie flat in the order text, channel, frame, so the second text starts
            // after the 6 channels of 50 frames of the first.
            const float wert = latent->werte[static_cast<std::size_t>((6 + c) * 50 + t)];
            if (t >= 30) {
                EXPECT_EQ(wert, 0.0f) << c << "/" << t;
            } else if (wert != 0.0f) {
                ++ungleichNull;
            }
        }
    }
    // Without this count an all-zero row would pass the loop above. A normal draw is exactly 0 so
    // rarely that all 180 unmasked values can be expected to differ from it.
    EXPECT_EQ(ungleichNull, 6 * 30);
}

TEST(Latent, UngueltigeDauern) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // 1e19 is finite, but at 1000 Hz it means 1e22 samples, beyond a 64-bit integer. The valid 0.5
    // in front shows that one bad entry refuses the whole batch.
    for (const float dauer : {-0.5f, nan, inf, -inf, 1e19f}) {
        Rauschquelle rauschen;
        const auto latent = sampleNoisyLatent({0.5f, dauer}, 1000.0f, 10, 2, 3, rauschen);
        ASSERT_FALSE(latent) << dauer;
        EXPECT_TRUE(latent.error().starts_with("Dauer ungültig: ")) << latent.error();
    }
    EXPECT_EQ(dauerFehler(-0.5f, 1000.0f), "Dauer ungültig: -0.5 s bei 1000 Hz");
    // Negative zero compares equal to zero, so it counts as an empty duration and not as a
    // negative one.
    EXPECT_EQ(dauerFehler(-0.0f, 1000.0f), "");
}

TEST(Rauschen, GleichverteiltOhneModuloVerzerrungUndBoxMuller) {
    // 255 * (2^24 + 1) = 4278190335 and above are drawn again
    Rauschquelle folge(worte({0xFFFFFFFFu, 4278190335u, 4278190334u, 16777217u, 5u}));
    // The first two words are rejected. The third is 255 * 16777217 - 1, whose remainder is
    // 16777216, the largest result there is; the next word, 16777217 itself, wraps to 0.
    EXPECT_EQ(folge.ganzzahl(), 16777216u);
    EXPECT_EQ(folge.ganzzahl(), 0u);
    EXPECT_EQ(folge.ganzzahl(), 5u);

    // r = 0, 0: u1 = 0.0001, u2 = 0; r = 2^24: u1 = 1 gives 0
    Rauschquelle grenzen(worte({0u, 0u, 16777216u, 12345u}));
    // The lower bound on u1 keeps the logarithm finite. With u2 = 0 the cosine is 1, so this draw,
    // about 4.29, is also the largest magnitude the formula can give.
    EXPECT_NEAR(grenzen.normal(), std::sqrt(-2.0 * std::log(0.0001)), 1e-5);
    EXPECT_EQ(grenzen.normal(), 0.0f);

    // the kernel's source: two draws of a latent differ
    Rauschquelle system;
    const auto a = sampleNoisyLatent({1.0f}, 1000.0f, 10, 2, 3, system);
    const auto b = sampleNoisyLatent({1.0f}, 1000.0f, 10, 2, 3, system);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->werte, b->werte);
    double summe = 0, quadrate = 0;
    for (const float x : a->werte) {
        summe += x;
        quadrate += double(x) * x;
    }
    const double n = static_cast<double>(a->werte.size());
    // The latent has 6 * 50 = 300 values, so the mean scatters by about 0.06 and the mean square
    // by about 0.08. Both tolerances are several times wider, which keeps a test on unseeded noise
    // from failing by chance.
    EXPECT_NEAR(summe / n, 0.0, 0.35);
    EXPECT_NEAR(quadrate / n, 1.0, 0.4);
}

// One scripted model: its answer and every call's input names and tensors.
struct Aufruf {
    onnx::Eingaben eingaben;
    std::string ausgabe;
};

// Stands in for one ONNX model. It logs into a vector owned by the test, because the engine takes
// ownership of the graph and the test could not reach a log inside it.
class SkriptGraph final : public Graph {
public:
    using Antwort = std::function<base::Expected<Tensor, std::string>(const onnx::Eingaben&)>;
    SkriptGraph(std::vector<Aufruf>& log, Antwort antwort) : m_log(log), m_antwort(std::move(antwort)) {}

    base::Expected<Tensor, std::string> lauf(const onnx::Eingaben& eingaben, const std::string& ausgabe) override {
        // Logged before the answer is made, so a call that ends in an error is counted too.
        m_log.push_back({eingaben, ausgabe});
        return m_antwort(eingaben);
    }

private:
    std::vector<Aufruf>& m_log;
    Antwort m_antwort;
};

// Builds an engine from four scripted models. The graphs refer to the logs in here and their
// answers capture this object, so it must outlive the engine and stay where it is. The settings
// are read at each call, not when the engine is built.
struct Motorbau {
    std::vector<Aufruf> dp, text, schritt, vocoder;
    std::vector<float> dauern = {1.0f};
    // the denoised latent keeps this many of the values it should have (-1: all)
    long schrittWerte = -1;
    std::string vocoderFehler;
    // Deliberately int64 with a negative value: an embedding turned into floats on its way to the
    // estimator would show up in the type check.
    Tensor textEmb = Tensor::aus({1, 2}, std::vector<std::int64_t>{7, -7});

    std::unique_ptr<TextToSpeech> baue() {
        Modelle modelle;
        modelle.dpOrt = std::make_unique<SkriptGraph>(dp, [this](const onnx::Eingaben&) {
            return base::Expected<Tensor, std::string>(Tensor::aus({static_cast<std::int64_t>(dauern.size())}, dauern));
        });
        modelle.textEncOrt = std::make_unique<SkriptGraph>(text, [this](const onnx::Eingaben&) {
            return base::Expected<Tensor, std::string>(textEmb);
        });
        // 0.5 x + k, as in the generated sets
        modelle.vectorEstOrt = std::make_unique<SkriptGraph>(schritt, [this](const onnx::Eingaben& e) {
            auto werte = e.at("noisy_latent").alsFloats();
            const float k = e.at("current_step").alsFloats().at(0);
            // The result depends on the step number as well as on the input, so skipped, repeated
            // or swapped steps change the values.
            for (float& x : werte) x = 0.5f * x + k;
            if (schrittWerte >= 0) werte.resize(static_cast<std::size_t>(schrittWerte));
            // Returned as a flat list without the latent's shape. The loop test still expects 1 x
            // 6 x 75 at the next step, so the engine has to put the shape back itself.
            return base::Expected<Tensor, std::string>(Tensor::aus({static_cast<std::int64_t>(werte.size())}, werte));
        });
        modelle.vocoderOrt = std::make_unique<SkriptGraph>(vocoder, [this](const onnx::Eingaben& e)
                                                                           -> base::Expected<Tensor, std::string> {
            if (!vocoderFehler.empty()) return base::unexpected(vocoderFehler);
            // Passing the latent through makes the samples equal to the last latent, which lets
            // the tests judge the loop by the sound.
            return e.at("latent");
        });
        std::vector<std::int64_t> indexer(256);
        for (std::size_t i = 0; i < indexer.size(); ++i) indexer[i] = static_cast<std::int64_t>(i);
        // Rate 1000, base chunk 10, compression 2 and latent dimension 3 give 20 samples per frame
        // and 6 channels, the numbers behind the sizes expected below.
        return std::make_unique<TextToSpeech>(Config{{1000, 10}, {2, 3}}, UnicodeProcessor(indexer), std::move(modelle));
    }
};

Style stil() {
    // The two style tensors differ in shape and values, so handing a model the wrong one cannot go
    // unnoticed where they are compared.
    return {Tensor::aus({1, 2, 2}, std::vector<float>{1, 2, 3, 4}), Tensor::aus({1, 1, 2}, std::vector<float>{5, 6})};
}

std::set<std::string> namen(const Aufruf& aufruf) {
    std::set<std::string> ergebnis;
    for (const auto& [name, _] : aufruf.eingaben) ergebnis.insert(name);
    return ergebnis;
}

TEST(TextToSpeech, EingabenAusgabenUndSchleife) {
    Motorbau bau;
    bau.dauern = {3.0f};
    auto motor = bau.baue();
    const Style stimme = stil();
    const auto synthese = motor->synthesize({"Hallo."}, {"de"}, stimme, 3, 2.0f);
    ASSERT_TRUE(synthese) << synthese.error();
    // the adjusted duration comes back, not the predicted one
    EXPECT_EQ(synthese->dauern, std::vector<float>{1.5f});

    ASSERT_EQ(bau.dp.size(), 1u);
    // Comparing the complete set of names catches a surplus input as well as a missing one.
    EXPECT_EQ(namen(bau.dp[0]), (std::set<std::string>{"text_ids", "style_dp", "text_mask"}));
    EXPECT_EQ(bau.dp[0].ausgabe, "duration");
    const Tensor& ids = bau.dp[0].eingaben.at("text_ids");
    EXPECT_EQ(ids.typ(), onnx::ElementTyp::int64);
    // The six characters of the text become 15 ids, so the text processing adds nine of its own;
    // the mask has to follow that longer length.
    EXPECT_EQ(ids.form(), (std::vector<std::int64_t>{1, 15}));
    EXPECT_EQ(bau.dp[0].eingaben.at("text_mask").form(), (std::vector<std::int64_t>{1, 1, 15}));
    EXPECT_EQ(bau.dp[0].eingaben.at("style_dp").alsFloats(), stimme.dp.alsFloats());

    ASSERT_EQ(bau.text.size(), 1u);
    EXPECT_EQ(namen(bau.text[0]), (std::set<std::string>{"text_ids", "style_ttl", "text_mask"}));
    EXPECT_EQ(bau.text[0].ausgabe, "text_emb");

    // 1.5 s at 1000 Hz: 1500 samples, 75 frames of 6 channels
    ASSERT_EQ(bau.schritt.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        const Aufruf& aufruf = bau.schritt[k];
        EXPECT_EQ(namen(aufruf), (std::set<std::string>{"noisy_latent", "text_emb", "style_ttl", "latent_mask",
                                                        "text_mask", "current_step", "total_step"}));
        EXPECT_EQ(aufruf.ausgabe, "denoised_latent");
        EXPECT_EQ(aufruf.eingaben.at("noisy_latent").form(), (std::vector<std::int64_t>{1, 6, 75}));
        EXPECT_EQ(aufruf.eingaben.at("latent_mask").form(), (std::vector<std::int64_t>{1, 1, 75}));
        // Steps count from 0 while the total stays 3, and both travel as floats.
        EXPECT_EQ(aufruf.eingaben.at("current_step").alsFloats(), std::vector<float>{float(k)});
        EXPECT_EQ(aufruf.eingaben.at("total_step").alsFloats(), std::vector<float>{3.0f});
        // the text embedding goes on as the encoder gave it, type included
        EXPECT_EQ(aufruf.eingaben.at("text_emb").typ(), onnx::ElementTyp::int64);
        EXPECT_EQ(aufruf.eingaben.at("text_emb").werte<std::int64_t>()[1], -7);
        if (k > 0) {
            // The expected input is computed from the one logged a step earlier, which works
            // despite the random start. For k = 2 it is 0.5 x + 1. Exact comparison holds because
            // both sides do the same float arithmetic.
            auto erwartet = bau.schritt[k - 1].eingaben.at("noisy_latent").alsFloats();
            for (float& x : erwartet) x = 0.5f * x + float(k - 1);
            EXPECT_EQ(aufruf.eingaben.at("noisy_latent").alsFloats(), erwartet);
        }
    }
    ASSERT_EQ(bau.vocoder.size(), 1u);
    EXPECT_EQ(namen(bau.vocoder[0]), std::set<std::string>{"latent"});
    EXPECT_EQ(bau.vocoder[0].ausgabe, "wav_tts");
    EXPECT_EQ(bau.vocoder[0].eingaben.at("latent").form(), (std::vector<std::int64_t>{1, 6, 75}));
    // The echoing vocoder gives 450 values although 1.5 s are 1500 samples: the engine returns the
    // vocoder's output uncut and unpadded and leaves trimming to its caller.
    EXPECT_EQ(synthese->samples.size(), 6u * 75u);

    // two runs of the same text differ: the noise has no seed
    const auto nochmal = motor->synthesize({"Hallo."}, {"de"}, stimme, 3, 2.0f);
    ASSERT_TRUE(nochmal);
    EXPECT_NE(nochmal->samples, synthese->samples);
}

TEST(TextToSpeech, OhneSchritteDecodiertDerVocoderDasRauschen) {
    Motorbau bau;
    // 0.1 s is 100 samples, hence 5 frames of 6 channels and 30 values.
    bau.dauern = {0.1f};
    auto motor = bau.baue();
    const auto synthese = motor->synthesize({"a"}, {"en"}, stil(), 0, 1.0f);
    ASSERT_TRUE(synthese) << synthese.error();
    EXPECT_TRUE(bau.schritt.empty());
    ASSERT_EQ(synthese->samples.size(), 6u * 5u);
    // Zeros here would mean that the vocoder was fed an empty latent and not the drawn noise.
    EXPECT_NE(synthese->samples, std::vector<float>(30, 0.0f));
}

TEST(TextToSpeech, VerweigertUndMeldet) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float tempo : {0.0f, -1.0f, nan, inf}) {
        Motorbau bau;
        const auto synthese = bau.baue()->synthesize({"a"}, {"de"}, stil(), 1, tempo);
        ASSERT_FALSE(synthese) << tempo;
        EXPECT_TRUE(synthese.error().starts_with("Tempo ungültig: ")) << synthese.error();
        // The tempo is checked before the first model runs, so a bad one costs no inference.
        EXPECT_TRUE(bau.dp.empty());
    }
    {
        Motorbau bau;
        EXPECT_FALSE(bau.baue()->synthesize({}, {}, stil(), 1, 1.0f));
        // A negative step count is refused, while 0 is allowed, as the test above shows.
        EXPECT_FALSE(bau.baue()->synthesize({"a"}, {"de"}, stil(), -1, 1.0f));
    }
    {
        Motorbau bau;
        // The NaN comes from the model, with a valid tempo: it must survive the tempo rule and be
        // reported, not be turned into a usable length by a comparison.
        bau.dauern = {nan};
        const auto synthese = bau.baue()->synthesize({"a"}, {"de"}, stil(), 1, 1.0f);
        ASSERT_FALSE(synthese);
        EXPECT_EQ(synthese.error(), "Dauer ungültig: nan s bei 1000 Hz");
    }
    {
        Motorbau bau;
        bau.dauern = {};
        const auto synthese = bau.baue()->synthesize({"a"}, {"de"}, stil(), 1, 1.0f);
        ASSERT_FALSE(synthese);
        EXPECT_EQ(synthese.error(), "duration_predictor.onnx: „duration“ hat 0 Werte, gebraucht werden 1");
    }
    {
        Motorbau bau;
        bau.dauern = {0.1f};
        // One value short of the 30 that 5 frames of 6 channels need. Two steps are asked for, but
        // the size is checked after each, so the loop ends after the first and the vocoder is not
        // run.
        bau.schrittWerte = 29;
        const auto synthese = bau.baue()->synthesize({"a"}, {"de"}, stil(), 2, 1.0f);
        ASSERT_FALSE(synthese);
        EXPECT_EQ(synthese.error(), "vector_estimator.onnx: „denoised_latent“ hat 29 Werte, gebraucht werden 30");
        EXPECT_EQ(bau.schritt.size(), 1u);
        EXPECT_TRUE(bau.vocoder.empty());
    }
    {
        Motorbau bau;
        bau.vocoderFehler = "vocoder.onnx: kaputt";
        const auto synthese = bau.baue()->synthesize({"a"}, {"de"}, stil(), 1, 1.0f);
        ASSERT_FALSE(synthese);
        // A model's own error comes back word for word, without a prefix from the engine.
        EXPECT_EQ(synthese.error(), "vocoder.onnx: kaputt");
    }
    EXPECT_EQ(pruefeConfig(Config{{1000, 10}, {2, 3}}), "");
    EXPECT_EQ(pruefeConfig(Config{{1000, 0}, {2, 3}}), "„ae.base_chunk_size“ muss größer als 0 sein");
    // The factors fit on their own, but 2^40 * 2^40 is 2^80, so the product has to be checked
    // before it is used as a frame size.
    EXPECT_EQ(pruefeConfig(Config{{1000, 1LL << 40}, {1LL << 40, 3}}), "Frame-Größe oder Kanalzahl passt nicht in 64 Bit");
}

}  // namespace
}  // namespace tessora::vocelle
