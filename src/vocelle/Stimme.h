#pragma once
// Voice-style files: one JSON object per voice with the components "style_ttl" and "style_dp",
// each "data" (three nested lists of numbers), "dims" and "type". loadVoiceStyle turns files
// into the two float tensors that condition the models. Thread: any. Failures are
// "<file>: <description>" texts; nothing is read or written outside the shapes.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/Expected.h"
#include "inference/onnx/Tensor.h"

namespace tessora::vocelle {

struct StyleComponent {
    std::vector<std::vector<std::vector<float>>> data;
    std::vector<std::int64_t> dims;  // entries 2 and 3 are the inner sizes; the first is unused
    std::string type;                // required, never used: the values are always floats
};

struct VoiceStyleData {
    StyleComponent style_ttl;
    StyleComponent style_dp;
};

// The two tensors of one voice (or of a batch of voices): float32, [n, d1, d2] and [n, e1, e2].
struct Style {
    onnx::Tensor ttl;
    onnx::Tensor dp;
};

// Throws Dekodierfehler (JsonDatei.h) naming the key path.
VoiceStyleData dekodiereVoiceStyle(const nlohmann::json& wert);

// `pfade` is not empty. The shape comes from the first file; values of each file are copied
// after each other, a component with fewer numbers than its shape leaves zeros.
base::Expected<Style, std::string> loadVoiceStyle(const std::vector<std::string>& pfade);

}  // namespace tessora::vocelle
