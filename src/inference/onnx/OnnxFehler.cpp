/*
 * Hands out an error's stored text unchanged, without its Art.
 */
#include "inference/onnx/OnnxFehler.h"

namespace tessora::onnx {

std::string describe(const OnnxFehler& fehler) { return fehler.text; }

}  // namespace tessora::onnx
