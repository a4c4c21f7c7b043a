/*
 * Opens, reads and builds sealed world packages. open refuses input in stages and constructs the
 * object only when every stage has passed; the object then owns the plain bytes and a map of
 * entries by name. data depends on the ranges open has proved when it slices the body, and checks
 * the decompressed size itself. build writes the layout open expects, with offsets counted from
 * the end of the header.
 */
#include "CharacterRender/world/WorldPackage.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <nlohmann/json.hpp>

#include "CharacterRender/world/WorldFolder.h"
#include "base/Digest.h"
#include "base/JsonReading.h"
#include "base/JsonWriter.h"
#include "base/Utf8.h"

namespace tessora {
namespace {

using base::Bytes;
using base::ByteView;
using base::unexpected;

constexpr std::size_t fixedHeaderBytes = 11;  // magic and header length

// Valid UTF-8 is exactly what the repair leaves unchanged.
bool isUtf8(std::string_view text) { return base::alsUtf8(text) == text; }

base::DecodeFailure readFailure(std::string path, base::JsonReadError error) {
    return {std::move(path), base::describe(error)};
}

// The header's entries, in header order; a failure names the entry and key ("[3].laenge").
base::Expected<std::vector<WorldPackage::Eintrag>, base::DecodeFailure> readHeader(std::string_view text) {
    auto json = base::parseJson(text);
    if (!json) return unexpected(base::DecodeFailure{"", base::describe(json.error())});
    // An empty path in the failure stands for the header as a whole, not for one entry.
    if (!json->is_array()) return unexpected(base::DecodeFailure{"", base::describe(base::JsonReadError::wrongKind)});
    std::vector<WorldPackage::Eintrag> entries;
    entries.reserve(json->size());
    for (std::size_t i = 0; i < json->size(); ++i) {
        const auto& object = (*json)[i];
        const std::string at = "[" + std::to_string(i) + "]";
        WorldPackage::Eintrag e;
        auto name = base::getString(object, "name");
        if (!name) return unexpected(readFailure(at + ".name", name.error()));
        e.name = std::move(*name);
        struct Field {
            const char* key;
            std::int64_t* value;
        };
        // All three numbers are required, but negative or oversized values pass here: open tests
        // the range, since it knows where the body starts and ends.
        for (const Field f : {Field{"offset", &e.offset}, Field{"laenge", &e.laenge}, Field{"groesse", &e.groesse}}) {
            auto v = base::getInt(object, f.key);
            if (!v) return unexpected(readFailure(at + "." + f.key, v.error()));
            *f.value = *v;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// The name is a path relative to the packed folder, so the dot test sees only its first component:
// ".a/b" is left out, "a/.b" stays in. The ending is compared with its case.
bool isLeftOut(const std::string& name) {
    return name.starts_with('.') || name.ends_with(".log");
}

}  // namespace

// A failed digest gives an empty string, which matches no 64-digit expectation.
std::string WorldPackage::checksum(ByteView bytes) {
    auto digest = base::sha256(bytes);
    return digest ? base::toHex(*digest) : std::string();
}

base::Expected<WorldPackage, WorldError> WorldPackage::open(ByteView file, const SymmetricKey& key,
                                                            std::optional<std::string_view> expectedChecksum) {
    // The checksum covers the sealed bytes as they arrive, so a damaged download is reported as
    // such and not as a deciphering failure. Only the expected text is lowered, because the
    // computed digits are lower-case already.
    if (expectedChecksum) {
        std::string expected(*expectedChecksum);
        std::transform(expected.begin(), expected.end(), expected.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (checksum(file) != expected) return unexpected(Failure::checksum());
    }
    auto opened = ProtectedFigure::open(file, key);
    if (!opened) return unexpected(worldErrorOf(opened.error()));
    base::SecretBytes plain = std::move(*opened);
    // This view points into plain, so it may be used only until plain moves into the package at
    // the end.
    const ByteView p = plain.view();
    // The size test comes first: the comparison and the reads of p[7] to p[10] need these 11
    // bytes.
    if (p.size() < fixedHeaderBytes || std::memcmp(p.data(), magic.data(), magic.size()) != 0)
        return unexpected(Failure::format("Kennung"));
    const std::uint32_t headerLength = std::uint32_t(p[7]) | std::uint32_t(p[8]) << 8 | std::uint32_t(p[9]) << 16 |
                                       std::uint32_t(p[10]) << 24;
    // The subtraction cannot wrap, as the size is at least 11 by the check above.
    if (headerLength > maxHeaderBytes || p.size() - fixedHeaderBytes < headerLength)
        return unexpected(Failure::format("Kopf"));
    auto header = readHeader(std::string_view(reinterpret_cast<const char*>(p.data()) + fixedHeaderBytes, headerLength));
    if (!header) return unexpected(header.error());

    const std::int64_t bodyStart = std::int64_t(fixedHeaderBytes) + headerLength;
    std::map<std::string, Eintrag, std::less<>> entries;
    for (auto& e : *header) {
        std::int64_t end = 0;
        // Offsets count from the body, so bodyStart is added before comparing with the plain size.
        // A 300-byte header puts the body at 311; an entry at offset 50 with 20 packed bytes then
        // ends at 381.
        if (e.offset < 0 || e.laenge < 0 || __builtin_add_overflow(bodyStart, e.offset, &end) ||
            __builtin_add_overflow(end, e.laenge, &end) || std::uint64_t(end) > p.size())
            return unexpected(Failure::format(e.name));
        // Copied first, because the same call below moves the whole entry, its name included.
        std::string name = e.name;
        entries.insert_or_assign(std::move(name), std::move(e));  // a later entry replaces an earlier
    }
    return WorldPackage(std::move(plain), bodyStart, std::move(entries));
}

base::Expected<WorldPackage, WorldError> WorldPackage::openFile(const std::filesystem::path& file,
                                                                const SymmetricKey& key,
                                                                std::optional<std::string_view> expectedChecksum) {
    // The cap applies while reading, before any checksum or deciphering.
    auto bytes = base::readFile(file, maxFileBytes);
    if (!bytes) return unexpected(bytes.error());
    return open(*bytes, key, expectedChecksum);
}

base::Expected<Bytes, WorldError> WorldPackage::data(std::string_view name) const {
    const auto found = m_entries.find(name);
    if (found == m_entries.end()) return unexpected(Failure::missing(std::string(name)));
    const Eintrag& e = found->second;
    // the size is checked before anything is allocated, and the stream may not exceed it
    if (e.groesse < 0 || e.groesse > maxEntryBytes) return unexpected(Failure::format(e.name + ": Größe"));
    // subspan requires a range inside the view; open has checked exactly this sum for every entry
    // in the map.
    const ByteView packed = m_plain.view().subspan(std::size_t(m_bodyStart + e.offset), std::size_t(e.laenge));
    Bytes out(std::size_t(e.groesse));
    auto n = lzfse::decode(packed, out);
    if (!n) {
        // A full output buffer means the stream holds more than the header declares, so it is
        // reported like a stream that ends short. Other decoder errors pass through unchanged.
        if (n.error().kind == LzfseError::Kind::outputFull) return unexpected(Failure::format(e.name + ": Größe"));
        return unexpected(n.error());
    }
    // A shorter result would otherwise leave zero bytes at the end that the file never had.
    if (*n != out.size()) return unexpected(Failure::format(e.name + ": Größe"));
    return out;
}

std::vector<std::string> WorldPackage::names() const {
    std::vector<std::string> names;
    names.reserve(m_entries.size());
    for (const auto& [name, entry] : m_entries) names.push_back(name);
    return names;  // the map's order is byte order
}

base::Expected<Bytes, WorldError> WorldPackage::build(const std::filesystem::path& folder, const SymmetricKey& key) {
    namespace fs = std::filesystem;
    std::error_code failure;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, failure);
    if (failure) return unexpected(Failure::missing(folder.string()));
    std::vector<std::string> names;
    for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(failure)) {
        if (failure) return unexpected(Failure::missing(folder.string()));
        std::error_code statFailure;
        // Looks at the item itself, so a link to a regular file does not count as one.
        const auto status = it->symlink_status(statFailure);
        if (statFailure || !fs::is_regular_file(status)) continue;  // unreadable items and links are skipped
        std::string name = it->path().lexically_relative(folder).generic_string();
        if (isLeftOut(name)) continue;
        // The name goes into a JSON header, so one unusable name ends the build instead of
        // silently dropping its file.
        if (!isUtf8(name)) return unexpected(base::FileError::invalidName);
        names.push_back(std::move(name));
    }
    // A failed increment makes the iterator equal to the end, which leaves the loop before its own
    // check runs. Without this test a partial walk would become a package.
    if (failure) return unexpected(Failure::missing(folder.string()));
    // Directory order is arbitrary; sorting makes the order of header and body depend on the names
    // alone.
    std::sort(names.begin(), names.end());

    // Each file is opened once more, through no link, and checked and read through that one
    // descriptor: a link or a FIFO put in a listed file's place meanwhile is refused.
    static_assert(std::size_t(maxEntryBytes) == WorldFolder::maxFileBytes);
    const WorldLoader read = WorldFolder::loader(folder, WorldFolder::Links::none);
    nlohmann::ordered_json header = nlohmann::ordered_json::array();
    Bytes body;
    for (const auto& name : names) {
        auto content = read(name);
        if (!content) return unexpected(content.error());
        Bytes packed = lzfse::encode(*content);
        // The offset is taken before the packed bytes are appended: files packed to 40 and 25
        // bytes get offsets 0 and 40. The original size is what data allocates later.
        header.push_back({{"name", name},
                          {"offset", std::int64_t(body.size())},
                          {"laenge", std::int64_t(packed.size())},
                          {"groesse", std::int64_t(content->size())}});
        body.insert(body.end(), packed.begin(), packed.end());
    }
    auto text = base::encodeStored(header);
    if (!text) return unexpected(base::FileError::invalidName);  // names are checked UTF-8 above
    // The same cap that open applies, so build yields no header that open would refuse for its
    // length; it also makes the 32-bit cast below lossless.
    if (text->size() > maxHeaderBytes) return unexpected(base::FileError::tooLarge);

    Bytes plain(magic.begin(), magic.end());
    const auto length = std::uint32_t(text->size());
    // Low byte first, as open reads it: 300 becomes 2C 01 00 00.
    for (int i = 0; i < 4; ++i) plain.push_back(std::uint8_t(length >> (8 * i)));
    plain.insert(plain.end(), text->begin(), text->end());
    plain.insert(plain.end(), body.begin(), body.end());
    base::SecretBytes secret(std::move(plain));
    auto sealed = ProtectedFigure::seal(secret.view(), key);
    if (!sealed) return unexpected(sealed.error());
    return std::move(*sealed);
}

}  // namespace tessora
