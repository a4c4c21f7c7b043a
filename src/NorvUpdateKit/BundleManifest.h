#pragma once
// The signed manifest of an update tree: MANIFEST.json lists every directory, file and link of
// the tree (but the pair itself) with mode, size, SHA-256 or link target; MANIFEST.sig is the raw
// 64-byte Ed25519 signature over the JSON's bytes. The service side writes the pair
// (tessora-updatectl sign-bundle); the self-updater and verify-tree check a tree against it.
// Thread: any; blocking file work, no shared state. Failures are texts: a check's reason
// ("signature", "missing: bin/Tessora", …) or a writer's error.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/Bytes.h"
#include "base/Expected.h"

namespace tessora::update {

inline constexpr std::string_view manifestFileName = "MANIFEST.json";
inline constexpr std::string_view manifestSignatureFileName = "MANIFEST.sig";
// Larger manifests are refused before they are read.
inline constexpr std::size_t maxManifestBytes = std::size_t{16} << 20;

// What the manifest must name besides the files.
struct BundleRequirement {
    std::string bundleID;
    std::string teamID;
};

// Lists `root` (no link followed), writes MANIFEST.json and MANIFEST.sig into it, signed with
// the 32-byte Ed25519 seed. Fails with a German text on an unreadable tree, an entry the
// manifest cannot hold (fifo, socket, device, a name that is no valid path), or a write error.
base::Expected<void, std::string> writeBundleManifest(const std::filesystem::path& root,
                                                      const BundleRequirement& requirement,
                                                      base::ByteView seed);

// Checks `root` against its manifest pair with the 32-byte public key, in this order, and gives
// the first reason found: "no code object" (a file of the pair missing, not regular, unreadable
// or too big), "signature", "requirement" (the JSON does not read as a manifest),
// "requirement: bundle_id", "requirement: team_id", then "not listed: <path>",
// "missing: <path>" and "modified: <path>".
base::Expected<void, std::string> checkBundleManifest(const std::filesystem::path& root,
                                                      base::ByteView publicKey,
                                                      const BundleRequirement& requirement);

// A relative path of non-empty components other than "." and "..": a path a manifest (or another
// list of a tree's files) may name, which never leads out of the tree by its text.
bool manifestPathValid(std::string_view path);

// The lower-case hex SHA-256 of an open file from its current offset to its end, read in 1 MiB
// pieces (never whole); nullopt on a read error. The caller keeps owning `fd`.
std::optional<std::string> sha256OfOpenFile(int fd);

}  // namespace tessora::update
