#pragma once
// Why a neural voice could not be built or a prediction gave no block. Our own refusals are a
// NeuralVoiceError; the interpreter's and the file system's errors pass on unchanged beside it.
// Plain values.

#include <string>
#include <system_error>
#include <variant>

#include "inference/onnx/OnnxFehler.h"

namespace tessora {

struct NeuralVoiceError {
    enum class Kind {
        modelMissing,  // payload: the model location's path
        badModel,      // payload: the reason
    };

    Kind kind = Kind::badModel;
    std::string payload;

    static NeuralVoiceError modelMissing(std::string path) {
        return {Kind::modelMissing, std::move(path)};
    }
    static NeuralVoiceError badModel(std::string reason) {
        return {Kind::badModel, std::move(reason)};
    }

    // "Stimmmodell fehlt: <path>" / "Stimmmodell unbrauchbar: <reason>"
    std::string describe() const;

    friend bool operator==(const NeuralVoiceError&, const NeuralVoiceError&) = default;
};

struct NeuralVoiceFailure {
    std::variant<NeuralVoiceError, onnx::OnnxFehler, std::error_code> cause;

    NeuralVoiceFailure() = default;
    NeuralVoiceFailure(NeuralVoiceError error) : cause(std::move(error)) {}
    NeuralVoiceFailure(onnx::OnnxFehler error) : cause(std::move(error)) {}
    NeuralVoiceFailure(std::error_code error) : cause(error) {}

    std::string describe() const;

    friend bool operator==(const NeuralVoiceFailure&, const NeuralVoiceFailure&) = default;
};

}  // namespace tessora
