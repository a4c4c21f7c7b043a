#include "NorvKamera/backgrounds/AwaySignFace.h"

#include "NorvKamera/core/SupportFolder.h"
#include "base/Files.h"

namespace tessora {

AwaySign::Face AwaySign::Face::defaultFace() {
    Face face;
    face.symbol = std::string(vorgabeSymbol(Preset::back));
    face.title = vorgabeTitel(Preset::back).toStdString();
    face.returnMinutes = vorgabeMinuten(Preset::back);
    return face;
}

AwaySign::Face AwaySign::face() const {
    Face face;
    // An own symbol counts even when empty: that is how a sign shows none.
    if (symbol) {
        face.symbol = *symbol;
    } else if (preset) {
        face.symbol = std::string(vorgabeSymbol(*preset));
    }
    if (!title.empty()) {
        face.title = title;
    } else if (preset) {
        face.title = vorgabeTitel(*preset).toStdString();
    }
    face.detail = detail;
    if (returnMinutes) {
        face.returnMinutes = *returnMinutes;
    } else if (preset) {
        face.returnMinutes = vorgabeMinuten(*preset);
    }
    face.background = background;
    // The name comes from a leniently read document: only a bare file name becomes a path.
    if (const auto* image = std::get_if<Background::Image>(&background.value);
        image != nullptr && base::isSafeFileName(image->name)) {
        if (auto folder = applicationSupportURL(subfolder::schilder)) {
            face.imageURL = *folder / image->name;
        }
    }
    return face;
}

}  // namespace tessora
