#pragma once
// The variables and aliases of a model.bin, read in place from its bytes (binary versions 1 to
// 6, little-endian). Every count and size is checked before it is used, so a damaged file fails
// with a Fehler naming what is wrong and never reads outside the bytes. Thread: any; a plain
// value whose byte views point into the bytes given to lies(), which must outlive it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Bytes.h"

namespace tessora::seq2seq {

// The type ids of the format.
enum class Datentyp : std::uint8_t {
    float32 = 0,
    int8 = 1,
    int16 = 2,
    int32 = 3,
    float16 = 4,
    bfloat16 = 5,
};

std::size_t elementGroesse(Datentyp typ);
std::string_view typName(Datentyp typ);

struct RohVariable {
    std::string name;
    std::vector<std::uint32_t> form;  // at most 8 dimensions; none for a scalar
    Datentyp typ = Datentyp::float32;
    base::ByteView daten;             // elemente() × elementGroesse(typ) bytes

    std::size_t elemente() const;
};

class ModellDatei {
public:
    static constexpr std::uint32_t kHoechsteVersion = 6;
    static constexpr std::size_t kHoechsterRang = 8;

    // Throws Fehler (format) for a malformed file; "model.bin unvollständig …" when it ends early.
    static ModellDatei lies(base::ByteView bytes);

    std::uint32_t version() const { return m_version; }
    const std::string& modellTyp() const { return m_modellTyp; }
    std::uint32_t revision() const { return m_revision; }
    const std::vector<RohVariable>& variablen() const { return m_variablen; }
    // (alias, target) pairs in file order.
    const std::vector<std::pair<std::string, std::string>>& aliase() const { return m_aliase; }

private:
    std::uint32_t m_version = 0;
    std::string m_modellTyp;
    std::uint32_t m_revision = 1;
    std::vector<RohVariable> m_variablen;
    std::vector<std::pair<std::string, std::string>> m_aliase;
};

}  // namespace tessora::seq2seq
