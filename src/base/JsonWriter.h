#pragma once
// Writes JSON text in our two compact forms: the stored-document form (insertion order, "\/")
// that existing settings and catalogue files were written in, and the helper-protocol form
// (keys sorted, "/" plain) spoken over JSON Lines; plus that form pretty-printed for documents
// people read. Records build the values; this only prints.
// Thread: any; pure functions. A value without a JSON form (NaN, ±inf, binary) fails the whole
// write with JsonWriteError and nothing partial is returned.

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/Expected.h"

namespace tessora::base {

enum class JsonWriteError {
    nonFiniteNumber,   // NaN or ±inf anywhere in the value; see finiteOrNull
    unsupportedValue,  // nlohmann binary or discarded values
};

// German text for users and logs.
std::string describe(JsonWriteError error);

// Rules shared by both forms:
// - no spaces, no newlines; a raw newline can never appear, so one value is one line
// - strings: UTF-8 written as is (no \u escapes for non-ASCII); `"` `\` and the control
//   characters below U+0020 escaped as \" \\ \b \f \n \r \t, the rest as \u00xx with lower-case
//   hex; DEL and U+2028/U+2029 stay raw. Bytes that are not well-formed UTF-8 become U+FFFD
//   each, since the stored documents are read back as text by a strict decoder.
// - integers (signed and unsigned 64-bit) in decimal
// - reals: a whole value below 2^53 in magnitude is written as an integer (2.0 -> 2, -0.0 -> -0,
//   1e15 -> 1000000000000000); every other real in the shortest form that reads back to the
//   same double, exactly as std::to_chars gives it: 0.1, 1.5, 1e-07, 1e-04, 1e+16, 1e+21,
//   1.2345678901234568e+20. Above 2^53 integer digits would claim a precision the value lacks.

// Stored-document form: keys in the record's insertion order, "/" written as "\/".
Expected<std::string, JsonWriteError> encodeStored(const nlohmann::ordered_json& value);

// Helper-protocol form: keys sorted by their UTF-8 bytes at every level, "/" unescaped. No
// trailing newline; the line writer adds it.
Expected<std::string, JsonWriteError> encodeProtocol(const nlohmann::json& value);
Expected<std::string, JsonWriteError> encodeProtocol(const nlohmann::ordered_json& value);

// The helper-protocol form pretty-printed: every member and element on a line of its own,
// indented by two blanks a level, ": " after a key; an empty list or object stays "[]" or "{}".
// Strings and numbers as above. No trailing newline.
Expected<std::string, JsonWriteError> encodeProtocolPretty(const nlohmann::json& value);
Expected<std::string, JsonWriteError> encodeProtocolPretty(const nlohmann::ordered_json& value);

// A stored document people may read: laid out as encodeProtocolPretty, keys sorted by their
// UTF-8 bytes, "/" written as "\/" as in encodeStored.
Expected<std::string, JsonWriteError> encodePretty(const nlohmann::json& value);
Expected<std::string, JsonWriteError> encodePretty(const nlohmann::ordered_json& value);

// For records whose real may be non-finite and whose reader takes null as absent: the value,
// or null instead of failing the whole write.
nlohmann::ordered_json finiteOrNull(double value);

}  // namespace tessora::base
