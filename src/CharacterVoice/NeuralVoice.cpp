/*
 * Loads a streaming model through a cache and runs it block by block. create finds or makes the
 * cached copy, loads its graph, checks x, y and every state pair, and allocates two tensor sets.
 * process runs the model on one set and writes the new states into the other, so a run's inputs
 * survive until it has succeeded; m_useA tells which set is read next. Cache entries are named by
 * a fingerprint of the model's files and appear through a single rename, so a concurrent caller
 * does not meet a half-filled one.
 */
#include "CharacterVoice/NeuralVoice.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <utility>

#include "base/Crypto.h"
#include "base/Digest.h"
#include "base/Files.h"
#include "base/Paths.h"
#include "base/UniqueFd.h"

namespace tessora {

namespace fs = std::filesystem;

namespace {

// Unaffected by changes to the wall clock, so differences are true durations.
std::int64_t monotonicNanoseconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Must run directly after the failed call, before another call can overwrite errno. In a return
// statement it is evaluated before the descriptors of that scope are closed.
std::error_code lastError() { return {errno, std::generic_category()}; }

// The regular files beneath a folder, by their path relative to it ("/a/b"), in byte order;
// links are not followed, and items whose kind cannot be read are skipped. A single file is the
// one entry "/" + its name.
std::vector<std::pair<std::string, fs::path>> modelFiles(const fs::path& location) {
    std::vector<std::pair<std::string, fs::path>> files;
    std::error_code ec;
    if (fs::is_regular_file(fs::status(location, ec))) {
        files.emplace_back("/" + location.filename().string(), location);
        return files;
    }
    fs::recursive_directory_iterator it(location, fs::directory_options::none, ec);
    if (ec) return files;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        std::error_code kind;
        const fs::file_status status = it->symlink_status(kind);
        if (kind || !fs::is_regular_file(status)) continue;
        files.emplace_back("/" + it->path().lexically_relative(location).generic_string(),
                           it->path());
    }
    // Directory order is arbitrary; without the sort the same model could get different
    // fingerprints.
    std::sort(files.begin(), files.end());
    return files;
}

// Eight bytes, low byte first, so the hash does not depend on the host's byte order or integer
// sizes.
void feedLength(base::Sha256& hasher, std::uint64_t length) {
    std::array<std::uint8_t, 8> bytes{};
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(length >> (8 * i));
    hasher.update(base::ByteView(bytes.data(), bytes.size()));
}

// Feeds the file's byte length and its bytes, read through a private read-only mapping.
std::error_code feedFile(base::Sha256& hasher, const fs::path& path) {
    // A link as the last component is refused. Size and content then come from this one
    // descriptor, so both belong to the same file.
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return lastError();
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) return lastError();
    const auto size = static_cast<std::uint64_t>(info.st_size);
    feedLength(hasher, size);
    // mmap refuses a length of 0. The length already fed still makes the empty file count.
    if (size == 0) return {};
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED) return lastError();
    hasher.update(base::ByteView(static_cast<const std::uint8_t*>(mapped), size));
    ::munmap(mapped, size);
    return {};
}

// Copies one file and flushes it to disk; `target` must not exist.
std::error_code copyFile(const fs::path& source, const fs::path& target) {
    const base::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!in) return lastError();
    // O_EXCL makes an existing target an error instead of overwriting it; the new file is open to
    // its owner only.
    const base::UniqueFd out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) return lastError();
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return lastError();
        }
        if (got == 0) break;
        // write may take fewer bytes than offered, so the rest of the chunk is offered again until
        // it is gone.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.get(), buffer.data() + done, std::size_t(got - done));
            if (put < 0) {
                if (errno == EINTR) continue;
                return lastError();
            }
            done += put;
        }
    }
    // The content has to reach the disk before compiledModelURL renames the folder into place,
    // because later calls accept an entry for its mere existence.
    if (::fsync(out.get()) != 0) return lastError();
    return {};
}

// The model's files inside a new folder `target`: a folder's files at their relative paths, a
// single file as modell.onnx.
std::error_code copyModel(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    // The fixed name is the one create loads from every entry, whatever the source file was
    // called.
    if (fs::is_regular_file(fs::status(source, ec))) return copyFile(source, target / "modell.onnx");
    for (const auto& [relative, path] : modelFiles(source)) {
        // Drops the leading "/": joining an absolute path would replace the target folder instead
        // of extending it.
        const fs::path to = target / fs::path(relative.substr(1));
        if (const std::error_code made = base::createPrivateFolders(to.parent_path())) return made;
        if (const std::error_code copied = copyFile(path, to)) return copied;
    }
    return {};
}

