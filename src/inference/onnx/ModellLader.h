#pragma once
// Reads an ONNX file into the immutable Modell: parses it with libonnx's protobuf classes,
// resolves names to values, checks every node against the kernel table, orders the nodes
// topologically, folds what depends on constants only and plans each output's run.
// Thread: any. The first problem met comes back as OnnxFehler whose text begins with the path.

#include <filesystem>
#include <memory>
#include <span>

#include "base/Expected.h"
#include "inference/onnx/Modell.h"
#include "inference/onnx/OnnxFehler.h"
#include "inference/onnx/Sitzung.h"

namespace tessora::onnx {

base::Expected<std::shared_ptr<const Modell>, OnnxFehler> ladeModell(
    const std::filesystem::path& pfad, int faeden,
    Produktpraezision praezision = Produktpraezision::gleitkomma32);

// The nodes that the values `ziele` need, in order, and the last reader of every value; for one
// output this is its entry of Modell::plaene, for several the union (Sitzung asks at run time).
Plan planeFuer(const Modell& modell, std::span<const int> ziele);

}  // namespace tessora::onnx
