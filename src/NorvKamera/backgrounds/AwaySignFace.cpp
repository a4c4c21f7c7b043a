#include "NorvKamera/backgrounds/AwaySignFace.h"

namespace tessora {

AwaySign::Face AwaySign::Face::defaultFace() {
    Face face;
    face.symbol = std::string(vorgabeSymbol(Preset::back));
    face.title = vorgabeTitel(Preset::back).toStdString();
    face.returnMinutes = vorgabeMinuten(Preset::back);
    return face;
}

}  // namespace tessora
