#pragma once
// The system translator's service: whether a language pair can be translated here, and a
// session that translates one text at a time for an installed pair. AppleUebersetzer uses it;
// ApertiumDienst is the installed backend, tests script their own.
// Thread: status and sitzung from any thread; one session is used by one thread at a time (the
// translator's work loop). Failures are German texts.

#include <memory>
#include <string>
#include <string_view>

#include "base/Expected.h"

namespace tessora {

class Uebersetzungssitzung {
public:
    virtual ~Uebersetzungssitzung() = default;
    // The translation of `text`, or why there is none. A failed text does not end the session:
    // the next call may succeed.
    virtual base::Expected<std::string, std::string> uebersetze(const std::string& text) = 0;
};

class Uebersetzungsdienst {
public:
    enum class Status { installed, supported, unsupported };
    // "installed", "supported", "unsupported": the names the failure texts show.
    static constexpr std::string_view statusName(Status status) {
        switch (status) {
            case Status::installed: return "installed";
            case Status::supported: return "supported";
            case Status::unsupported: return "unsupported";
        }
        return "unsupported";
    }

    virtual ~Uebersetzungsdienst() = default;

    // Locales as RFC 5646 or ICU forms ("en", "en-US", "es_ES").
    virtual Status status(const std::string& quellLocale, const std::string& zielLocale) = 0;
    // A ready session for an installed pair; with `nachrangig` its work runs at batch priority.
    virtual base::Expected<std::unique_ptr<Uebersetzungssitzung>, std::string> sitzung(
        const std::string& quellLocale, const std::string& zielLocale, bool nachrangig) = 0;
};

}  // namespace tessora
