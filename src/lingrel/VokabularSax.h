#pragma once
// Reads a tokenizer vocabulary, one flat JSON object of piece text to integer id, with the JSON
// library's streaming parser, keeping the pairs in file order. Any other shape (a nested
// object included) is an error rather than a vocabulary cut short. Thread: the caller's.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace mt {

class VokabularSax {
public:
    using json = nlohmann::json;

    bool null();
    bool boolean(bool wert);
    bool number_integer(json::number_integer_t wert);
    bool number_unsigned(json::number_unsigned_t wert);
    bool number_float(json::number_float_t wert, const json::string_t& text);
    bool string(json::string_t& wert);
    bool binary(json::binary_t& wert);
    bool start_object(std::size_t anzahl);
    bool key(json::string_t& wert);
    bool end_object();
    bool start_array(std::size_t anzahl);
    bool end_array();
    bool parse_error(std::size_t stelle, const std::string& letztes,
                     const nlohmann::detail::exception& fehler);
    ~VokabularSax() = default;

    // The pairs of `pfad`; fails with "Datei fehlt: …" or a "vocab.json: …" text.
    static std::vector<std::pair<std::string, std::int32_t>> lies(const std::string& pfad);

private:
    bool falscheForm();

    std::string m_schluessel;
    int m_tiefe = 0;
    std::vector<std::pair<std::string, std::int32_t>> m_paare;
    std::string m_fehler;
};

}  // namespace mt
