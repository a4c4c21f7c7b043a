#pragma once
// A world packed into one protected file: "CKWELT1", the header length (u32 little-endian), a
// JSON header listing the entries, then every file compressed on its own with LZFSE. `open`
// checks the optional download checksum, deciphers the whole file and checks every entry's
// place; `data` decompresses one entry per call. Every size from the file is checked against its
// cap before anything is allocated. `build` packs a folder the same way.
// Thread: any; immutable after open.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CharacterRender/figure/SymmetricKey.h"
#include "CharacterRender/world/WorldError.h"
#include "base/Bytes.h"
#include "base/Expected.h"
#include "base/SecretBytes.h"

namespace tessora {

class WorldPackage {
public:
    using Failure = WorldPackageFailure;

    struct Eintrag {
        std::string name;
        std::int64_t offset = 0;
        std::int64_t laenge = 0;
        std::int64_t groesse = 0;
        friend bool operator==(const Eintrag&, const Eintrag&) = default;
    };

    static constexpr std::string_view magic = "CKWELT1";
    // Package files above this are refused before they are read.
    static constexpr std::size_t maxFileBytes = std::size_t(2) << 30;
    // An entry decompresses to at most this, and each packed file is at most this.
    static constexpr std::int64_t maxEntryBytes = std::int64_t(1) << 30;
    static constexpr std::uint32_t maxHeaderBytes = 64u << 20;

    // `expectedChecksum` (any case) is compared before anything is deciphered.
    static base::Expected<WorldPackage, WorldError> open(base::ByteView file, const SymmetricKey& key,
                                                         std::optional<std::string_view> expectedChecksum);
    // The file read with the maxFileBytes cap, then open().
    static base::Expected<WorldPackage, WorldError> openFile(const std::filesystem::path& file, const SymmetricKey& key,
                                                             std::optional<std::string_view> expectedChecksum);

    // A fresh decompression each call.
    base::Expected<base::Bytes, WorldError> data(std::string_view name) const;
    // Sorted by bytes.
    std::vector<std::string> names() const;
    // SHA-256 as 64 lower-case hex digits.
    static std::string checksum(base::ByteView bytes);
    // Regular files below `folder` (no links), without "*.log" and names starting with ".", in
    // byte order; a name that is not UTF-8 is FileError::invalidName. Each is read as
    // WorldFolder::Links::none reads it, so a link or FIFO put in its place after the walk is
    // "Weltdatei ungültig: NAME".
    static base::Expected<base::Bytes, WorldError> build(const std::filesystem::path& folder, const SymmetricKey& key);

    const base::SecretBytes& plain() const { return m_plain; }
    std::int64_t bodyStart() const { return m_bodyStart; }
    const std::map<std::string, Eintrag, std::less<>>& entries() const { return m_entries; }

private:
    WorldPackage(base::SecretBytes plain, std::int64_t bodyStart, std::map<std::string, Eintrag, std::less<>> entries)
        : m_plain(std::move(plain)), m_bodyStart(bodyStart), m_entries(std::move(entries)) {}

    base::SecretBytes m_plain;
    std::int64_t m_bodyStart = 0;
    std::map<std::string, Eintrag, std::less<>> m_entries;
};

}  // namespace tessora
