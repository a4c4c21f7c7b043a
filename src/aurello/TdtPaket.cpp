/*
 * Loads a token-and-duration transducer from a folder and decodes with it greedily. The package
 * reads the settings and the token list, checks them against each other, then opens the three
 * graphs and bundles everything in a TdtSatz. The recogniser must be given that set before it
 * transcribes. A transcription runs the front end and the encoder once over all samples, then
 * walks the encoded frames with the joint and feeds each token found back into the decoder. Errors
 * that the interpreter returns as values become exceptions here.
 */
#include "aurello/TdtPaket.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "inference/onnx/Sitzung.h"

#ifndef TESSORA_REVISION
// Used when the build defines no revision.
#define TESSORA_REVISION "unbekannt"
#endif

namespace aurello {

namespace {

namespace ox = tessora::onnx;
using nlohmann::json;

[[noreturn]] void scheitere(const std::string& text) { throw std::runtime_error(text); }

std::string inAnfuehrung(const std::filesystem::path& pfad) { return "„" + pfad.string() + "“"; }

// A required whole number from `mindestens` to the largest int. The range is checked in 64 bits
// before narrowing, so a value that is too large is refused and does not wrap. 3.0 is refused too,
// since JSON reads it as a floating-point number.
int ganzzahl(const json& wurzel, const char* schluessel, const std::filesystem::path& datei,
             int mindestens) {
    const auto wert = wurzel.find(schluessel);
    if (wert == wurzel.end() || !wert->is_number_integer() || wert->get<std::int64_t>() < mindestens ||
        wert->get<std::int64_t>() > std::numeric_limits<int>::max()) {
        scheitere(datei.string() + ": „" + schluessel + "“ ist keine ganze Zahl ab " +
                  std::to_string(mindestens));
    }
    return wert->get<int>();
}

ox::Sitzung ladeGraph(const std::filesystem::path& pfad, int faeden,
                      ox::Produktpraezision praezision = ox::Produktpraezision::gleitkomma32) {
    auto sitzung = ox::Sitzung::lade(pfad, faeden, praezision);
    if (!sitzung) scheitere(ox::describe(sitzung.error()));
    return std::move(sitzung).value();
}

// Runs a graph for a single output. The decoder, which needs three from one pass, calls the
// session itself.
ox::Tensor laufe(const ox::Sitzung& sitzung, const ox::Eingaben& eingaben, const char* ausgabe) {
    auto tensor = sitzung.lauf(eingaben, ausgabe);
    if (!tensor) scheitere(ox::describe(tensor.error()));
    return std::move(tensor).value();
}

// The index of the largest value; NaN counts as the lowest.
std::size_t argmax(const float* werte, std::size_t n) {
    std::size_t beste = 0;
    float bester = -std::numeric_limits<float>::infinity();
    // Needed because no value is greater than the starting minus infinity if all are minus
    // infinity: {NaN, -inf} has to give 1. Equal values keep the first index; if all are NaN the
    // result is 0, so the index is valid for any n above 0.
    bool gefunden = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::isnan(werte[i])) continue;
        if (!gefunden || werte[i] > bester) {
            beste = i;
            bester = werte[i];
            gefunden = true;
        }
    }
    return beste;
}

struct TdtSatz final : ModellSatz {
    // `werte` must stay declared before `frontEnd`: members are initialised in the order of their
    // declaration, and the front end is built from the member because `w` has already been moved
    // from.
    TdtSatz(TdtWerte w, std::vector<std::string> t, ox::Sitzung e, ox::Sitzung d, ox::Sitzung j)
        : werte(std::move(w)), tokens(std::move(t)), frontEnd(werte.merkmale),
          encoder(std::move(e)), decoder(std::move(d)), joint(std::move(j)) {}

    TdtWerte werte;
    std::vector<std::string> tokens;
    LogMel frontEnd;
    ox::Sitzung encoder;
    ox::Sitzung decoder;
    ox::Sitzung joint;
};

class TdtErkenner final : public Erkenner {
public:
    void lade(std::unique_ptr<ModellSatz> satz) override {
        // The type is checked before ownership moves. If it is the wrong one, `satz` still owns
        // the object and frees it, and a set loaded earlier stays in use.
        auto* tdt = dynamic_cast<TdtSatz*>(satz.get());
        if (!tdt) scheitere("Der Modellsatz gehört zu keinem TDT-Modell.");
        satz.release();
        m_satz.reset(tdt);
    }

    // 0 before a set is loaded. transkribiere takes the sizes of the state from the model and does
    // not read `schichten` from the state.
    int decoderSchichten() const override { return m_satz ? m_satz->werte.decoderSchichten : 0; }

