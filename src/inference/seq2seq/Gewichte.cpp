/*
 * Looks weights up by name and converts them when they are first read. A read goes through
 * benutze, which resolves aliases and marks the name, then through a check of form and type, and
 * ends in float32 values or, for matrices, possibly int8. Matrices and tensors are cached under
 * the resolved variable's name, so an alias and its target share one copy. The maps point into the
 * ModellDatei, so all reading must be finished before loese; references to cached entries outlive
 * it.
 */
#include "inference/seq2seq/Gewichte.h"

#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

namespace tessora::seq2seq {

namespace {

[[noreturn]] void ungueltig(const std::string& name, const std::string& text) {
    throw Fehler(FehlerArt::format, "Modell: Variable „" + name + "“ " + text);
}

// Writes a 0 as "*", so an expected form of {0, 512} reads "[*, 512]" in the message.
std::string formText(const std::vector<std::size_t>& form) {
    std::string text = "[";
    for (std::size_t i = 0; i < form.size(); ++i) {
        text += (i == 0 ? "" : ", ") + (form[i] == 0 ? std::string("*") : std::to_string(form[i]));
    }
    return text + "]";
}

std::vector<std::size_t> formVon(const RohVariable& variable) {
    return {variable.form.begin(), variable.form.end()};
}

void pruefeForm(const RohVariable& variable, const std::vector<std::size_t>& erwartet) {
    // The rank must match before any dimension is compared, which also keeps the index within both
    // forms. A 0 in erwartet accepts any size: {0, 512} fits [32000, 512] but not [512, 32000].
    bool passt = variable.form.size() == erwartet.size();
    for (std::size_t i = 0; passt && i < erwartet.size(); ++i) {
        passt = erwartet[i] == 0 || erwartet[i] == variable.form[i];
    }
    if (!passt) {
        ungueltig(variable.name,
                  "hat die Form " + formText(formVon(variable)) + ", erwartet " + formText(erwartet));
    }
}

template <class T>
T lade(const RohVariable& variable, std::size_t i) {
    T wert;
    // Copies the bytes instead of casting the pointer, so the element need not be aligned for T.
    std::memcpy(&wert, variable.daten.data() + i * sizeof(T), sizeof(T));
    return wert;
}

// Widens a half float by rebuilding its bits; every half value has an exact float32 counterpart.
float halbZuFloat(std::uint16_t h) {
    const std::uint32_t vorzeichen = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantisse = h & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0x1f) {
        // Infinity and NaN: the exponent becomes all ones in float32 too, and a NaN keeps its
        // mantissa bits.
        bits = vorzeichen | 0x7f800000u | (mantisse << 13);
    } else if (exponent != 0) {
        // 112 is the difference of the exponent biases, 127 − 15. For 0xc000 the exponent 16
        // becomes 128 and the sign moves to bit 31, which gives −2.0.
        bits = vorzeichen | ((exponent + 112) << 23) | (mantisse << 13);
    } else if (mantisse == 0) {
        bits = vorzeichen;
    } else {
        // subnormal: shift until the leading bit reaches the implicit position
        std::uint32_t e = 113;
        // The mantissa is not zero here, so the loop ends. For 0x0001 it shifts ten times and e
        // drops from 113 to 103, which is 2^-24, the smallest half subnormal.
        while ((mantisse & 0x400u) == 0) {
            mantisse <<= 1;
            --e;
        }
        bits = vorzeichen | (e << 23) | ((mantisse & 0x3ffu) << 13);
    }
    return std::bit_cast<float>(bits);
}

bool istGleitkomma(Datentyp typ) {
    return typ == Datentyp::float32 || typ == Datentyp::float16 || typ == Datentyp::bfloat16;
}

// Every element as float; integers by value.
std::vector<float> alsFloat(const RohVariable& variable) {
    const std::size_t n = variable.elemente();
    std::vector<float> werte(n);
    switch (variable.typ) {
    case Datentyp::float32:
        std::memcpy(werte.data(), variable.daten.data(), n * sizeof(float));
        break;
    case Datentyp::float16:
        for (std::size_t i = 0; i < n; ++i) werte[i] = halbZuFloat(lade<std::uint16_t>(variable, i));
        break;
    case Datentyp::bfloat16:
        for (std::size_t i = 0; i < n; ++i) {
            // A bfloat16 is the upper half of a float32: 0x3f80 becomes 0x3f800000, which is 1.0.
            werte[i] = std::bit_cast<float>(std::uint32_t{lade<std::uint16_t>(variable, i)} << 16);
        }
        break;
    case Datentyp::int8:
        for (std::size_t i = 0; i < n; ++i) werte[i] = lade<std::int8_t>(variable, i);
        break;
    case Datentyp::int16:
        for (std::size_t i = 0; i < n; ++i) werte[i] = lade<std::int16_t>(variable, i);
        break;
    case Datentyp::int32:
        // Integers beyond 2^24 in magnitude may be rounded, since float32 has 24 significant bits.
        for (std::size_t i = 0; i < n; ++i) werte[i] = static_cast<float>(lade<std::int32_t>(variable, i));
        break;
    }
    return werte;
}

}  // namespace

