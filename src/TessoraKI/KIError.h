#pragma once
// Why a command of the image helper failed: its own three cases, the download's, or any other
// error as the text the platform gives it. describe() is the text of the `failed` line.
// Plain values.

#include <cstdint>
#include <string>
#include <variant>

namespace tessora::ki {

enum class KIError { usage, incomplete, write };

// "Aufruf: …", "Modelle unvollständig", "Bild ließ sich nicht schreiben"
std::string describe(KIError error);

struct ModelDownloadError {
    enum class Kind {
        checksum,       // payload: the entry's path
        http,           // status, file name
        unknownDigest,  // the first entry without a digest or repository: its path
        address,        // the hub address that is not allowed
    };
    Kind kind = Kind::checksum;
    std::string text;  // path, file name or address
    int status = 0;

    static ModelDownloadError checksum(std::string path) { return {Kind::checksum, std::move(path), 0}; }
    static ModelDownloadError http(int status, std::string name) { return {Kind::http, std::move(name), status}; }
    static ModelDownloadError unknownDigest(std::string path) {
        return {Kind::unknownDigest, std::move(path), 0};
    }
    static ModelDownloadError address(std::string url) { return {Kind::address, std::move(url), 0}; }

    bool operator==(const ModelDownloadError&) const = default;
};

// "Prüfsumme falsch: <path>", "HTTP <status>: <name>", "Prüfsumme unbekannt: <path>",
// "Modell-Adresse nicht erlaubt: <address>"
std::string describe(const ModelDownloadError& error);

struct KIFailure {
    std::variant<KIError, ModelDownloadError, std::string> cause;

    KIFailure() : cause(KIError::usage) {}
    KIFailure(KIError e) : cause(e) {}
    KIFailure(ModelDownloadError e) : cause(std::move(e)) {}
    // the platform's text of any other error
    KIFailure(std::string text) : cause(std::move(text)) {}

    std::string describe() const;
    bool operator==(const KIFailure&) const = default;
};

}  // namespace tessora::ki
