#include "BackdropFile.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "Subcommands.h"
#include "base/DecodeContext.h"

namespace tessora::tools {

std::optional<Backdrop> readBackdropFile(const std::string& path) {
    std::ifstream in(path);
    const nlohmann::json value = nlohmann::json::parse(in, nullptr, false);
    // fail() only writes the program's line; the caller decides the exit code.
    if (!in.is_open() || value.is_discarded()) {
        fail(path + ": kein lesbares JSON");
        return std::nullopt;
    }
    base::DecodeContext context;
    auto backdrop = decodeBackdrop(value, context);
    if (!backdrop) {
        fail(path + ": " + backdrop.error().text());
        return std::nullopt;
    }
    for (const base::DecodeFailure& left : context.droppedEntries())
        fail(path + ": ausgelassen: " + left.text());
    return std::move(backdrop).value();
}

}  // namespace tessora::tools