    std::optional<std::vector<TokenZeit>> transkribiere(std::span<const float> samples,
                                                       DecoderZustand& zustand,
                                                       const std::string&) override {
        // the graphs take no language; the hint has no use here
        if (!m_satz) scheitere("Es sind keine Modelle geladen.");
        const TdtSatz& s = *m_satz;
        const TdtWerte& w = s.werte;

        const Merkmale merkmale = s.frontEnd.berechne(samples);
        // Merkmale is stored band by band, which is already the order of a tensor [1, mel,
        // frames], so nothing is rearranged.
        const ox::Tensor kodiert = laufe(
            s.encoder,
            {{"merkmale", ox::Tensor::aus<float>({1, w.merkmale.mel, merkmale.frames}, merkmale.werte)}},
            "kodiert");
        // Checked before the sizes are read, because the loop below computes its indices from
        // them.
        if (kodiert.rang() != 3 || kodiert.form()[0] != 1) {
            scheitere("encoder.onnx: „kodiert“ hat nicht die Form [1, D, Frames]");
        }
        const std::int64_t breite = kodiert.form()[1];
        const std::int64_t frames = kodiert.form()[2];
        const std::vector<float> kodiertWerte = kodiert.alsFloats();

        const auto zustandsGroesse = static_cast<std::size_t>(w.decoderSchichten) * w.decoderBreite;
        // A fresh state is empty and becomes zeros here. One that already has the right size is
        // kept, so a caller who passes it again continues from it.
        if (zustand.h.size() != zustandsGroesse) zustand.h.assign(zustandsGroesse, 0.0f);
        if (zustand.c.size() != zustandsGroesse) zustand.c.assign(zustandsGroesse, 0.0f);
        const ox::Form zustandsForm = {w.decoderSchichten, 1, w.decoderBreite};
        // Feeds one token with the current state and returns the decoder's output. The new state
        // is stored only after both sizes are checked, so a failure leaves `zustand` as the last
        // good call left it.
        const auto decodiere = [&](int token) {
            const ox::Eingaben eingaben = {
                {"token", ox::Tensor::aus<std::int64_t>({1, 1}, {token})},
                {"h", ox::Tensor::aus<float>(zustandsForm, zustand.h)},
                {"c", ox::Tensor::aus<float>(zustandsForm, zustand.c)}};
            // one pass for the three outputs: they share the embedding and the gates
            static constexpr std::string_view namen[] = {"ausgabe", "h_neu", "c_neu"};
            auto aus = s.decoder.lauf(eingaben, namen);
            if (!aus) scheitere(ox::describe(aus.error()));
            ox::Tensor ausgabe = std::move((*aus)[0]);
            std::vector<float> h = (*aus)[1].alsFloats();
            std::vector<float> c = (*aus)[2].alsFloats();
            if (h.size() != zustandsGroesse || c.size() != zustandsGroesse) {
                scheitere("decoder.onnx: „h_neu“ und „c_neu“ haben nicht die Form [L, 1, H]");
            }
            zustand.h = std::move(h);
            zustand.c = std::move(c);
            return ausgabe;
        };

        const auto v = s.tokens.size();
        // The layout of a joint result: the tokens, then blank, then the durations. With 4 tokens
        // and 5 durations that is 10 values, blank at 4 and durations from 5 to 9. ladeModelle has
        // made sure that blank equals the number of tokens.
        const std::size_t logitBreite = v + 1 + w.dauern.size();
        std::vector<TokenZeit> tokens;
        // Blank stands in for the missing previous token and gives the joint its first decoder
        // output.
        ox::Tensor g = decodiere(w.blank);
        std::vector<float> spalte(static_cast<std::size_t>(breite));
        int symbole = 0;
        // No step in the loop header: t moves only at the end of the body, so `continue` stays on
        // the same frame.
        for (std::int64_t t = 0; t < frames;) {
            for (std::int64_t d = 0; d < breite; ++d) {
                // The encoder's output is stored feature by feature, so the values of one frame
                // lie `frames` apart and are gathered into a column.
                spalte[static_cast<std::size_t>(d)] = kodiertWerte[static_cast<std::size_t>(d * frames + t)];
            }
            const std::vector<float> logits =
                laufe(s.joint, {{"kodiert", ox::Tensor::aus<float>({1, breite}, spalte)}, {"ausgabe", g}},
                      "logits")
                    .alsFloats();
            // Must come before the two argmax calls, which read exactly this many values.
            if (logits.size() != logitBreite) {
                scheitere("joint.onnx: „logits“ hat " + std::to_string(logits.size()) + " statt " +
                          std::to_string(logitBreite) + " Werte");
            }
            // Token and duration are chosen separately, each from its own part of the values.
            const std::size_t k = argmax(logits.data(), v + 1);
            const int dauer = w.dauern[argmax(logits.data() + v + 1, w.dauern.size())];
            // At least one frame. A blank with duration 0 changes neither the frame nor the
            // decoder output, so without this the loop would never end. It also gives every token
            // an end after its start.
            const int schritt = std::max(dauer, 1);
            if (static_cast<int>(k) != w.blank) {
                double summe = 0.0;
                // Softmax over tokens and blank, without the durations. Taking off the largest
                // value first keeps each exponential at 1 or below, so none overflows. Values 2, 1
                // and 0 become 1, 0.368 and 0.135, and the first gets 1 / 1.503, about 0.67.
                const float hoechster = logits[argmax(logits.data(), v + 1)];
                for (std::size_t i = 0; i <= v; ++i) summe += std::exp(double(logits[i]) - hoechster);
                const double p = std::exp(double(logits[k]) - hoechster) / summe;
                tokens.push_back({s.tokens[k], static_cast<double>(t) * w.frameSekunden(),
                                  static_cast<double>(t + schritt) * w.frameSekunden(),
                                  static_cast<float>(p)});
                // Only a real token moves the decoder on. After a blank the old output `g` is used
                // again on the next frame.
                g = decodiere(static_cast<int>(k));
                ++symbole;
                // Duration 0 means that another token may follow on the same frame. Once
                // `maxSymbole` tokens have come from it, the walk moves on by one frame, which
                // bounds the work per frame.
                if (dauer == 0 && symbole < w.maxSymbole) continue;
            }
            t += schritt;
            symbole = 0;
        }
        return tokens;
    }

private:
    std::unique_ptr<TdtSatz> m_satz;
};

