/*
 * Gives world failures their German text and turns the protected layer's errors into `WorldError`
 * values.
 */
#include "CharacterRender/world/WorldError.h"

namespace tessora {

std::string WorldFolderFailure::describe() const {
    switch (kind) {
    case Kind::missing:
        return "Weltdatei fehlt: " + name;
    case Kind::invalid:
        return "Weltdatei ungültig: " + name;
    case Kind::file:
        // `file` shares the return below the switch. With no `default`, a compiler that warns
        // about unhandled enumerators can point here when a kind is added.
        break;
    }
    return "Weltdatei " + name + ": " + base::describe(fileError);
}

std::string WorldPackageFailure::describe() const {
    switch (kind) {
    case Kind::format:
        return "Weltpaket beschädigt: " + payload;
    case Kind::missing:
        return "Im Weltpaket fehlt " + payload;
    case Kind::checksum:
        break;
    }
    return "Prüfsumme des Weltpakets stimmt nicht (Download unvollständig?)";
}

std::string describe(const WorldError& error) {
    // `std::visit` needs a call that fits each alternative of `WorldError`, so a new alternative
    // usually needs an overload here or the code does not compile.
    struct Describer {
        std::string operator()(const WorldFolderFailure& f) const { return f.describe(); }
        std::string operator()(ProtectedFigure::Failure f) const { return ProtectedFigure::describe(f); }
        std::string operator()(base::CryptoError e) const { return base::describe(e); }
        std::string operator()(base::FileError e) const { return base::describe(e); }
        std::string operator()(const WorldPackageFailure& f) const { return f.describe(); }
        std::string operator()(const LzfseError& e) const { return e.describe(); }
        std::string operator()(const base::DecodeFailure& f) const { return f.text(); }
        std::string operator()(const WorldAsset::Failure& f) const { return f.describe(); }
    };
    return std::visit(Describer{}, error);
}

// The lambda is instantiated for each type `cause` can hold, and each must convert to exactly one
// alternative of `WorldError`.
WorldError worldErrorOf(const ProtectedFigure::Error& error) {
    return std::visit([](const auto& cause) { return WorldError(cause); }, error.cause);
}

}  // namespace tessora
