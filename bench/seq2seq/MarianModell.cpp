/*
 * Turns one list of variables into two model files in a single pass, so the float32 and the int8
 * file start from the same random values. variablen() fixes names, shapes and order, werte() fills
 * each tensor from a seed, and Datei appends the bytes. Each file is a header, a variable count,
 * the variables and then the aliases; the counts go out first, so they must match what follows.
 * bytesProSchritt() restates the decoder shapes by hand and has to change along with variablen().
 */
#include "MarianModell.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace tessora::seq2seq::bench {

namespace {

// One entry of the model file. An empty form marks a scalar; a quantisierbar entry must have two
// dimensions, because the writer takes form[0] as rows and form[1] as columns.
struct Variable {
    std::string name;
    std::vector<std::uint32_t> form;
    enum class Art { zufall, eins, null, positionen, anzahl, flagge } art;
    double wert = 0;  // spread for zufall, the value for anzahl and flagge
    bool quantisierbar = false;
};

// The order matters beyond the file layout: seeds are handed out by position, so a tensor inserted
// in the middle changes the random values of those after it. Scalars take no seed.
std::vector<Variable> variablen(const MarianForm& f) {
    const auto d = static_cast<std::uint32_t>(f.d);
    const auto ffn = static_cast<std::uint32_t>(f.ffn);
    const auto v = static_cast<std::uint32_t>(f.vokabular);
    std::vector<Variable> liste;
    // Weights are stored as outputs by inputs, so a row belongs to one output and gets its own
    // int8 scale. The spread 1/sqrt(ein) keeps the size of a sum over the inputs independent of
    // their number: 512 inputs give about 0.044.
    const auto linear = [&](const std::string& name, std::uint32_t aus, std::uint32_t ein) {
        liste.push_back({name + "/weight", {aus, ein}, Variable::Art::zufall, 1 / std::sqrt(double(ein)), true});
        liste.push_back({name + "/bias", {aus}, Variable::Art::zufall, 0.05});
    };
    const auto norm = [&](const std::string& name) {
        liste.push_back({name + "/gamma", {d}, Variable::Art::eins});
        liste.push_back({name + "/beta", {d}, Variable::Art::null});
    };
    for (const std::string seite : {"encoder", "decoder"}) {
        liste.push_back({seite + "/num_heads", {}, Variable::Art::anzahl, double(f.koepfe)});
        liste.push_back({seite + "/pre_norm", {}, Variable::Art::flagge, 0});
        liste.push_back({seite + "/activation", {}, Variable::Art::flagge, 2});
        liste.push_back({seite + "/scale_embeddings", {}, Variable::Art::flagge, 1});
        if (seite == "encoder") {
            liste.push_back({"encoder/embeddings_0/weight", {v, d}, Variable::Art::zufall, 0.05, true});
            liste.push_back({"encoder/position_encodings/encodings",
                             {static_cast<std::uint32_t>(f.positionen), d}, Variable::Art::positionen});
        }
        for (std::size_t n = 0; n < f.schichten; ++n) {
            const std::string schicht = seite + "/layer_" + std::to_string(n);
            // Query, key and value share one matrix of 3 * d rows. The decoder's cross-attention
            // splits them instead: linear_0 is the query, linear_1 with 2 * d rows the keys and
            // values, linear_2 the output.
            linear(schicht + "/self_attention/linear_0", 3 * d, d);
            linear(schicht + "/self_attention/linear_1", d, d);
            norm(schicht + "/self_attention/layer_norm");
            if (seite == "decoder") {
                linear(schicht + "/attention/linear_0", d, d);
                linear(schicht + "/attention/linear_1", 2 * d, d);
                linear(schicht + "/attention/linear_2", d, d);
                norm(schicht + "/attention/layer_norm");
            }
            linear(schicht + "/ffn/linear_0", ffn, d);
            linear(schicht + "/ffn/linear_1", d, ffn);
            norm(schicht + "/ffn/layer_norm");
        }
    }
    liste.push_back({"decoder/projection/bias", {v}, Variable::Art::zufall, 0.05});
    liste.push_back({"decoder/start_from_zero_embedding", {}, Variable::Art::flagge, 1});
    return liste;
}

// Alias first, then the stored variable it points to. The second name must occur in variablen();
// the shared matrix is written only once.
const std::pair<const char*, const char*> kAliase[] = {
    {"decoder/embeddings/weight", "encoder/embeddings_0/weight"},
    {"decoder/position_encodings/encodings", "encoder/position_encodings/encodings"},
    {"decoder/projection/weight", "encoder/embeddings_0/weight"},
};

std::size_t elemente(const Variable& v) {
    std::size_t n = 1;
    for (const auto d : v.form) n *= d;
    return n;
}

// The same saat gives the same values. Art::null relies on the vector starting out zeroed.
std::vector<float> werte(const Variable& v, std::uint64_t saat) {
    std::vector<float> w(elemente(v));
    switch (v.art) {
    case Variable::Art::zufall: {
        // uniform with the asked standard deviation; splitmix64, so runs write the same model
        const double breite = std::sqrt(3.0) * v.wert;
        for (auto& x : w) {
            saat += 0x9e3779b97f4a7c15ull;
            std::uint64_t z = saat;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
            z ^= z >> 31;
            // The shift leaves 53 bits, which a double holds exactly; scaling gives [0, 1), then
            // [-1, 1). A uniform range of ±breite has the deviation breite / sqrt(3), hence the
            // factor above: 0.05 needs about ±0.087.
            x = static_cast<float>((static_cast<double>(z >> 11) * 0x1.0p-53 * 2 - 1) * breite);
        }
        break;
    }
    case Variable::Art::eins: std::fill(w.begin(), w.end(), 1.0f); break;
    case Variable::Art::null: break;
    case Variable::Art::positionen: {
        // Sines fill the first half of a row and cosines the second. With d = 512 the angle falls
        // from p at i = 0 to p / 10000 at i = 255. The divisor halb - 1 requires d to be at least
        // 4.
        const std::size_t d = v.form[1], halb = d / 2;
        for (std::size_t p = 0; p < v.form[0]; ++p) {
            for (std::size_t i = 0; i < halb; ++i) {
                const double winkel = double(p) * std::exp(-double(i) * std::log(10000.0) / double(halb - 1));
                w[p * d + i] = static_cast<float>(std::sin(winkel));
                w[p * d + halb + i] = static_cast<float>(std::cos(winkel));
            }
        }
        break;
    }
    case Variable::Art::anzahl:
    case Variable::Art::flagge: break;
    }
    return w;
}

class Datei {
public:
    explicit Datei(const std::filesystem::path& pfad) : m_aus(pfad, std::ios::binary) {}
    void roh(const void* daten, std::size_t n) { m_aus.write(static_cast<const char*>(daten), static_cast<std::streamsize>(n)); }
    template <class T>
    void zahl(T wert) { roh(&wert, sizeof wert); }  // the machine is little-endian like the format
    // The length counts the closing zero byte, which is written too: "TransformerSpec" has 15
    // characters and is stored as 16.
    void text(const std::string& s) {
        zahl(static_cast<std::uint16_t>(s.size() + 1));
        roh(s.c_str(), s.size() + 1);
    }
    // Exactly this many bytes of data must follow, or the next header is read from the wrong
    // place. The callers pass typ 0 for float32, 1 for int8 and 2 for int16.
    void kopf(const std::string& name, const std::vector<std::uint32_t>& form, std::uint8_t typ, std::size_t bytes) {
        text(name);
        zahl(static_cast<std::uint8_t>(form.size()));
        for (const auto d : form) zahl(d);
        zahl(typ);
        zahl(static_cast<std::uint32_t>(bytes));
    }

private:
    std::ofstream m_aus;
};

void schreibeRest(const std::filesystem::path& ordner, const MarianForm& form) {
    std::ofstream(ordner / "config.json")
        << R"({"add_source_bos": false, "add_source_eos": false, "bos_token": "<s>", )"
           R"("decoder_start_token": "</s>", "eos_token": "</s>", "layer_norm_epsilon": null, "unk_token": "<unk>"})";
    std::ofstream vokabular(ordner / "shared_vocabulary.txt");
    vokabular << "</s>\n<unk>\n";
    for (std::size_t i = 2; i < form.vokabular; ++i) vokabular << "▁t" << i << "\n";
}

}  // namespace