class TdtPaket final : public Erkennungspaket {
public:
    explicit TdtPaket(int faeden) : m_faeden(faeden) {}

    std::string kennung() const override { return std::string("tessora-tdt ") + TESSORA_REVISION; }

    std::unique_ptr<ModellSatz> ladeModelle(const std::filesystem::path& ordner, int version,
                                            const ModellKonfiguration&,
                                            Praezision encoderPraezision,
                                            RechenEinheiten) override {
        std::error_code fehler;
        // The overload with an error code does not throw, so a folder that cannot be examined ends
        // in the same German message as a missing one.
        if (!std::filesystem::is_directory(ordner, fehler)) {
            scheitere("Modellordner " + inAnfuehrung(ordner) + " fehlt");
        }
        // The small files are read and compared first, so a folder that does not fit fails before
        // any graph is loaded.
        TdtWerte werte = leseTdtWerte(ordner / "modell.json");
        if (werte.version != version) {
            scheitere(inAnfuehrung(ordner / "modell.json") + " hat Modellversion " +
                      std::to_string(werte.version) + ", erwartet " + std::to_string(version));
        }
        std::vector<std::string> tokens = leseTokens(ordner / "tokens.txt");
        // A token's number is its line in tokens.txt and blank is the number after the last. A
        // list with a line too many or too few is caught here.
        if (werte.blank != static_cast<int>(tokens.size())) {
            scheitere(inAnfuehrung(ordner / "modell.json") + ": „blank“ muss " +
                      std::to_string(tokens.size()) + " sein, die Zahl der Tokens");
        }
        // the encoder's products by stored matrices in 8-bit integers when asked; the decoder
        // and the joint stay in float
        auto encoder = ladeGraph(ordner / "encoder.onnx", m_faeden,
                                 encoderPraezision == Praezision::ganzzahl8
                                     ? ox::Produktpraezision::ganzzahl8
                                     : ox::Produktpraezision::gleitkomma32);
        auto decoder = ladeGraph(ordner / "decoder.onnx", m_faeden);
        auto joint = ladeGraph(ordner / "joint.onnx", m_faeden);
        return std::make_unique<TdtSatz>(std::move(werte), std::move(tokens), std::move(encoder),
                                         std::move(decoder), std::move(joint));
    }

