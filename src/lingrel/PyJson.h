#pragma once
// lingrel's text form of a JSON value: keys in insertion order, ", " and ": " as separators,
// UTF-8 as is, floats in their shortest round-trip digits laid out like a scripting language's
// repr (1.0, 1e-05, 1e+16, NaN, Infinity). Thread: any; pure functions that never fail except
// on exhausted memory.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace mt {

// The whole text of `wert`, without a line end; binary and discarded values are "null".
std::string pyDumps(const nlohmann::ordered_json& wert);

std::string pyFloat(double wert);

}  // namespace mt
