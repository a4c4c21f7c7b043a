/*
 * Gathers key and number pairs through the callbacks of the streaming parser. The parser reports a
 * key before its value, so m_schluessel carries the name over to the number callback that follows.
 * A callback that returns false ends the parse, and it sets m_fehler first, because lies throws
 * that text.
 */
#include "lingrel/VokabularSax.h"

#include <fstream>
#include <stdexcept>

namespace mt {

namespace {

constexpr const char* kNurPaare = "vocab.json: nur {Zeichenfolge: Zahl} erwartet";

}  // namespace

bool VokabularSax::falscheForm() {
    m_fehler = kNurPaare;
    return false;
}

bool VokabularSax::null() { return falscheForm(); }
bool VokabularSax::boolean(bool) { return falscheForm(); }
bool VokabularSax::number_float(json::number_float_t, const json::string_t&) {
    return falscheForm();
}
bool VokabularSax::string(json::string_t&) { return falscheForm(); }
bool VokabularSax::binary(json::binary_t&) { return falscheForm(); }
bool VokabularSax::start_array(std::size_t) { return falscheForm(); }
// Not reached in a parse, since start_array has already refused; the parser's interface still
// demands it.
bool VokabularSax::end_array() { return falscheForm(); }

// Ids keep their low 32 bits.
bool VokabularSax::number_integer(json::number_integer_t wert) {
    m_paare.emplace_back(m_schluessel,
                         static_cast<std::int32_t>(static_cast<std::uint32_t>(wert)));
    return true;
}

// The library reports non-negative integers here and negative ones to number_integer, so both must
// store alike.
bool VokabularSax::number_unsigned(json::number_unsigned_t wert) {
    m_paare.emplace_back(m_schluessel,
                         static_cast<std::int32_t>(static_cast<std::uint32_t>(wert)));
    return true;
}

bool VokabularSax::start_object(std::size_t) {
    // A nested object is a corrupt vocabulary, not its end: stopping quietly would keep the
    // pairs read so far and turn every later piece into the unknown token.
    if (m_tiefe > 0) return falscheForm();
    ++m_tiefe;
    return true;
}

bool VokabularSax::key(json::string_t& wert) {
    m_schluessel = wert;
    return true;
}

bool VokabularSax::end_object() {
    --m_tiefe;
    return true;
}

bool VokabularSax::parse_error(std::size_t, const std::string&,
                               const nlohmann::detail::exception& fehler) {
    m_fehler = std::string("vocab.json: ") + fehler.what();
    return false;
}

// A key that occurs twice yields two pairs; nothing is merged here.
std::vector<std::pair<std::string, std::int32_t>> VokabularSax::lies(const std::string& pfad) {
    std::ifstream datei(pfad, std::ios::binary);
    if (!datei) throw std::runtime_error("Datei fehlt: " + pfad);
    VokabularSax sax;
    if (!json::sax_parse(datei, &sax)) throw std::runtime_error(sax.m_fehler);
    // A member of a local is not moved implicitly, so without std::move the whole list would be
    // copied.
    return std::move(sax.m_paare);
}

}  // namespace mt
