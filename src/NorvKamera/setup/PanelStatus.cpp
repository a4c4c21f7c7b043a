/*
 * Chooses the panel's status line by testing its inputs in a fixed order of rank, where the first
 * match returns: camera error, unfinished setup, privacy, then demand. The titles are translated
 * here and, for the privacy and live rows, extended by the consumers' names, which ICU joins in
 * the way of the panel's locale. If ICU cannot do that, a plain comma list takes its place.
 */
#include "NorvKamera/setup/PanelStatus.h"

#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QLocale>
#include <unicode/listformatter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/Log.h"

namespace tessora {
namespace {

constexpr base::Log setupLog{"software.ombrelon.tessora", "setup"};

// Looks the text up in the "PanelStatus" context; Qt gives the source text back when it finds no
// translation.
std::string tr(const char* text) {
    return QCoreApplication::translate("PanelStatus", text).toStdString();
}

// "Live in " + names, or the bare title when nobody is named.
std::string titleWithNames(const char* bare, const char* withNames,
                           const std::vector<std::string>& names) {
    if (names.empty()) return tr(bare);
    // The names follow directly, so a translation of withNames must keep its trailing space.
    return tr(withNames) + joinedNames(names, panelLocale());
}

}  // namespace

std::string joinedNames(const std::vector<std::string>& names, const std::string& locale) {
    if (names.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::ListFormatter> formatter(icu::ListFormatter::createInstance(
        icu::Locale(locale.c_str()), ULISTFMT_TYPE_AND, ULISTFMT_WIDTH_WIDE, status));
    std::vector<icu::UnicodeString> items;
    items.reserve(names.size());
    for (const std::string& name : names) items.push_back(icu::UnicodeString::fromUTF8(name));
    icu::UnicodeString joined;
    if (formatter && U_SUCCESS(status)) {
        formatter->format(items.data(), static_cast<int32_t>(items.size()), joined, status);
    }
    // Checked after formatting because either creating the formatter or using it can fail.
    if (!formatter || U_FAILURE(status)) {
        // Without the locale's patterns the names still show, comma-separated.
        std::string plain;
        for (const std::string& name : names) plain += (plain.empty() ? "" : ", ") + name;
        return plain;
    }
    std::string text;
    joined.toUTF8String(text);
    return text;
}

std::string panelLocale() {
    const QLocale locale;
    if (locale.language() == QLocale::C) return "de_DE";
    return locale.name().toStdString();
}

PanelStatus PanelStatus::make(const std::optional<std::string>& cameraError,
                              const SetupGuide::CameraNeed& camera, PrivacyMode privacy,
                              std::int64_t demand, const std::vector<std::string>& names,
                              bool anyKnown) {
    static std::once_flag once;
    std::call_once(once, [] {
        setupLog.info("Erläuterungen der Statuszeile sind noch nicht verfügbar");
    });
    (void)anyKnown;  // picks the ready row's detail, which comes with the setup subsystem

    using Kind = SetupGuide::CameraNeed::Kind;
    // The error text becomes the detail as it stands, without translation.
    if (cameraError) {
        return {.tone = Tone::problem, .title = tr("Kamera-Problem"), .detail = *cameraError};
    }
    // Every need but done returns here, so privacy and demand matter only once the camera is set
    // up.
    switch (camera.kind) {
    case Kind::afterUpdate:
        return {.tone = Tone::problem,
                .title = tr("Kamera nach dem Update nicht da"),
                .detail = {}};
    case Kind::failed:
    case Kind::approve:
    case Kind::start:
    case Kind::working:
        return {.tone = Tone::setup, .title = tr("Noch nicht eingerichtet"), .detail = {}};
    case Kind::done: break;
    }
    // Tested before demand, so a privacy mode shows even when nobody takes the picture: with
    // demand 0 and no names the title is "Privat an", not "Bereit".
    if (privacy != PrivacyMode::live) {
        return {.tone = Tone::privacy, .title = titleWithNames("Privat an", "Privat in ", names),
                .detail = {}};
    }
    if (demand < 1) return {.tone = Tone::ready, .title = tr("Bereit"), .detail = {}};
    return {.tone = Tone::live, .title = titleWithNames("Live", "Live in ", names), .detail = {}};
}

}  // namespace tessora
