// ki-hub-fixture DIR: writes the thirteen files of the model table, small, as a hub serves them
// (DIR/files/<repo>/resolve/<revision>/<path>; one of exactly 8388608 bytes, the hash chunk),
// DIR/tabelle.json, a replacement table with their sizes and digests (hub "http://127.0.0.1/"),
// and DIR/routes.json, a fake-http script with one route per file.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TessoraKI/protocol/ModelDownload.h"
#include "TessoraKI/protocol/ModelFile.h"

namespace fs = std::filesystem;
using tessora::ki::ModelFile;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Aufruf: ki-hub-fixture ORDNER\n");
        return 2;
    }
    const fs::path out = argv[1];
    const auto& table = tessora::ki::builtInModelTable();
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    nlohmann::ordered_json routes = nlohmann::ordered_json::array();
    for (std::size_t row = 0; row < table.files.size(); ++row) {
        ModelFile file = table.files[row];
        if (!file.repo) file.repo = "tessora-test/transformer-8bit";
        // the big diffusion file of the decoder is the one of exactly one hash chunk
        const std::size_t size = row == 4 ? tessora::ki::ModelDownload::hashChunk : 1000 + 37 * row;
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + row * 7) % 251);
        const std::string route = "/" + *file.repo + "/resolve/" + file.revision + "/" + file.path;
        const fs::path where = out / "files" / fs::path(route.substr(1));
        fs::create_directories(where.parent_path());
        std::ofstream(where, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        const auto digest = tessora::ki::ModelDownload::sha256(where);
        if (!digest) {
            std::fprintf(stderr, "ki-hub-fixture: %s\n", digest.error().message().c_str());
            return 1;
        }
        files.push_back({{"repo", *file.repo}, {"revision", file.revision}, {"path", file.path},
                         {"folder", file.folder}, {"size", size}, {"sha256", *digest}});
        routes.push_back({{"method", "GET"}, {"path", route}, {"status", 200},
                          {"bodyFile", (fs::path("files") / route.substr(1)).string()},
                          {"contentLength", true}});
    }
    std::ofstream(out / "tabelle.json") << nlohmann::ordered_json{{"hub", "http://127.0.0.1/"}, {"files", files}}.dump(2) << "\n";
    std::ofstream(out / "routes.json") << nlohmann::ordered_json{{"routes", routes}}.dump(2) << "\n";
    return 0;
}
