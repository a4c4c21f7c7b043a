/*
 * Builds the error text from its kind; status shows only for coreAudio, as in "X fehlgeschlagen
 * (PipeWire -5)".
 */
#include "NorvKamera/interpreter/ZudadavizerFehler.h"

namespace tessora {

std::string ZudadavizerFehler::errorDescription() const {
    switch (art) {
    case Art::konfig:
        return "Zudadavizer-Einstellung: " + text;
    case Art::baustein:
        return text;
    case Art::coreAudio:
        return text + " fehlgeschlagen (PipeWire " + std::to_string(status) + ")";
    }
    return text;
}

}  // namespace tessora
