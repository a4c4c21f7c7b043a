// bench_onnx_peer: first the matrix-product backends side by side on the realistic recogniser's
// product shapes (2 s and 8 s segments, the decoder step's and the joint's one-row products),
// then the interpreter beside ONNX Runtime on the realistic model's graphs at 1 and 4 threads.
// The model and the peer's packages are looked for beside the bench folder (scripts/bench puts
// them into build-bench/realistisch and build-bench/onnx-peer); --modell DIR and --peer DIR
// override that, --backends runs only the first part, --peer-only only the second, --faeden N
// only that thread count (to pin each count to its own cores: taskset -c 1 … --faeden 1). Other
// arguments are ignored, since scripts/bench passes its own to every program.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "Vergleiche.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using tessora::bench::Produkt;
    const fs::path bau = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    fs::path modell = bau / "realistisch";
    fs::path peer = bau / "onnx-peer";
    bool nurBackends = false;
    bool nurPeer = false;
    std::vector<int> faeden{1, 4};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--backends") == 0) nurBackends = true;
        else if (std::strcmp(argv[i], "--peer-only") == 0) nurPeer = true;
        else if (std::strcmp(argv[i], "--modell") == 0 && i + 1 < argc) modell = argv[++i];
        else if (std::strcmp(argv[i], "--peer") == 0 && i + 1 < argc) peer = argv[++i];
        else if (std::strcmp(argv[i], "--faeden") == 0 && i + 1 < argc)
            faeden = {std::max(1, std::atoi(argv[++i]))};
    }

    // the encoder's feed-forward, attention projection and pointwise convolution at T' = 25
    // (2 s) and 100 (8 s), the decoder's gates and the joint's three products
    std::vector<Produkt> produkte;
    for (std::int64_t t : {25, 100}) {
        const std::string z = "T=" + std::to_string(t) + " ";
        produkte.push_back({z + "ff 1024x4096", t, 1024, 4096});
        produkte.push_back({z + "ff 4096x1024", t, 4096, 1024});
        produkte.push_back({z + "proj 1024x1024", t, 1024, 1024});
        produkte.push_back({z + "pw 1024x2048", t, 1024, 2048});
    }
    produkte.push_back({"dec 1x640 . 640x2560", 1, 640, 2560});
    produkte.push_back({"joint 1x1024 . 1024x640", 1, 1024, 640});
    produkte.push_back({"joint 1x640 . 640x8198", 1, 640, 8198});
    if (!nurPeer) tessora::bench::vergleicheBackends(produkte, faeden);
    if (nurBackends) return 0;

    if (!fs::exists(modell / "encoder.onnx") || !fs::exists(peer / "node_modules")) {
        std::printf("\nno peer comparison: %s or %s is missing (scripts/bench makes both)\n",
                    (modell / "encoder.onnx").c_str(), (peer / "node_modules").c_str());
        return 0;
    }
    return tessora::bench::vergleicheMitPeer(modell, peer, faeden) ? 0 : 1;
}