// Makes the names in the folder durable, which flushing the files alone does not do. A failure is
// ignored, since the files are usable either way.
void syncFolder(const fs::path& folder) {
    const base::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) ::fsync(fd.get());
}

// The location without a trailing "/", so its last component is its name.
fs::path withoutTrailingSlash(const fs::path& location) {
    fs::path p = location;
    while (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
    return p;
}

// The count is the product of the dimensions and starts at 1, so a shape without dimensions counts
// one value.
struct Declared {
    std::vector<std::int64_t> shape;
    std::int64_t count = 1;
};

// A float32 tensor with every dimension known, or nothing.
std::optional<Declared> multiArray(const onnx::Sitzung::Merkmal& feature) {
    if (feature.typ != onnx::ElementTyp::float32 || !feature.form) return std::nullopt;
    Declared d;
    for (const auto& dim : *feature.form) {
        if (!dim) return std::nullopt;
        d.shape.push_back(*dim);
        d.count *= *dim;
    }
    return d;
}

}  // namespace

// Two of these take turns. The state tensors here are what a run reads; y holds the block it
// produced.
struct NeuralVoice::Set {
    onnx::Eingaben provider;    // "x" and this set's state tensors
    std::vector<float> y;
};

NeuralVoice::NeuralVoice(onnx::Sitzung session, ComputeUnits units)
    : m_session(std::move(session)), m_units(units) {}

NeuralVoice::~NeuralVoice() = default;

fs::path NeuralVoice::cacheFolder() { return base::Paths::cache() / "ZudadizivEda"; }

base::Expected<std::string, std::error_code> NeuralVoice::modelFingerprint(
    const fs::path& location) {
    base::Sha256 hasher;
    for (const auto& [relative, path] : modelFiles(withoutTrailingSlash(location))) {
        // Each length goes in before its bytes, so that name and content cannot run into each
        // other: without it, "/a" holding "bc" would hash like "/ab" holding "c". The name counts
        // too, so a renamed file gets a new fingerprint.
        feedLength(hasher, relative.size());
        hasher.update(base::ByteView(reinterpret_cast<const std::uint8_t*>(relative.data()),
                                     relative.size()));
        if (const std::error_code ec = feedFile(hasher, path)) return base::Unexpected(ec);
    }
    auto digest = hasher.finish();
    if (!digest) return base::Unexpected(std::make_error_code(std::errc::not_enough_memory));
    return base::toHex(base::ByteView(digest->data(), digest->size()));
}

base::Expected<fs::path, NeuralVoiceFailure> NeuralVoice::compiledModelURL(const fs::path& source,
                                                                           bool* made) {
    // Cleared first, so every early return reports that no entry was made.
    if (made) *made = false;
    const fs::path location = withoutTrailingSlash(source);
    auto fingerprint = modelFingerprint(location);
    if (!fingerprint) return base::Unexpected(fingerprint.error());
    const fs::path folder = cacheFolder();
    // A source "stimme.onnx" whose fingerprint starts with 0123456789abcdef becomes
    // "stimme-0123456789abcdef.mlmodelc". The ending is also how create recognises a location that
    // needs no compiling.
    const fs::path entry =
        folder / (location.stem().string() + "-" + fingerprint->substr(0, 16) + ".mlmodelc");
    std::error_code ec;
    // Existence is enough: this function gives an entry its final name only after all its files
    // are copied.
    if (fs::exists(fs::symlink_status(entry, ec))) return entry;

    // "Compiling" is checking every node of the graph, then copying the files as they are.
    std::error_code kind;
    const fs::path graph = fs::is_directory(fs::status(location, kind)) ? location / "modell.onnx"
                                                                         : location;
    // The session serves only as a test and is dropped at once, so a graph that does not load
    // never enters the cache.
    if (auto checked = onnx::Sitzung::lade(graph, 1); !checked)
        return base::Unexpected(checked.error());
    if (const std::error_code created = base::createPrivateFolders(folder))
        return base::Unexpected(created);
    // The temporary folder lies inside the cache folder because a rename works only within one
    // file system. mkdtemp replaces the X's in the string itself, so the path is taken from it
    // afterwards.
    std::string pattern = (folder / ".entsteht-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return base::Unexpected(lastError());
    const fs::path temporary(pattern);
    // Uses an error code of its own, so cleaning up does not replace the error being reported.
    const auto discard = [&] {
        std::error_code ignored;
        fs::remove_all(temporary, ignored);
    };
    if (const std::error_code copied = copyModel(location, temporary)) {
        discard();
        return base::Unexpected(copied);
    }
    syncFolder(temporary);
    // RENAME_NOREPLACE makes the call fail if the entry has appeared meanwhile, so an entry
    // already in use is left untouched.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, entry.c_str(), RENAME_NOREPLACE) != 0) {
        const std::error_code moved = lastError();
        discard();
        // a concurrent creator finished first: its entry holds the same files
        if (fs::exists(fs::symlink_status(entry, ec))) return entry;
        return base::Unexpected(moved);
    }
    // Flushes the rename itself, which is a change to the parent folder.
    syncFolder(folder);
    if (made) *made = true;
    return entry;
}

