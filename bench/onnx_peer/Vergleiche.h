#pragma once
// bench_onnx_peer's two comparisons: the matrix-product backends side by side
// (BackendVergleich.cpp) and the interpreter beside ONNX Runtime (OnnxPeer.cpp). Thread: the
// caller's; both change process-wide thread counts.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessora::bench {

// One product C[m×n] = A[m×k] · B[k×n].
struct Produkt {
    std::string name;
    std::int64_t m, k, n;
};

void vergleicheBackends(const std::vector<Produkt>& produkte, const std::vector<int>& faeden);

// Runs the realistic recogniser's encoder (2 s and 8 s of features), decoder step and joint from
// `modell` in the interpreter and in ONNX Runtime (node with `peer`'s packages) at each thread
// count, and prints ours ÷ theirs per graph. False when the peer could not run.
bool vergleicheMitPeer(const std::filesystem::path& modell, const std::filesystem::path& peer,
                       const std::vector<int>& faeden);

}  // namespace tessora::bench
