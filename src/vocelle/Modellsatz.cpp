/*
 * Decodes the two JSON files of a model set into a Config and a table of integers. The dekodiere
 * functions work on a parsed value and throw; the lese functions pass them to dekodiereDatei,
 * which reads the file and turns the throw into an error text with the path in front.
 */
#include "vocelle/Modellsatz.h"
#include <nlohmann/json.hpp>

#include "vocelle/JsonDatei.h"

namespace tessora::vocelle {

Config dekodiereConfig(const nlohmann::json& wert) {
    // Takes the key path along for the message: a missing sample_rate is reported as
    // "ae.sample_rate". The number's sign is not checked here.
    const auto zahl = [](const nlohmann::json& teil, const std::string& ort, const std::string& schluessel) {
        return ganzzahl(mitglied(teil, ort, schluessel), unterPfad(ort, schluessel));
    };
    Config config;
    const nlohmann::json& ae = objekt(wert, "", "ae");
    config.ae.sample_rate = zahl(ae, "ae", "sample_rate");
    config.ae.base_chunk_size = zahl(ae, "ae", "base_chunk_size");
    const nlohmann::json& ttl = objekt(wert, "", "ttl");
    config.ttl.chunk_compress_factor = zahl(ttl, "ttl", "chunk_compress_factor");
    config.ttl.latent_dim = zahl(ttl, "ttl", "latent_dim");
    return config;
}

std::vector<std::int64_t> dekodiereIndexer(const nlohmann::json& wert) {
    if (!wert.is_array()) throw Dekodierfehler("keine JSON-Liste");
    std::vector<std::int64_t> indexer;
    indexer.reserve(wert.size());
    for (std::size_t i = 0; i < wert.size(); ++i) {
        indexer.push_back(ganzzahl(wert[i], "[" + std::to_string(i) + "]"));
    }
    return indexer;
}

base::Expected<Config, std::string> leseConfig(const std::string& pfad) {
    return dekodiereDatei(pfad, dekodiereConfig);
}

base::Expected<std::vector<std::int64_t>, std::string> leseIndexer(const std::string& pfad) {
    return dekodiereDatei(pfad, dekodiereIndexer);
}

}  // namespace tessora::vocelle