base::Expected<std::unique_ptr<NeuralVoice>, NeuralVoiceFailure> NeuralVoice::create(
    const fs::path& location, ComputeUnits units) {
    const std::int64_t t0 = monotonicNanoseconds();
    fs::path compiled = withoutTrailingSlash(location);
    bool made = false;
    // A location with this ending is used as it stands, without fingerprint or copy; if it is
    // missing, loading the graph below reports that.
    if (compiled.extension() != ".mlmodelc") {
        std::error_code ec;
        if (!fs::exists(fs::status(location, ec)))
            return base::Unexpected(NeuralVoiceError::modelMissing(location.string()));
        auto entry = compiledModelURL(location, &made);
        if (!entry) return base::Unexpected(entry.error());
        compiled = *entry;
    }
    const std::int64_t t1 = monotonicNanoseconds();
    auto session = onnx::Sitzung::lade(compiled / "modell.onnx", 1);
    if (!session) return base::Unexpected(session.error());
    const std::int64_t t2 = monotonicNanoseconds();

    const auto bad = [](std::string reason) {
        return base::Unexpected(NeuralVoiceFailure(NeuralVoiceError::badModel(std::move(reason))));
    };
    std::map<std::string, onnx::Sitzung::Merkmal> inputs;
    for (auto& feature : session->eingaben()) inputs.emplace(feature.name, std::move(feature));
    std::map<std::string, onnx::Sitzung::Merkmal> outputs;
    for (auto& feature : session->ausgaben()) outputs.emplace(feature.name, std::move(feature));

    const auto xIt = inputs.find("x");
    const auto yIt = outputs.find("y");
    std::optional<Declared> x, y;
    if (xIt != inputs.end()) x = multiArray(xIt->second);
    if (yIt != outputs.end()) {
        // a declared element type other than float32 gets its own reason below
        onnx::Sitzung::Merkmal asFloat = yIt->second;
        if (asFloat.typ) asFloat.typ = onnx::ElementTyp::float32;
        y = multiArray(asFloat);
    }
    if (!x || !y || x->shape.empty() || y->shape.empty())
        return bad("Eingang x oder Ausgang y fehlt");
    if (yIt->second.typ != onnx::ElementTyp::float32) return bad("y ist nicht Float32");
    // Only the last dimension is taken as the length in samples.
    const std::int64_t X = x->shape.back();
    const std::int64_t Y = y->shape.back();
    if (X < Y) return bad("Vorlauf negativ");
    const std::int64_t B = Y;
    const std::int64_t L = (X - Y) / 2;
    // Refuses an odd surplus, which the halving would hide: X = 480 and Y = 320 give L = 80, but X
    // = 481 also gives 80 and then fails here.
    if (X != B + 2 * L) return bad("x ≠ Block + 2·Vorlauf");
    // The processor primes its 48·B output ring with 3·(B + L) zeros.
    if (B < 1 || 3 * (B + L) > 48 * B) return bad("Block und Vorlauf passen nicht in die Puffer");

    // Every input other than x is a state. The map yields them sorted by name, and this order
    // pairs states with results later.
    std::vector<std::string> stateNames;
    for (const auto& [name, feature] : inputs)
        if (name != "x") stateNames.push_back(name);
    // Runs before the shapes are read, because the lookup of each state's output below throws if
    // the name is absent.
    for (const std::string& s : stateNames)
        if (!outputs.contains(s + "_out")) return bad("Ausgang " + s + "_out fehlt");
    std::map<std::string, Declared> stateShapes;
    for (const std::string& s : stateNames) {
        const std::optional<Declared> shape = multiArray(inputs.at(s));
        if (!shape) return bad("Eingang " + s + " ohne Form");
        const auto& out = outputs.at(s + "_out");
        // An undeclared type is let through here; process checks the type and size of the tensors
        // it really gets.
        if (out.typ && out.typ != onnx::ElementTyp::float32)
            return bad(s + "_out ist nicht Float32");
        stateShapes.emplace(s, *shape);
    }

    std::unique_ptr<NeuralVoice> voice(new NeuralVoice(std::move(*session), units));
    voice->m_blockSize = B;
    voice->m_lookahead = L;
    voice->m_loadSeconds = double(t2 - t1) / 1e9;
    voice->m_compileSeconds = double(t1 - t0) / 1e9;
    voice->m_compiledLocation = compiled;
    voice->m_compiledNow = made;
    voice->m_stateNames = stateNames;
    // y comes first and state i follows at i + 1; process relies on these positions.
    voice->m_outputNames.push_back("y");
    for (const std::string& s : stateNames) voice->m_outputNames.push_back(s + "_out");
    // A second loop, because growing m_outputNames could move its strings and invalidate any view
    // of them.
    for (const std::string& name : voice->m_outputNames) voice->m_outputViews.push_back(name);
    // Allocation throws, while create reports failures as values; a partly built voice is released
    // on the way out.
    try {
        for (auto* set : {&voice->m_a, &voice->m_b}) {
            *set = std::make_unique<Set>();
            for (const std::string& s : stateNames)
                (*set)->provider.emplace(s, onnx::Tensor(onnx::ElementTyp::float32,
                                                         stateShapes.at(s).shape));
            (*set)->provider.emplace("x", onnx::Tensor(onnx::ElementTyp::float32, x->shape));
            (*set)->y.assign(static_cast<std::size_t>(y->count), 0.0f);
        }
    } catch (const std::exception&) {
        return base::Unexpected(std::make_error_code(std::errc::not_enough_memory));
    }
    return voice;
}