Gewichte::Gewichte(const ModellDatei& datei, Rechentyp rechentyp) : m_rechentyp(rechentyp) {
    // m_namen repeats the names in a list because the hash maps do not keep the file's order,
    // which unbenutzt reports.
    for (const auto& variable : datei.variablen()) {
        m_namen.push_back(variable.name);
        m_variablen.emplace(variable.name, &variable);
    }
    for (const auto& [alias, ziel] : datei.aliase()) {
        m_namen.push_back(alias);
        m_aliase.emplace(alias, ziel);
    }
}

const RohVariable* Gewichte::aufloesen(const std::string& name) const {
    if (const auto it = m_variablen.find(name); it != m_variablen.end()) {
        return it->second;
    }
    if (const auto it = m_aliase.find(name); it != m_aliase.end()) {
        // Resolving the target again lets an alias point to another alias.
        return aufloesen(it->second);
    }
    // Finds the scale of a matrix that was asked for by its alias. If "a/weight" is an alias of
    // "b/weight", then "a/weight_scale" leads to "b/weight_scale" although the file lists no alias
    // for it.
    constexpr std::string_view kSkala = "_scale";
    if (name.size() > kSkala.size() && name.ends_with(kSkala)) {
        const std::string basis = name.substr(0, name.size() - kSkala.size());
        if (const auto it = m_aliase.find(basis); it != m_aliase.end()) {
            const auto ziel = m_variablen.find(it->second + std::string(kSkala));
            return ziel != m_variablen.end() ? ziel->second : nullptr;
        }
    }
    return nullptr;
}

bool Gewichte::hat(const std::string& name) const { return aufloesen(name) != nullptr; }

const RohVariable& Gewichte::benutze(const std::string& name) {
    const RohVariable* variable = aufloesen(name);
    if (variable == nullptr) {
        throw Fehler(FehlerArt::format, "Modell: Variable „" + name + "“ fehlt");
    }
    // Both names are marked because unbenutzt lists aliases and variables alike; with only one
    // marked, the other would make Modell::aus refuse the file.
    m_benutzt.insert(name);
    m_benutzt.insert(variable->name);
    return *variable;
}

