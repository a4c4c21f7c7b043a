#pragma once
// Reads an ONNX file into the immutable Modell: parses it with libonnx's protobuf classes,
// resolves names to values, checks every node against the kernel table, orders the nodes
// topologically, folds what depends on constants only and plans each output's run.
// Thread: any. The first problem met comes back as OnnxFehler whose text begins with the path.

#include <filesystem>
#include <memory>

#include "base/Expected.h"
#include "inference/onnx/Modell.h"
#include "inference/onnx/OnnxFehler.h"

namespace tessora::onnx {

base::Expected<std::shared_ptr<const Modell>, OnnxFehler> ladeModell(
    const std::filesystem::path& pfad, int faeden);

}  // namespace tessora::onnx
