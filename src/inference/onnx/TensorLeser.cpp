/*
 * Turns one serialised tensor into a Tensor in stages: type and shape are checked, the byte count
 * follows from them, the one place holding the values is determined, and only then is a buffer
 * allocated and filled. The values come from an external file, the raw bytes or the typed field.
 * Whichever it is, its size must match the shape exactly, so the copy neither runs past the buffer
 * nor leaves part of it unset. Bools are normalised last, after the sources have joined again.
 */
#include "inference/onnx/TensorLeser.h"

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <onnx/onnx_pb.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/UniqueFd.h"
#include "inference/onnx/Puffer.h"

namespace tessora::onnx {

namespace fs = std::filesystem;
using ::onnx::TensorProto;

static_assert(std::endian::native == std::endian::little,
              "raw tensor data is little-endian and copied as it is");

namespace {

base::Unexpected<OnnxFehler> fehler(OnnxFehler::Art art, std::string text) {
    return base::unexpected(OnnxFehler{art, std::move(text)});
}


// Accepts a non-negative decimal number that fills the whole text. "12a" fails because parsing
// stops before the end, "" and values beyond 64 bits through the error code, and "-1" through the
// sign test.
std::optional<std::int64_t> zahl(const std::string& text) {
    std::int64_t wert = 0;
    const auto [ende, ec] = std::from_chars(text.data(), text.data() + text.size(), wert);
    if (ec != std::errc() || ende != text.data() + text.size() || wert < 0) return std::nullopt;
    return wert;
}

// Compares whole path components, so /m/netz does not contain /m/netzwerk/x, as a plain string
// prefix would. The comparison is purely textual, hence both paths must already be canonical. A
// path equal to the folder itself gives false, because nothing is left after the folder's
// components.
bool liegtIn(const fs::path& pfad, const fs::path& ordner) {
    auto o = ordner.begin();
    auto p = pfad.begin();
    for (; o != ordner.end(); ++o, ++p)
        if (p == pfad.end() || *o != *p) return false;
    return p != pfad.end();
}

// Writes exactly `bytes` bytes to `ziel` or returns an error; after a failed read the target may
// be partly filled, and the caller drops the tensor.
base::Expected<void, OnnxFehler> leseExtern(const TensorProto& proto, const fs::path& ordner,
                                            std::size_t bytes, std::byte* ziel) {
    std::string ort;
    std::optional<std::int64_t> versatz;
    std::optional<std::int64_t> laenge;
    // Keys other than these three are ignored, and of a repeated key the last entry counts.
    for (const auto& eintrag : proto.external_data()) {
        if (eintrag.key() == "location") {
            ort = eintrag.value();
        } else if (eintrag.key() == "offset" || eintrag.key() == "length") {
            const auto wert = zahl(eintrag.value());
            if (!wert)
                return fehler(OnnxFehler::Art::modell, "externe Daten: " + eintrag.key() + " „" +
                                                           eintrag.value() + "“ ist keine Zahl");
            (eintrag.key() == "offset" ? versatz : laenge) = wert;
        }
    }
    // The system calls take C strings, so a name with an embedded NUL would be cut short there and
    // mean a different file.
    if (ort.empty() || ort.find('\0') != std::string::npos)
        return fehler(OnnxFehler::Art::modell, "externe Daten ohne gültigen Ort");
    const fs::path relativ(ort);
    // Joining a folder with an absolute path discards the folder, so this has to be refused before
    // the join below.
    if (relativ.is_absolute())
        return fehler(OnnxFehler::Art::modell,
                      "externe Daten „" + ort + "“: der Ort muss relativ zum Modellordner sein");
    std::error_code ec;
    // canonical resolves every link, so a link cannot lead out of the folder
    const fs::path echt = fs::canonical(ordner / relativ, ec);
    if (ec) return fehler(OnnxFehler::Art::datei, "externe Daten „" + ort + "“ fehlen");
    if (!liegtIn(echt, ordner))
        return fehler(OnnxFehler::Art::modell,
                      "externe Daten „" + ort + "“ liegen außerhalb des Modellordners");
    const base::UniqueFd datei(::open(echt.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    // Type and size are asked of the open descriptor, not of the path, so they describe the very
    // file that is read below.
    if (datei.get() < 0 || ::fstat(datei.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return fehler(OnnxFehler::Art::datei, "externe Daten „" + ort + "“ sind nicht lesbar");
    const auto groesse = static_cast<std::int64_t>(info.st_size);
    const std::int64_t von = versatz.value_or(0);
    // With the offset known to lie between 0 and the file size, `groesse - von` cannot go
    // negative, and comparing the length with that difference avoids a sum that could overflow. In
    // a file of 100 bytes, offset 40 without a length means 60 bytes; a stated length of 61 is
    // refused.
    if (von > groesse)
        return fehler(OnnxFehler::Art::modell, "externe Daten „" + ort + "“: Versatz hinter dem Dateiende");
    const std::int64_t anzahl = laenge.value_or(groesse - von);
    if (anzahl > groesse - von)
        return fehler(OnnxFehler::Art::modell,
                      "externe Daten „" + ort + "“: die Länge reicht über das Dateiende");
    if (static_cast<std::uint64_t>(anzahl) != bytes)
        return fehler(OnnxFehler::Art::modell,
                      "externe Daten „" + ort + "“: " + std::to_string(anzahl) +
                          " Bytes statt der " + std::to_string(bytes) + " der Form");
    std::size_t gelesen = 0;
    // pread may return less than asked, so the loop continues from the bytes already there and
    // repeats a call interrupted by a signal. A return of 0 means the file has become shorter
    // since fstat; it counts as an error, as otherwise the loop would never end.
    while (gelesen < bytes) {
        const ssize_t n = ::pread(datei.get(), ziel + gelesen, bytes - gelesen,
                                  static_cast<off_t>(von + static_cast<std::int64_t>(gelesen)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return fehler(OnnxFehler::Art::datei, "externe Daten „" + ort + "“ sind nicht lesbar");
        gelesen += static_cast<std::size_t>(n);
    }
    return {};
}

// Does not check the target's size: the caller must have compared the field's count with the
// element count.
template <class Feld, class Z>
void kopiere(const Feld& feld, Z* ziel) {
    for (int i = 0; i < feld.size(); ++i) {
        if constexpr (std::is_same_v<Z, bool>) ziel[i] = feld.Get(i) != 0;
        else ziel[i] = static_cast<Z>(feld.Get(i));
    }
}

}  // namespace

std::optional<ElementTyp> elementTyp(int onnxCode) {
    switch (onnxCode) {
    case TensorProto::FLOAT: return ElementTyp::float32;
    case TensorProto::INT32: return ElementTyp::int32;
    case TensorProto::INT64: return ElementTyp::int64;
    case TensorProto::BOOL: return ElementTyp::boolean;
    default: return std::nullopt;
    }
}

std::string onnxTypName(int onnxCode) {
    switch (onnxCode) {
    case TensorProto::UNDEFINED: return "undefiniert";
    case TensorProto::FLOAT: return "float32";
    case TensorProto::UINT8: return "uint8";
    case TensorProto::INT8: return "int8";
    case TensorProto::UINT16: return "uint16";
    case TensorProto::INT16: return "int16";
    case TensorProto::INT32: return "int32";
    case TensorProto::INT64: return "int64";
    case TensorProto::STRING: return "string";
    case TensorProto::BOOL: return "bool";
    case TensorProto::FLOAT16: return "float16";
    case TensorProto::DOUBLE: return "double";
    case TensorProto::UINT32: return "uint32";
    case TensorProto::UINT64: return "uint64";
    case TensorProto::COMPLEX64: return "complex64";
    case TensorProto::COMPLEX128: return "complex128";
    case TensorProto::BFLOAT16: return "bfloat16";
    default: return std::to_string(onnxCode);
    }
}

base::Expected<Tensor, OnnxFehler> leseTensor(const TensorProto& proto, const fs::path* ordner) {
    const auto typ = elementTyp(proto.data_type());
    if (!typ)
        return fehler(OnnxFehler::Art::nichtUnterstuetzt,
                      "Elementtyp " + onnxTypName(proto.data_type()) + " wird nicht unterstützt");
    if (proto.has_segment())
        return fehler(OnnxFehler::Art::nichtUnterstuetzt, "Tensoren in Segmenten werden nicht unterstützt");
    // Checked before the dimensions are copied, so an excessive rank costs no allocation.
    if (static_cast<std::size_t>(proto.dims_size()) > hoechsterRang)
        return fehler(OnnxFehler::Art::modell, "Rang " + std::to_string(proto.dims_size()) +
                                                   " übersteigt " + std::to_string(hoechsterRang));
    const Form form(proto.dims().begin(), proto.dims().end());
    // Rank and sign are settled before elementAnzahl is asked, so its refusal below can only mean
    // a count that is too large.
    for (std::int64_t d : form)
        if (d < 0) return fehler(OnnxFehler::Art::modell, "negative Dimension " + std::to_string(d));
    const auto anzahl = elementAnzahl(form);
    if (!anzahl) return fehler(OnnxFehler::Art::modell, "die Form ist zu groß");
    const std::size_t bytes = static_cast<std::size_t>(*anzahl) * elementGroesse(*typ);

    // ONNX keeps bools in the int32 field, one entry per value, so both types count the same
    // field.
    int eigene = 0;
    switch (*typ) {
    case ElementTyp::float32: eigene = proto.float_data_size(); break;
    case ElementTyp::int32:
    case ElementTyp::boolean: eigene = proto.int32_data_size(); break;
    case ElementTyp::int64: eigene = proto.int64_data_size(); break;
    }
    // Any surplus over the type's own field lies in a field of another type. A float32 tensor with
    // 6 floats and 1 int64 value gives 7 against 6 and is refused.
    const int alle = proto.float_data_size() + proto.int32_data_size() + proto.int64_data_size() +
                     proto.double_data_size() + proto.uint64_data_size() +
                     proto.string_data_size();
    if (alle != eigene)
        return fehler(OnnxFehler::Art::modell, "Werte in einem Feld, das nicht zum Elementtyp passt");
    const bool extern_ = proto.data_location() == TensorProto::EXTERNAL;
    // At most one source may be present. None at all passes here and is dealt with by the raw
    // branch below.
    if (static_cast<int>(extern_) + static_cast<int>(proto.has_raw_data()) +
            static_cast<int>(eigene > 0) > 1)
        return fehler(OnnxFehler::Art::modell, "Werte an mehr als einer Stelle");

    // what a file holds is kept for the session's life and read by every run
    Tensor t(*typ, form, std::make_shared<Puffer>(bytes, Puffer::Seiten::gross));
    // The tensor is the buffer's only owner here, so asking for mutable bytes makes no copy, and
    // the pointer stays valid while the buffer is filled.
    std::byte* ziel = t.roheBytes().data();
    if (extern_) {
        if (!ordner) return fehler(OnnxFehler::Art::modell, "externe Daten sind hier nicht erlaubt");
        if (auto gelesen = leseExtern(proto, *ordner, bytes, ziel); !gelesen)
            return base::unexpected(gelesen.error());
        // pread filled the pages from the kernel's side; the first run would pay for mapping
        // them into our page tables, so the loading thread does it now
        t.puffer()->beruehre();
    } else if (proto.has_raw_data() || eigene == 0) {
        // Without any values this string is empty, which fits only a shape with no elements: [0,
        // 4] passes, while a float32 [2] is refused with 0 bytes instead of 8.
        const std::string& roh = proto.raw_data();
        if (roh.size() != bytes)
            return fehler(OnnxFehler::Art::modell, std::to_string(roh.size()) + " Bytes statt der " +
                                                       std::to_string(bytes) + " der Form " +
                                                       "mit " + std::to_string(*anzahl) + " Elementen");
        if (bytes > 0) std::memcpy(ziel, roh.data(), bytes);
    } else {
        // This counts entries, not bytes, since each entry becomes one element whatever its width
        // in the tensor.
        if (eigene != *anzahl)
            return fehler(OnnxFehler::Art::modell, std::to_string(eigene) + " Werte statt der " +
                                                       std::to_string(*anzahl) + " der Form");
        switch (*typ) {
        case ElementTyp::float32: kopiere(proto.float_data(), reinterpret_cast<float*>(ziel)); break;
        case ElementTyp::int32: kopiere(proto.int32_data(), reinterpret_cast<std::int32_t*>(ziel)); break;
        case ElementTyp::boolean: kopiere(proto.int32_data(), reinterpret_cast<bool*>(ziel)); break;
        case ElementTyp::int64: kopiere(proto.int64_data(), reinterpret_cast<std::int64_t*>(ziel)); break;
        }
    }
    // An element is one byte here, so the byte count is also the element count. Reading a bool
    // object that holds another value than 0 or 1 is undefined in C++.
    if (*typ == ElementTyp::boolean) {
        // a bool must be 0 or 1, whatever byte the file held
        for (std::size_t i = 0; i < bytes; ++i)
            ziel[i] = ziel[i] != std::byte{0} ? std::byte{1} : std::byte{0};
    }
    return t;
}

}  // namespace tessora::onnx
