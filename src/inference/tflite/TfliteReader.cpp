#include "inference/tflite/TfliteModel.h"

namespace tessora::tflite {

base::Expected<Model, LoadError> loadModel(std::span<const std::uint8_t>) {
    return base::unexpected(LoadError{ModelError::unsupported, "noch nicht eingebaut"});
}

base::Expected<Model, LoadError> loadModel(const std::filesystem::path&) {
    return base::unexpected(LoadError{ModelError::unsupported, "noch nicht eingebaut"});
}

}  // namespace tessora::tflite