base::Expected<void, NeuralVoiceFailure> NeuralVoice::process(const float* window, float* block) {
    // This run reads its states from set and leaves the new ones in other. The window must hold
    // m_blockSize + 2·m_lookahead samples and block must have room for m_blockSize.
    Set& set = m_useA ? *m_a : *m_b;
    Set& other = m_useA ? *m_b : *m_a;
    const auto windowLength = static_cast<std::size_t>(m_blockSize + 2 * m_lookahead);
    std::copy_n(window, windowLength, set.provider.find("x")->second.werte<float>().data());

    const std::int64_t start = monotonicNanoseconds();
    auto results = m_session.lauf(set.provider, m_outputViews);
    const std::int64_t end = monotonicNanoseconds();
    if (!results) return base::Unexpected(results.error());

    // Our interpreter hands back tensors of its own, so everything is copied; check every
    // result first, so a refused one leaves both sets as they were.
    for (std::size_t i = 0; i < results->size(); ++i) {
        const onnx::Tensor& result = (*results)[i];
        const std::string& name = m_outputNames[i];
        if (result.typ() != onnx::ElementTyp::float32)
            return base::Unexpected(NeuralVoiceError::badModel(name + " ist nicht Float32"));
        // Result 0 is y; result i belongs to state i - 1. A longer result is accepted and only its
        // first values are used, a shorter one would be read past its end.
        const std::int64_t needed =
            i == 0 ? m_blockSize : other.provider.find(m_stateNames[i - 1])->second.anzahl();
        if (result.anzahl() < needed)
            return base::Unexpected(NeuralVoiceError::badModel(name + " zu kurz"));
    }
    m_lastPredictionSeconds = double(end - start) / 1e9;
    const std::span<const float> y = (*results)[0].werte<float>();
    std::copy_n(y.data(), m_blockSize, set.y.data());
    for (std::size_t i = 1; i < results->size(); ++i) {
        const std::span<float> target =
            other.provider.find(m_stateNames[i - 1])->second.werte<float>();
        std::copy_n((*results)[i].werte<float>().data(), target.size(), target.data());
    }
    std::copy_n(set.y.data(), m_blockSize, block);
    // Swapped only on success: run 1 reads A and fills B, run 2 reads B and fills A. After a
    // failure the same set is read again, so the states stay at the last good block.
    m_useA = !m_useA;
    return {};
}

// Both sets are cleared, whichever was next. The old x needs no clearing, since process overwrites
// its window before each run.
void NeuralVoice::reset() noexcept {
    for (Set* set : {m_a.get(), m_b.get()})
        for (const std::string& s : m_stateNames) {
            const std::span<float> values = set->provider.find(s)->second.werte<float>();
            std::fill(values.begin(), values.end(), 0.0f);
        }
    m_useA = true;
}

std::span<const float> NeuralVoice::state(std::string_view name) const {
    // After a successful run the flag already points at the set with the newest states. The span
    // refers to the voice's own memory: the next successful run only reads it, the one after that
    // overwrites it, and reset zeroes it.
    const Set& set = m_useA ? *m_a : *m_b;
    const auto it = set.provider.find(name);
    // x is an input but no state, so it gets the same empty span as an unknown name.
    if (it == set.provider.end() || name == "x") return {};
    return it->second.werte<float>();
}

}  // namespace tessora
