#pragma once
// The model folder's config.json: special tokens, whether the source gets bos and eos, and the
// layer norms' epsilon. A missing file or a member that is absent or null keeps the default.
// Thread: any; a plain value. Throws Fehler (format) for a member of the wrong kind.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessora::seq2seq {

struct Konfiguration {
    std::string unkToken = "<unk>";
    std::string bosToken = "<s>";
    std::string eosToken = "</s>";
    std::optional<std::string> decoderStartToken;  // the bos token when absent
    bool addSourceBos = false;
    bool addSourceEos = false;
    float layerNormEpsilon = 1e-5f;

    const std::string& startToken() const { return decoderStartToken ? *decoderStartToken : bosToken; }

    static Konfiguration lies(std::string_view text);
    static Konfiguration lade(const std::filesystem::path& datei);
};

}  // namespace tessora::seq2seq
