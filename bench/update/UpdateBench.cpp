// bench_update: what checking and unpacking an update costs next to the plain tools, each over
// 256 MiB: the archive's SHA-256 against sha256sum, the signed manifest's check of a 2000-file
// tree against sha256sum of the same files, and the archive's extraction against tar -xJf.
// Each figure is the better of two runs. Prints MB/s and the ratios (tool time / our time),
// with "ZIEL" lines for scripts/bench (goal: at least 0.8 of the tool each).

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "NorvUpdateKit/ArchiveExtraction.h"
#include "NorvUpdateKit/BundleManifest.h"
#include "base/Signing.h"
#include "base/UniqueFd.h"

namespace {

using namespace tessora;
namespace fs = std::filesystem;

constexpr std::int64_t totalBytes = 256LL * 1024 * 1024;
constexpr int fileCount = 2000;
constexpr double goalRatio = 0.8;
const update::BundleRequirement requirement{"software.ombrelon.tessora", "T7QX4KD2NM"};

double mbs(std::int64_t bytes, double seconds) { return static_cast<double>(bytes) / 1e6 / seconds; }

// The better of two runs, in seconds; false from `run` is a failure, reported and kept.
double bestOf(const char* what, const std::function<bool()>& run,
              const std::function<void()>& between = {}) {
    double best = 0;
    for (int i = 0; i < 2; ++i) {
        if (between) between();
        const auto start = std::chrono::steady_clock::now();
        if (!run()) std::fprintf(stderr, "bench_update: %s schlug fehl\n", what);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = i == 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

// Not compressible and the same on every run.
class Noise {
public:
    void fill(std::vector<std::uint64_t>& block) {
        for (std::uint64_t& value : block) {
            std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            value = z ^ (z >> 31);
        }
    }

private:
    std::uint64_t m_state = 1;
};

void writeNoise(const fs::path& path, std::int64_t bytes, Noise& noise) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1 << 14);
    for (std::int64_t left = bytes; left > 0;) {
        noise.fill(block);
        const std::int64_t piece =
            std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size() * 8));
        out.write(reinterpret_cast<const char*>(block.data()), piece);
        left -= piece;
    }
}

// 2000 files in 40 folders, 256 MiB in all.
void writeTree(const fs::path& root) {
    Noise noise;
    const std::int64_t each = totalBytes / fileCount;
    for (int i = 0; i < fileCount; ++i) {
        const fs::path folder = root / "lib" / ("part-" + std::to_string(i % 40));
        fs::create_directories(folder);
        const std::int64_t size = i == 0 ? totalBytes - each * (fileCount - 1) : each;
        writeNoise(folder / ("file-" + std::to_string(i) + ".bin"), size, noise);
    }
    fs::create_directories(root / "share/tessora");
    std::ofstream(root / "share/tessora/Info.json")
        << R"({"CFBundleIdentifier":"software.ombrelon.tessora","CFBundleVersion":"412"})";
}

void printRatio(const char* figure, std::int64_t bytes, double ours, const char* tool,
                double theirs) {
    const double ratio = theirs / ours;
    std::printf("%s: %.0f MB/s, %s: %.0f MB/s, %.2f\n", figure, mbs(bytes, ours), tool,
                mbs(bytes, theirs), ratio);
    std::printf("ZIEL bench_update %s/%s: %.2f × (Ziel ≥ %.1f ×) %s\n", figure, tool, ratio,
                goalRatio, ratio >= goalRatio ? "erreicht" : "verfehlt");
}

}  // namespace

int main() {
    const fs::path scratch = fs::temp_directory_path() / ("bench-update-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);

    // The archive's SHA-256, as the self-updater checks a download.
    const fs::path image = scratch / "image.bin";
    Noise noise;
    writeNoise(image, totalBytes, noise);
    const double ownHash = bestOf("sha256OfOpenFile", [&] {
        const base::UniqueFd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
        return fd && update::sha256OfOpenFile(fd.get()).has_value();
    });
    const double toolHash = bestOf("sha256sum", [&] { return shell("sha256sum " + image.string() + " > /dev/null"); });
    printRatio("Archiv-SHA-256", totalBytes, ownHash, "sha256sum", toolHash);
    fs::remove(image);

    // The manifest's check over 2000 files.
    const fs::path tree = scratch / "tree/Tessora";
    writeTree(tree);
    const auto keys = base::ed25519::generateKeyPair();
    if (!keys || !update::writeBundleManifest(tree, requirement, keys->seed)) {
        std::fprintf(stderr, "bench_update: kein Manifest\n");
        return 1;
    }
    const double ownCheck = bestOf("checkBundleManifest", [&] {
        return update::checkBundleManifest(tree, keys->publicKey, requirement).hasValue();
    });
    const double toolCheck = bestOf("sha256sum", [&] {
        return shell("cd " + tree.string() + " && find . -type f -print0 | xargs -0 sha256sum > /dev/null");
    });
    printRatio("Manifestprüfung", totalBytes, ownCheck, "sha256sum", toolCheck);

    // Extraction of the tree packed as tar with xz (one block, as a single-threaded packer
    // writes it, so neither side can unpack in parallel).
    const fs::path archive = scratch / "Tessora.tar.xz";
    if (!shell("tar -C " + (scratch / "tree").string() + " -cf - Tessora | xz -1 -T1 > " + archive.string())) {
        std::fprintf(stderr, "bench_update: kein Archiv\n");
        return 1;
    }
    const fs::path into = scratch / "into";
    const auto emptyInto = [&] {
        fs::remove_all(into);
        fs::create_directories(into);
    };
    const double ownExtract = bestOf(
        "extractArchive",
        [&] {
            const base::UniqueFd fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
            return fd && update::extractArchive(fd.get(), into).hasValue();
        },
        emptyInto);
    const double toolExtract = bestOf(
        "tar -xJf", [&] { return shell("tar -xJf " + archive.string() + " -C " + into.string()); },
        emptyInto);
    printRatio("Entpacken", totalBytes, ownExtract, "tar -xJf", toolExtract);

    fs::remove_all(scratch);
    return 0;
}
