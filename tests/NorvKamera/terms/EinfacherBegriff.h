#pragma once
// A term for tests, built from its spelling and the fields a test cares about; the rest as a
// term made from a plain spelling has it. Thread: the test's.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "NorvKamera/terms/Begriff.h"

namespace tessora::test {

inline Begriff begriff(std::string schreibung, std::vector<std::string> aliase = {},
                       std::optional<std::string> aussprache = std::nullopt,
                       std::optional<std::string> sprache = std::nullopt) {
    Begriff b;
    b.schreibung = std::move(schreibung);
    b.aliase = std::move(aliase);
    b.aussprache = std::move(aussprache);
    b.sprache = std::move(sprache);
    return b;
}

}  // namespace tessora::test
