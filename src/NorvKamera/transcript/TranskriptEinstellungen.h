#pragma once
// The user's choices for meeting transcripts: the own and the others' language and whether the
// camera picture shows the "Transkript" badge, with their JSON coding. The settings document holds
// one under "transkript"; the default languages come from the system's preferred languages.
// Thread: any; the language source is shared behind a lock. Decoding fails only for a value that
// is no object.

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <QStringList>
#include <nlohmann/json_fwd.hpp>

#include "base/DecodeContext.h"

namespace tessora {

struct TranskriptEinstellungen {
    // The languages transcripts are offered in; every caller of sprachcodes passes these.
    static constexpr std::array<std::string_view, 3> kandidaten{"de", "en", "ro"};

    // Language code of the user's own speech.
    std::string eigen = systemSprachcode();
    // Language code of the other participants.
    std::string fremd = eigen;
    // Show the badge while a transcript runs.
    bool schild = false;

    // The code of the first preferred language (de-CH, en_GB.UTF-8, ro, …) whose language is
    // one of `codes`; an identifier that names no language (C, POSIX) is compared as it is.
    // "en" when none matches.
    static std::string sprachcodes(const QStringList& bevorzugt,
                                   std::span<const std::string_view> codes = kandidaten);

    // Where the preferred languages come from: QLocale's ui languages (LANGUAGE, LC_ALL,
    // LC_MESSAGES, LANG) unless replaced. Tests put in their own list and restore the previous
    // source, which is returned; an empty function brings back the system's.
    using Sprachquelle = std::function<QStringList()>;
    static Sprachquelle setzeSprachquelle(Sprachquelle quelle);
    static QStringList bevorzugteSprachen();
    // sprachcodes of the preferred languages over `kandidaten`.
    static std::string systemSprachcode();

    static TranskriptEinstellungen defaults() { return {}; }

    bool operator==(const TranskriptEinstellungen&) const = default;
};

// All three keys, always: "eigen", "fremd", "schild".
nlohmann::ordered_json encode(const TranskriptEinstellungen& einstellungen);

// Field by field: a missing or unreadable "eigen" gives the system's code, "fremd" then the
// decoded "eigen", "schild" false. Only a value that is no object fails.
base::Decoded<TranskriptEinstellungen> decodeTranskriptEinstellungen(const nlohmann::json& value,
                                                                     base::DecodeContext& context);

}  // namespace tessora