    std::unique_ptr<Erkenner> erzeugeErkenner() override { return std::make_unique<TdtErkenner>(); }

private:
    static std::vector<std::string> leseTokens(const std::filesystem::path& datei) {
        std::ifstream ein(datei, std::ios::binary);
        if (!ein) scheitere(inAnfuehrung(datei) + " ist nicht lesbar");
        std::vector<std::string> tokens;
        // Empty lines are kept, because dropping one would shift the number of every token after
        // it. A carriage return from Windows line ends is not part of the token.
        for (std::string zeile; std::getline(ein, zeile);) {
            if (!zeile.empty() && zeile.back() == '\r') zeile.pop_back();
            tokens.push_back(std::move(zeile));
        }
        if (tokens.empty()) scheitere(inAnfuehrung(datei) + " enthält keine Tokens");
        return tokens;
    }

    int m_faeden;
};

}  // namespace

TdtWerte leseTdtWerte(const std::filesystem::path& datei) {
    std::ifstream ein(datei, std::ios::binary);
    if (!ein) scheitere(inAnfuehrung(datei) + " ist nicht lesbar");
    // Parsing without exceptions: broken JSON gives a discarded value, which is no object and so
    // gets the same message as a wrong top level.
    const json wurzel = json::parse(ein, nullptr, false);
    if (!wurzel.is_object()) scheitere(inAnfuehrung(datei) + " ist kein JSON-Objekt");

    TdtWerte w;
    w.version = ganzzahl(wurzel, "version", datei, 0);
    w.merkmale.abtastrate = ganzzahl(wurzel, "abtastrate", datei, 1);
    if (w.merkmale.abtastrate != 16000) scheitere(datei.string() + ": „abtastrate“ muss 16000 sein");
    w.merkmale.fenster = ganzzahl(wurzel, "fenster", datei, 1);
    w.merkmale.schritt = ganzzahl(wurzel, "schritt", datei, 1);
    w.merkmale.fft = ganzzahl(wurzel, "fft", datei, 2);
    // n & (n - 1) clears the lowest set bit, which leaves 0 only for a power of two: 512 & 511 is
    // 0, 400 & 399 is 384. LogMel's FFT halves its way down and needs this, and a window longer
    // than the FFT would not fit into its frame.
    if ((w.merkmale.fft & (w.merkmale.fft - 1)) != 0 || w.merkmale.fft < w.merkmale.fenster ||
        w.merkmale.fft > (1 << 16)) {
        scheitere(datei.string() + ": „fft“ muss eine Zweierpotenz bis 65536 und mindestens „fenster“ sein");
    }
    w.merkmale.mel = ganzzahl(wurzel, "mel", datei, 1);
    const auto vorbetonung = wurzel.find("vorbetonung");
    if (vorbetonung == wurzel.end() || !vorbetonung->is_number()) {
        scheitere(datei.string() + ": „vorbetonung“ ist keine Zahl");
    }
    w.merkmale.vorbetonung = vorbetonung->get<double>();
    const auto normalisierung = wurzel.find("normalisierung");
    if (normalisierung == wurzel.end() || !normalisierung->is_string() ||
        (*normalisierung != "pro_band" && *normalisierung != "keine")) {
        scheitere(datei.string() + ": „normalisierung“ ist weder „pro_band“ noch „keine“");
    }
    w.merkmale.proBand = *normalisierung == "pro_band";
    w.unterabtastung = ganzzahl(wurzel, "unterabtastung", datei, 1);
    const auto dauern = wurzel.find("dauern");
    // An empty list is refused, since decoding looks up a duration for every joint result and
    // needs at least one entry.
    if (dauern == wurzel.end() || !dauern->is_array() || dauern->empty()) {
        scheitere(datei.string() + ": „dauern“ ist keine Liste ganzer Zahlen");
    }
    for (const auto& dauer : *dauern) {
        if (!dauer.is_number_integer() || dauer.get<std::int64_t>() < 0 || dauer.get<std::int64_t>() > 1000) {
            scheitere(datei.string() + ": „dauern“ ist keine Liste ganzer Zahlen");
        }
        // The order of the file is kept: the position in the list is the position among the
        // duration values of the joint.
        w.dauern.push_back(dauer.get<int>());
    }
    // Only the lower bound is checked here; ladeModelle compares the number with the token list.
    w.blank = ganzzahl(wurzel, "blank", datei, 0);
    w.decoderSchichten = ganzzahl(wurzel, "decoder_schichten", datei, 1);
    w.decoderBreite = ganzzahl(wurzel, "decoder_breite", datei, 1);
    w.maxSymbole = ganzzahl(wurzel, "max_symbole", datei, 1);
    return w;
}

// Stores the thread count and touches no file; the folder is read in ladeModelle.
std::unique_ptr<Erkennungspaket> erzeugeTdtPaket(int faeden) {
    return std::make_unique<TdtPaket>(faeden);
}

}  // namespace aurello
