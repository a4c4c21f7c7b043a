#pragma once
// A kit's user-facing texts: `en.json` and `de.json` (key → text) under the kit's resource root,
// read once on first use. text() answers in the locale's language, else English, else the
// English default the caller passes. A root without either table is a packaging fault: it is
// logged once and every text then shows its key, so a missing bundle never stops the program.
// Thread: any; the tables are immutable once read.

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>

namespace tessora::base {

class KitStrings {
public:
    struct Params {
        // "NorvFeedbackKit": the bundle is "norv-kit_<kitName>.bundle".
        std::string kitName;
        // Folder holding the tables; empty: the compiled-in ":/norv-kit_<kitName>.bundle/".
        std::string root{};
        // "de_DE" and the like; empty: QLocale().name() at each call.
        std::string locale{};
    };

    explicit KitStrings(Params params);
    ~KitStrings();
    KitStrings(const KitStrings&) = delete;
    KitStrings& operator=(const KitStrings&) = delete;

    std::string text(std::string_view key, std::string_view english) const;

    // One argument of a format: a text for %@, a number for %lld and %ld.
    using Arg = std::variant<std::string, std::int64_t>;

    // Fills `pattern`: %@, %lld and %ld take the next argument, %N$@ (and %N$lld, %N$ld) the
    // N-th, %% is one "%". Any other "%" stays as it is, as does a place without its argument.
    static std::string format(std::string_view pattern, std::initializer_list<Arg> args);
    // text(key, english) filled with args.
    std::string format(std::string_view key, std::string_view english,
                       std::initializer_list<Arg> args) const;

private:
    struct Tables {
        std::map<std::string, std::string, std::less<>> english;
        std::map<std::string, std::string, std::less<>> german;
        bool missing = false;
    };

    const Tables& tables() const;

    Params m_params;
    mutable std::once_flag m_loaded;
    mutable std::unique_ptr<Tables> m_tables;
};

}  // namespace tessora::base
