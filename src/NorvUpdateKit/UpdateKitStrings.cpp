#include "NorvUpdateKit/UpdateKitStrings.h"

#include <QFile>

#include <cstdlib>
#include <utility>

#include "base/KitStrings.h"
#include "base/Log.h"

namespace tessora::update {
namespace {

constexpr base::Log log{"software.ombrelon.tessora", "update"};
constexpr const char* kitName = "NorvUpdateKit";

bool hasTables(const std::string& root) {
    QString folder = QString::fromStdString(
        root.empty() ? std::string(":/norv-kit_") + kitName + ".bundle/" : root);
    if (!folder.endsWith('/')) folder += '/';
    return QFile::exists(folder + "en.json") || QFile::exists(folder + "de.json");
}

}  // namespace

std::unique_ptr<base::KitStrings> makeUpdateKitStrings(std::string root, std::string locale) {
    // Without its texts the kit would show keys in every dialog: a broken package, stopped
    // at once rather than shipped to the user.
    if (!hasTables(root)) {
        log.fault("unable to find bundle named norv-kit_%{public}s", kitName);
        std::abort();
    }
    return std::make_unique<base::KitStrings>(base::KitStrings::Params{
        .kitName = kitName, .root = std::move(root), .locale = std::move(locale)});
}

const base::KitStrings& updateKitStrings() {
    static const std::unique_ptr<base::KitStrings> strings = makeUpdateKitStrings({}, {});
    return *strings;
}

}  // namespace tessora::update
