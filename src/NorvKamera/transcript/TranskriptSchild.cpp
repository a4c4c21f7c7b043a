#include "NorvKamera/transcript/TranskriptSchild.h"

#include <utility>

namespace tessora {

TranskriptSchild::TranskriptSchild(std::string text, double hoehe, double rand, double sicher)
    : text(std::move(text)), hoehe(hoehe), rand(rand), sicher(sicher) {}

std::optional<Image> TranskriptSchild::bild(int /*width*/, int /*height*/, bool /*rechts*/) {
    return std::nullopt;
}

}  // namespace tessora
