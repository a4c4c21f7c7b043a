/*
 * Turns a failure into one line of text: the outer describe() visits whichever cause is held, and
 * a NeuralVoiceError puts a German prefix before its payload.
 */
#include "CharacterVoice/NeuralVoiceError.h"

namespace tessora {

std::string NeuralVoiceError::describe() const {
    switch (kind) {
    case Kind::modelMissing: return "Stimmmodell fehlt: " + payload;
    case Kind::badModel: return "Stimmmodell unbrauchbar: " + payload;
    }
    // Reached only if kind holds a value outside the enumeration.
    return payload;
}

std::string NeuralVoiceFailure::describe() const {
    struct Text {
        std::string operator()(const NeuralVoiceError& e) const { return e.describe(); }
        std::string operator()(const onnx::OnnxFehler& e) const { return onnx::describe(e); }
        std::string operator()(const std::error_code& e) const { return e.message(); }
    };
    return std::visit(Text{}, cause);
}

}  // namespace tessora
