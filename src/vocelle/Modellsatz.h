#pragma once
// The two JSON files of a model set: the configuration tts.json and the character table
// unicode_indexer.json. Only the four keys below are read, every other one is ignored.
// Thread: any. Failures are "<file>: <description>" texts.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/Expected.h"

namespace tessora::vocelle {

struct AEConfig {
    std::int64_t sample_rate = 0;
    std::int64_t base_chunk_size = 0;
};

struct TTLConfig {
    std::int64_t chunk_compress_factor = 0;
    std::int64_t latent_dim = 0;
};

struct Config {
    AEConfig ae;
    TTLConfig ttl;
};

// Throw Dekodierfehler (JsonDatei.h) naming the key path.
Config dekodiereConfig(const nlohmann::json& wert);
std::vector<std::int64_t> dekodiereIndexer(const nlohmann::json& wert);

base::Expected<Config, std::string> leseConfig(const std::string& pfad);
base::Expected<std::vector<std::int64_t>, std::string> leseIndexer(const std::string& pfad);

}  // namespace tessora::vocelle
