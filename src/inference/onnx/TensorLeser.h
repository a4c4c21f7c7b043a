#pragma once
// Serialised ONNX tensors (initializers, attribute values, test data) made into Tensors with every
// size checked before a byte is copied: rank, dimensions, element count against the bytes or
// values present, and external data, whose file must lie inside the model's folder. The data are
// read into blocks of their own (large pages where there are), so a session never depends on the
// files after loading, and the loading thread touches every page so that the first run does not.
// Thread: any. Errors come back without the model's file name, which the caller puts before them.

#include <filesystem>
#include <optional>
#include <string>

#include "base/Expected.h"
#include "inference/onnx/OnnxFehler.h"
#include "inference/onnx/Tensor.h"

namespace onnx {
class TensorProto;
}

namespace tessora::onnx {

// Our type for an ONNX element type code, if we compute with it.
std::optional<ElementTyp> elementTyp(int onnxCode);
// "double", "uint8", … for error texts; the code itself when ONNX does not know it.
std::string onnxTypName(int onnxCode);

// `ordner` is the model's folder as a canonical path; without one external data is refused.
base::Expected<Tensor, OnnxFehler> leseTensor(const ::onnx::TensorProto& proto,
                                              const std::filesystem::path* ordner);

}  // namespace tessora::onnx
