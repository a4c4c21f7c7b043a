#pragma once
// A record of the settings document as JSON in a file, read by that record's lenient reader, for
// the tools; a failure and what the reader left out go to stderr. Thread: main.

#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Subcommands.h"
#include "base/DecodeContext.h"

namespace tessora::tools {

// None (with the reason on stderr) when the file is unreadable or decode fails on it.
template <class Record>
std::optional<Record> readStoredFile(
    const std::string& path,
    base::Decoded<Record> (*decode)(const nlohmann::json&, base::DecodeContext&)) {
    std::ifstream in(path);
    const nlohmann::json value = nlohmann::json::parse(in, nullptr, false);
    // fail() only writes the program's line; the caller decides the exit code.
    if (!in.is_open() || value.is_discarded()) {
        fail(path + ": kein lesbares JSON");
        return std::nullopt;
    }
    base::DecodeContext context;
    auto record = decode(value, context);
    if (!record) {
        fail(path + ": " + record.error().text());
        return std::nullopt;
    }
    for (const base::DecodeFailure& left : context.droppedEntries())
        fail(path + ": ausgelassen: " + left.text());
    return std::move(record).value();
}

}  // namespace tessora::tools
