/*
 * Collects variables and aliases in memory and serialises them on demand. The adding methods
 * append to the lists and return the builder, so calls can be chained, and bytes() lays the lists
 * out according to the version field at the time of the call. Nothing is validated on the way:
 * forms, type ids, counts and alias targets go out as they were set, which lets a test break one
 * field and leave the rest intact. schreibeOrdner() puts the same bytes on disk beside the two
 * JSON files.
 */
#pragma once
// Writes model.bin files for the tests, including broken ones: every field can be set by hand.
// klein() is a complete, tiny Transformer (1+1 layers) that loads, so a test adds one variable
// or drops one and sees what loading says.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessora::seq2seq::test {

// One variable as it will be written. The two optional fields replace only the number in the
// header; the bytes in daten are written in full either way.
struct Eintrag {
    std::string name;
    std::vector<std::uint32_t> form;
    std::uint8_t typ = 0;                    // type id (item size before version 4)
    std::vector<std::uint8_t> daten;
    // Counts bytes from version 4 on, but elements before that.
    std::optional<std::uint32_t> bytezahl;   // written instead of the real count
    std::optional<std::uint8_t> altGroesse;  // written instead of the item size before version 4
};

class ModellBauer {
public:
    // Selects the layout in bytes(): the spec name and revision exist from 2, the alias table from
    // 3, type ids and byte counts from 4.
    std::uint32_t version = 6;
    std::string modellTyp = "TransformerSpec";
    std::uint32_t revision = 7;
    std::vector<Eintrag> eintraege;
    std::vector<std::pair<std::string, std::string>> aliase;