const Matrix& Gewichte::matrix(const std::string& name, std::size_t zeilen, std::size_t spalten) {
    const RohVariable& variable = benutze(name);
    // Checked before the cache is consulted, so each caller's expected form is enforced even when
    // another name has already loaded the matrix.
    pruefeForm(variable, {zeilen, spalten});
    if (const auto it = m_matrizen.find(variable.name); it != m_matrizen.end()) {
        return it->second;
    }
    // Both dimensions have to fit an int; with a 64-bit size_t their product below cannot overflow
    // then either.
    if (variable.form[0] > INT_MAX || variable.form[1] > INT_MAX) {
        ungueltig(name, "ist zu groß für eine Matrix");
    }
    Matrix matrix;
    matrix.zeilen = variable.form[0];
    matrix.spalten = variable.form[1];
    const std::size_t n = matrix.zeilen * matrix.spalten;

    std::vector<float> faktoren;  // per row, or one for all
    if (variable.typ == Datentyp::int8 || variable.typ == Datentyp::int16) {
        const std::string skalaName = name + "_scale";
        if (!hat(skalaName)) {
            ungueltig(name, "ist " + std::string(typName(variable.typ)) + " ohne „" + skalaName + "“");
        }
        const RohVariable& skala = benutze(skalaName);
        // Only int8 may have a scale per row, and it must be a list with exactly one entry for
        // each row. In every other case a single value is required.
        const bool jeZeile = variable.typ == Datentyp::int8 && skala.elemente() == matrix.zeilen &&
                             skala.form.size() == 1;
        if (!istGleitkomma(skala.typ) || (!jeZeile && skala.elemente() != 1)) {
            ungueltig(skalaName, "passt nicht als Skala zu „" + name + "“");
        }
        for (const float s : alsFloat(skala)) {
            // The stored scale is a divisor, so 0 would make the factor infinite. A stored 32 with
            // scale 64 stands for 32 × 1/64 = 0.5.
            if (!(s != 0 && !std::isnan(s))) {
                ungueltig(skalaName, "enthält einen Skalenfaktor von 0 oder NaN");
            }
            faktoren.push_back(1.0f / s);
        }
    } else if (variable.typ == Datentyp::int32) {
        ungueltig(name, "ist int32, ein Gewicht muss Gleitkomma, int8 oder int16 sein");
    }

    if (variable.typ == Datentyp::int8 && m_rechentyp == Rechentyp::int8) {
        matrix.int8 = true;
        matrix.i8.resize(n);
        std::memcpy(matrix.i8.data(), variable.daten.data(), n);
        // A single factor is repeated for every row, so an int8 matrix has zeilen factors
        // whichever way the file stores its scale.
        matrix.zeilenFaktor = faktoren.size() == 1 ? std::vector<float>(matrix.zeilen, faktoren[0])
                                                   : std::move(faktoren);
    } else {
        matrix.f32 = alsFloat(variable);
        // Stored float types have no factors and stay as read. Here int16, and int8 when the
        // calculation is not int8, are scaled once, so nothing has to apply the factor later.
        if (!faktoren.empty()) {
            for (std::size_t z = 0; z < matrix.zeilen; ++z) {
                const float f = faktoren.size() == 1 ? faktoren[0] : faktoren[z];
                for (std::size_t s = 0; s < matrix.spalten; ++s) {
                    matrix.f32[z * matrix.spalten + s] *= f;
                }
            }
        }
    }
    return m_matrizen.emplace(variable.name, std::move(matrix)).first->second;
}

const Tensor& Gewichte::tensor(const std::string& name, const std::vector<std::size_t>& form) {
    const RohVariable& variable = benutze(name);
    // Form and type are checked on each call, cached or not.
    pruefeForm(variable, form);
    if (!istGleitkomma(variable.typ)) {
        ungueltig(name, "ist " + std::string(typName(variable.typ)) + ", erwartet Gleitkommawerte");
    }
    if (const auto it = m_tensoren.find(variable.name); it != m_tensoren.end()) {
        return it->second;
    }
    Tensor tensor{formVon(variable), alsFloat(variable)};
    return m_tensoren.emplace(variable.name, std::move(tensor)).first->second;
}

const Tensor* Gewichte::tensorFallsDa(const std::string& name, const std::vector<std::size_t>& form) {
    // Only absence gives a null pointer; a tensor that is present with another form or an integer
    // type still throws.
    return hat(name) ? &tensor(name, form) : nullptr;
}

std::optional<double> Gewichte::skalar(const std::string& name) {
    if (!hat(name)) {
        return std::nullopt;
    }
    const RohVariable& variable = benutze(name);
    if (variable.elemente() != 1) {
        ungueltig(name, "hat die Form " + formText(formVon(variable)) + ", erwartet einen Wert");
    }
    // Passes through float32, so the double carries float precision: a stored float32 of 0.1 does
    // not come back as the double 0.1.
    return alsFloat(variable)[0];
}

std::optional<Datentyp> Gewichte::skalarTyp(const std::string& name) const {
    const RohVariable* variable = aufloesen(name);
    return variable != nullptr ? std::optional(variable->typ) : std::nullopt;
}

std::string Gewichte::seitenName(const std::string& seite, const std::string& name) const {
    const std::string voll = seite + "/" + name;
    // The prefixed name wins when the file has both, and it is also returned when the file has
    // neither, so an error names the variable of that side.
    return !hat(voll) && hat(name) ? name : voll;
}

std::vector<std::string> Gewichte::unbenutzt() const {
    std::vector<std::string> namen;
    for (const auto& name : m_namen) {
        if (!m_benutzt.contains(name)) {
            namen.push_back(name);
        }
    }
    return namen;
}

void Gewichte::loese() {
    // After this hat finds nothing and reads throw, but m_namen and m_benutzt stay, so unbenutzt
    // still answers.
    m_variablen.clear();
    m_aliase.clear();
}

}  // namespace tessora::seq2seq