// For int8 each output row adds a float32 scale to its float32 bias. The default form gives about
// 154 MB in float32 and 39 MB in int8.
std::size_t MarianForm::bytesProSchritt(bool int8) const {
    const std::size_t gewicht = int8 ? 1 : 4;
    const auto linear = [&](std::size_t aus, std::size_t ein) {
        return aus * ein * gewicht + aus * 4 + (int8 ? aus * 4 : 0);
    };
    const std::size_t norm = 2 * d * 4;
    const std::size_t schicht = linear(3 * d, d) + linear(d, d) + norm  // self-attention
                                + linear(d, d) + linear(d, d) + norm    // cross: query, output
                                + linear(ffn, d) + linear(d, ffn) + norm;
    return schichten * schicht + linear(vokabular, d);
}

void schreibeMarianModelle(const std::filesystem::path& ordner, const MarianForm& form) {
    // Only the marker is checked, not the form: after a change to the form or the writer, the
    // folder must be deleted by hand. Without the marker everything under ordner is removed, so it
    // must hold nothing else.
    if (std::filesystem::exists(ordner / "fertig")) {
        return;
    }
    std::filesystem::remove_all(ordner);
    std::filesystem::create_directories(ordner / "float32");
    std::filesystem::create_directories(ordner / "int8");
    const auto liste = variablen(form);
    {
    Datei f32(ordner / "float32" / "model.bin");
    Datei i8(ordner / "int8" / "model.bin");
    std::size_t quantisiert = 0;
    for (const auto& v : liste) quantisiert += v.quantisierbar ? 1 : 0;
    for (Datei* datei : {&f32, &i8}) {
        datei->zahl(std::uint32_t{6});
        datei->text("TransformerSpec");
        datei->zahl(std::uint32_t{7});
    }
    f32.zahl(static_cast<std::uint32_t>(liste.size()));
    // Each quantised weight brings a "_scale" variable of its own. The default form has 204
    // entries, 67 of them quantised, so the int8 file announces 271.
    i8.zahl(static_cast<std::uint32_t>(liste.size() + quantisiert));

    std::uint64_t saat = 1;
    for (const auto& v : liste) {
        if (v.art == Variable::Art::anzahl || v.art == Variable::Art::flagge) {
            for (Datei* datei : {&f32, &i8}) {
                if (v.art == Variable::Art::anzahl) {
                    datei->kopf(v.name, {}, 2, 2);
                    datei->zahl(static_cast<std::int16_t>(v.wert));
                } else {
                    datei->kopf(v.name, {}, 1, 1);
                    datei->zahl(static_cast<std::int8_t>(v.wert));
                }
            }
            continue;
        }
        const auto w = werte(v, saat++ * 0x1000000ull);
        f32.kopf(v.name, v.form, 0, w.size() * 4);
        f32.roh(w.data(), w.size() * 4);
        // Biases, norms and position encodings stay float32 in the int8 file as well.
        if (!v.quantisierbar) {
            i8.kopf(v.name, v.form, 0, w.size() * 4);
            i8.roh(w.data(), w.size() * 4);
            continue;
        }
        const std::size_t zeilen = v.form[0], spalten = v.form[1];
        std::vector<std::int8_t> ganz(w.size());
        std::vector<float> skala(zeilen);
        for (std::size_t z = 0; z < zeilen; ++z) {
            float groesstes = 0;
            for (std::size_t s = 0; s < spalten; ++s) groesstes = std::max(groesstes, std::abs(w[z * spalten + s]));
            // The scale multiplies, so a reader divides by it. With 0.05 as the largest magnitude
            // it is 2540, and -0.02 becomes -51. Results stay within ±127; a row of zeros takes 1
            // to avoid dividing by zero.
            skala[z] = groesstes > 0 ? 127.0f / groesstes : 1.0f;
            for (std::size_t s = 0; s < spalten; ++s) {
                ganz[z * spalten + s] = static_cast<std::int8_t>(std::lround(w[z * spalten + s] * skala[z]));
            }
        }
        i8.kopf(v.name, v.form, 1, ganz.size());
        i8.roh(ganz.data(), ganz.size());
        i8.kopf(v.name + "_scale", {static_cast<std::uint32_t>(zeilen)}, 0, zeilen * 4);
        i8.roh(skala.data(), zeilen * 4);
    }
    for (Datei* datei : {&f32, &i8}) {
        datei->zahl(static_cast<std::uint32_t>(std::size(kAliase)));
        for (const auto& [alias, ziel] : kAliase) {
            datei->text(alias);
            datei->text(ziel);
        }
    }
    }  // both files closed before they count as written
    schreibeRest(ordner / "float32", form);
    schreibeRest(ordner / "int8", form);
    // Written last, so an interrupted run leaves no marker and the next one starts over.
    std::ofstream(ordner / "fertig") << "\n";
}

}  // namespace tessora::seq2seq::bench
