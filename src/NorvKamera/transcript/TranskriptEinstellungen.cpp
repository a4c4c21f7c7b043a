/*
 * Picks the two language codes and the badge flag for meeting transcripts and turns them to and
 * from JSON. A preferred-language list, taken from an installed source or else from QLocale, is
 * reduced to the first code on offer; decoding falls back on that code when the own language is
 * unreadable. The installed source is the only shared state and is touched only under the lock.
 */
#include "NorvKamera/transcript/TranskriptEinstellungen.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <QLocale>

#include "base/JsonReading.h"

namespace tessora {

namespace {

std::mutex sperre;

TranskriptEinstellungen::Sprachquelle& quelle() {
    static TranskriptEinstellungen::Sprachquelle eingesetzt;
    return eingesetzt;
}

// The language of a locale identifier, or nothing for C, POSIX and what QLocale cannot read
// (it gives the C locale for those).
std::string sprachcodeVon(const QString& identifier) {
    const QLocale::Language language = QLocale(identifier).language();
    if (language == QLocale::C || language == QLocale::AnyLanguage) {
        // Handed back unchanged, so "C" matches only if `codes` itself holds "C"; with
        // `kandidaten` the search moves on to the next identifier.
        return identifier.toStdString();
    }
    return QLocale::languageToCode(language).toStdString();
}

}  // namespace

std::string TranskriptEinstellungen::sprachcodes(const QStringList& bevorzugt,
                                                 std::span<const std::string_view> codes) {
    // The user's order decides, not the order of `codes`: fr-FR, ro-RO, de-DE against de, en, ro
    // gives "ro", since "fr" is not on offer and "ro" comes before "de".
    for (const QString& identifier : bevorzugt) {
        const std::string code = sprachcodeVon(identifier);
        if (std::find(codes.begin(), codes.end(), code) != codes.end()) {
            return code;
        }
    }
    return "en";
}

TranskriptEinstellungen::Sprachquelle TranskriptEinstellungen::setzeSprachquelle(
    Sprachquelle neu) {
    const std::lock_guard lock(sperre);
    return std::exchange(quelle(), std::move(neu));
}

QStringList TranskriptEinstellungen::bevorzugteSprachen() {
    // A copy of its own keeps the function alive while it runs, even if another thread replaces
    // the source meanwhile.
    Sprachquelle eingesetzt;
    {
        const std::lock_guard lock(sperre);
        eingesetzt = quelle();
    }
    // Called outside the lock, so that a source may itself build settings.
    return eingesetzt ? eingesetzt() : QLocale::system().uiLanguages();
}

std::string TranskriptEinstellungen::systemSprachcode() {
    return sprachcodes(bevorzugteSprachen());
}

nlohmann::ordered_json encode(const TranskriptEinstellungen& einstellungen) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["eigen"] = einstellungen.eigen;
    json["fremd"] = einstellungen.fremd;
    json["schild"] = einstellungen.schild;
    return json;
}

base::Decoded<TranskriptEinstellungen> decodeTranskriptEinstellungen(const nlohmann::json& value,
                                                                     base::DecodeContext& context) {
    if (!value.is_object()) {
        return base::unexpected(context.wrongKind(value, "Objekt"));
    }
    const auto eigen = base::getString(value, "eigen");
    // Designated, so the system's languages are asked only when "eigen" is unusable.
    TranskriptEinstellungen einstellungen{
        .eigen = eigen ? *eigen : TranskriptEinstellungen::systemSprachcode(),
        .fremd = {},
        .schild = base::valueOr(value, "schild", false),
    };
    // Set after construction because the fallback is the finished `eigen`: an object holding just
    // "eigen": "ro" gives "ro" for both languages and no badge.
    einstellungen.fremd = base::valueOr(value, "fremd", einstellungen.eigen);
    return einstellungen;
}

}  // namespace tessora
