#pragma once
// The update kit's string table, read from its bundle ":/norv-kit_NorvUpdateKit.bundle/". Every
// function with user-facing text takes the table, defaulting to this one, so tests can inject a
// root and a locale. A root without tables is a packaging fault that stops the process, logged
// as "unable to find bundle named norv-kit_NorvUpdateKit". Thread: any.

#include <memory>
#include <string>

namespace tessora::base {
class KitStrings;
}

namespace tessora::update {

// The compiled-in table, checked on first use; the locale is QLocale()'s at each lookup.
const base::KitStrings& updateKitStrings();

// A table over `root` (empty: the compiled-in bundle) and `locale` (empty: QLocale()'s),
// checked now: without tables the process aborts.
std::unique_ptr<base::KitStrings> makeUpdateKitStrings(std::string root, std::string locale);

}  // namespace tessora::update