    // T must fit the type id by the caller's care; neither that nor the number of values against
    // the form is checked. Appending may move the entries, so a pointer from finde() does not
    // survive it.
    template <class T>
    ModellBauer& werte(const std::string& name, std::vector<std::uint32_t> form, std::uint8_t typ,
                       const std::vector<T>& werte) {
        Eintrag e;
        e.name = name;
        e.form = std::move(form);
        e.typ = typ;
        e.daten.resize(werte.size() * sizeof(T));
        // Copies the values in the host's byte order, while bytes() writes its integers low byte
        // first; the two agree on a little-endian machine.
        std::memcpy(e.daten.data(), werte.data(), e.daten.size());
        eintraege.push_back(std::move(e));
        return *this;
    }
    ModellBauer& f32(const std::string& name, std::vector<std::uint32_t> form,
                     const std::vector<float>& w) {
        return werte(name, std::move(form), 0, w);
    }
    // A float32 tensor of the form filled with a smooth pattern, so products are not trivial.
    ModellBauer& muster(const std::string& name, std::vector<std::uint32_t> form, float skala = 0.1f) {
        // An empty form keeps n at 1, which gives a scalar.
        std::size_t n = 1;
        for (auto d : form) n *= d;
        std::vector<float> w(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The number of entries so far shifts the phase, so two tensors of the same form get
            // different values. It also means that reordering the calls in klein() changes its
            // weights.
            w[i] = skala * std::sin(0.7f * static_cast<float>(i + eintraege.size()));
        }
        return f32(name, std::move(form), w);
    }
    // The empty form means rank 0, which holds exactly one element.
    ModellBauer& flagge(const std::string& name, std::int8_t wert) {
        return werte(name, {}, 1, std::vector<std::int8_t>{wert});
    }
    ModellBauer& anzahl(const std::string& name, std::int16_t wert) {
        return werte(name, {}, 2, std::vector<std::int16_t>{wert});
    }
    ModellBauer& alias(const std::string& a, const std::string& ziel) {
        aliase.emplace_back(a, ziel);
        return *this;
    }
    // Returns the first entry of that name, for changing it in place, or null if there is none.
    // Aliases are not searched.
    Eintrag* finde(const std::string& name) {
        for (auto& e : eintraege) {
            if (e.name == name) return &e;
        }
        return nullptr;
    }
    // Removes every entry of that name and does nothing if there is none. Aliases stay, so
    // dropping the target of one leaves it pointing at nothing.
    ModellBauer& ohne(const std::string& name) {
        std::erase_if(eintraege, [&](const Eintrag& e) { return e.name == name; });
        return *this;
    }

    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> b;
        const auto u8 = [&](std::uint8_t v) { b.push_back(v); };
        const auto u16 = [&](std::uint16_t v) { u8(v & 0xff); u8(v >> 8); };
        const auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) u8((v >> (8 * i)) & 0xff); };
        const auto text = [&](const std::string& s) {
            // The length includes the closing NUL: "a" becomes 02 00 61 00.
            u16(static_cast<std::uint16_t>(s.size() + 1));
            b.insert(b.end(), s.begin(), s.end());
            u8(0);
        };
        u32(version);
        if (version >= 2) {
            text(modellTyp);
            u32(revision);
        }
        u32(static_cast<std::uint32_t>(eintraege.size()));
        for (const auto& e : eintraege) {
            text(e.name);
            u8(static_cast<std::uint8_t>(e.form.size()));
            for (auto d : e.form) u32(d);
            if (version >= 4) {
                u8(e.typ);
                u32(e.bytezahl.value_or(static_cast<std::uint32_t>(e.daten.size())));
            } else {
                // Indexed by type id, so before version 4 typ must be at most 5. Only the size
                // goes into the file, which makes float32 and int32 look alike there, both being
                // 4.
                constexpr std::uint8_t kGroesse[] = {4, 1, 2, 4, 2, 2};
                const std::uint8_t groesse = kGroesse[e.typ];
                u8(e.altGroesse.value_or(groesse));
                // Divides by the real size even when altGroesse is set, so that a test falsifies
                // one field and not two.
                u32(e.bytezahl.value_or(static_cast<std::uint32_t>(e.daten.size() / groesse)));
            }
            b.insert(b.end(), e.daten.begin(), e.daten.end());
        }
        // Before version 3 any aliases are silently left out.
        if (version >= 3) {
            u32(static_cast<std::uint32_t>(aliase.size()));
            for (const auto& [a, z] : aliase) {
                text(a);
                text(z);
            }
        }
        return b;
    }

    // 1+1 layers, d_model 4, 2 heads, ffn 6, vocabulary of 5, pre-norm, ReLU, stored positions.
    static ModellBauer klein() {
        ModellBauer m;
        // v must equal the length of kleinesVokabular(), and d must be divisible by the 2 heads
        // set below.
        constexpr std::uint32_t d = 4, f = 6, v = 5, p = 8;
        // Weights have one row per output and one column per input, and the bias has one value per
        // output.
        const auto linear = [&](const std::string& name, std::uint32_t aus, std::uint32_t ein) {
            m.muster(name + "/weight", {aus, ein});
            m.muster(name + "/bias", {aus});
        };
        // Gamma 1 and beta 0 leave the normalised values unscaled and unshifted.
        const auto norm = [&](const std::string& name) {
            m.f32(name + "/gamma", {d}, std::vector<float>(d, 1.0f));
            m.f32(name + "/beta", {d}, std::vector<float>(d, 0.0f));
        };
        for (const std::string seite : {"encoder", "decoder"}) {
            m.anzahl(seite + "/num_heads", 2);
            m.flagge(seite + "/pre_norm", 1);
            m.flagge(seite + "/activation", 0);
            m.muster(seite + (seite == "encoder" ? "/embeddings_0/weight" : "/embeddings/weight"), {v, d});
            m.flagge(seite + "/scale_embeddings", 1);
            m.muster(seite + "/position_encodings/encodings", {p, d});
            norm(seite + "/layer_norm");
            const std::string schicht = seite + "/layer_0";
            // 3 * d outputs hold query, key and value side by side. In the decoder's attention
            // over the encoder, linear_0 gives the query alone and linear_1 the 2 * d for key and
            // value.
            linear(schicht + "/self_attention/linear_0", 3 * d, d);
            linear(schicht + "/self_attention/linear_1", d, d);
            norm(schicht + "/self_attention/layer_norm");
            if (seite == "decoder") {
                linear(schicht + "/attention/linear_0", d, d);
                linear(schicht + "/attention/linear_1", 2 * d, d);
                linear(schicht + "/attention/linear_2", d, d);
                norm(schicht + "/attention/layer_norm");
            }
            linear(schicht + "/ffn/linear_0", f, d);
            linear(schicht + "/ffn/linear_1", d, f);
            norm(schicht + "/ffn/layer_norm");
        }
        m.flagge("decoder/start_from_zero_embedding", 1);
        m.muster("decoder/projection/bias", {v});
        // The output projection shares the target embeddings: both need the form {v, d}, so no
        // second matrix is stored.
        m.alias("decoder/projection/weight", "decoder/embeddings/weight");
        return m;
    }

    static std::vector<std::string> kleinesVokabular() { return {"</s>", "<unk>", "a", "b", "c"}; }

    // A model folder: model.bin, config.json and the shared vocabulary.
    void schreibeOrdner(const std::filesystem::path& ordner,
                        const nlohmann::json& konfiguration = nlohmann::json::object(),
                        const std::vector<std::string>& vokabular = kleinesVokabular()) const {
        std::filesystem::create_directories(ordner);
        const auto b = bytes();
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before anything reads the folder.
        std::ofstream(ordner / "model.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        std::ofstream(ordner / "config.json") << konfiguration.dump();
        std::ofstream(ordner / "shared_vocabulary.json") << nlohmann::json(vokabular).dump();
    }
};

// A fresh, empty folder under the build tree for one test.
inline std::filesystem::path testOrdner(const std::string& name) {
    // Each test needs a name of its own, since a second call with the same one deletes what the
    // first wrote.
    const auto ordner = std::filesystem::path(TESSORA_BINARY_DIR) / "test-seq2seq" / name;
    std::filesystem::remove_all(ordner);
    std::filesystem::create_directories(ordner);
    return ordner;
}

}  // namespace tessora::seq2seq::test
