#pragma once
// The verification store of the models folder and the completeness check built on it, the same
// check for the helper and the application: a file counts when its digest is listed in
// geprueft.txt and its size is the table's; and the helper's hashing of a model file.
// Thread: any; blocks on the file system. Reading never fails (what cannot be read counts as
// absent); writing the store and hashing give the file system's error.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "TessoraKI/protocol/ModelFile.h"
#include "base/Expected.h"
#include "base/Files.h"

namespace tessora::ki {

class ModelDownload {
public:
    // Lies directly in the models folder.
    static constexpr std::string_view geprueftName = "geprueft.txt";

    // The digests listed in <ordner>/geprueft.txt: one per line feed, empty pieces dropped, each
    // piece as it stands (a carriage return stays part of it). Empty when the file is missing or
    // not UTF-8.
    static std::set<std::string> leseGeprueft(const std::filesystem::path& ordner);
    // Replaces <ordner>/geprueft.txt atomically: the digests sorted, one per line, each ended by
    // a line feed.
    static base::Expected<void, base::FileError> schreibeGeprueft(
        const std::filesystem::path& ordner, const std::set<std::string>& digests);
    // SHA-256 of the file's content as 64 lowercase hex digits, read in chunks of 8 MiB into one
    // buffer.
    static base::Expected<std::string, std::error_code> sha256(const std::filesystem::path& file);
    static constexpr std::size_t hashChunk = 8388608;

    // Every file of `files`, in order, has its digest listed and exactly its size. A digest that
    // is not known never counts as listed. Reads no file content.
    static bool istVollstaendig(const std::filesystem::path& ordner,
                                const std::vector<ModelFile>& files);
    // The same with the table in use (currentModelTable); false when that table is unreadable.
    static bool istVollstaendig(const std::filesystem::path& ordner);
};

}  // namespace tessora::ki
