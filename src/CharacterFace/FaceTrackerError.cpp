/*
 * Words a tracker error in German, using name for the model and output cases and status for the
 * pixel buffer case.
 */
#include "CharacterFace/FaceTrackerError.h"

namespace tessora::figure {

std::string FaceTrackerError::describe() const {
    switch (kind) {
    case Kind::modelMissing: return "Modell " + name + ".mlpackage fehlt in den Ressourcen";
    case Kind::pixelBuffer: return "Pixelpuffer: Fehler " + std::to_string(status);
    case Kind::modelOutput: return "Modellausgabe " + name + " fehlt oder hat die falsche Form";
    }
    return name;
}

}  // namespace tessora::figure
