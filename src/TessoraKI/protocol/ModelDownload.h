#pragma once
// The verification store of the models folder and the completeness check built on it, the same
// check for the helper and the application: a file counts when its digest is listed in
// geprueft.txt and its size is the table's. Fetching and hashing belong to the helper.
// Thread: any; blocks on the file system. Nothing here fails: what cannot be read counts as absent.

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "TessoraKI/protocol/ModelFile.h"

namespace tessora::ki {

class ModelDownload {
public:
    // Lies directly in the models folder.
    static constexpr std::string_view geprueftName = "geprueft.txt";

    // The digests listed in <ordner>/geprueft.txt: one per line feed, empty pieces dropped, each
    // piece as it stands (a carriage return stays part of it). Empty when the file is missing or
    // not UTF-8.
    static std::set<std::string> leseGeprueft(const std::filesystem::path& ordner);

    // Every file of `files`, in order, has its digest listed and exactly its size. A digest that
    // is not known never counts as listed. Reads no file content.
    static bool istVollstaendig(const std::filesystem::path& ordner,
                                const std::vector<ModelFile>& files);
    // The same with the table in use (currentModelTable); false when that table is unreadable.
    static bool istVollstaendig(const std::filesystem::path& ordner);
};

}  // namespace tessora::ki
