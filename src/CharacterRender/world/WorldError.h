#pragma once
// Every way reading or building a world can fail, as one value: the folder's and the package's
// own failures, the protected layer's, cryptography, files, LZFSE, the JSON records and the world
// description. Each keeps its own German text; `describe` gives it unchanged.
// Thread: a plain value.

#include <string>
#include <variant>

#include "CharacterRender/figure/ProtectedFigure.h"
#include "CharacterRender/world/Lzfse.h"
#include "CharacterRender/world/WorldAsset.h"
#include "base/Crypto.h"
#include "base/DecodeContext.h"
#include "base/Files.h"

namespace tessora {

// WorldFolder::Failure: a file a world description names, read from the world's folder.
struct WorldFolderFailure {
    enum class Kind {
        missing,  // "Weltdatei fehlt: NAME"
        invalid,  // "Weltdatei ungültig: NAME": a name leading out, a link out, not a regular file
        file,     // "Weltdatei NAME: " + the file error
    };
    Kind kind = Kind::missing;
    std::string name;
    base::FileError fileError = base::FileError::ioFailure;  // for `file`

    std::string describe() const;
    friend bool operator==(const WorldFolderFailure&, const WorldFolderFailure&) = default;
};

// WorldPackage::Failure.
struct WorldPackageFailure {
    enum class Kind {
        format,    // "Weltpaket beschädigt: " + payload
        missing,   // "Im Weltpaket fehlt " + payload
        checksum,  // "Prüfsumme des Weltpakets stimmt nicht (Download unvollständig?)"
    };
    Kind kind = Kind::format;
    std::string payload;

    static WorldPackageFailure format(std::string payload) { return {Kind::format, std::move(payload)}; }
    static WorldPackageFailure missing(std::string payload) { return {Kind::missing, std::move(payload)}; }
    static WorldPackageFailure checksum() { return {Kind::checksum, {}}; }
    std::string describe() const;
    friend bool operator==(const WorldPackageFailure&, const WorldPackageFailure&) = default;
};

using WorldError = std::variant<WorldFolderFailure, ProtectedFigure::Failure, base::CryptoError, base::FileError,
                                WorldPackageFailure, LzfseError, base::DecodeFailure, WorldAsset::Failure>;

std::string describe(const WorldError& error);
// The protected layer's failures, each as its own case.
WorldError worldErrorOf(const ProtectedFigure::Error& error);

}  // namespace tessora
