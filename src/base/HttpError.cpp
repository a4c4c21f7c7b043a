/*
 * Builds German message text from transfer failures and shortens URLs to scheme, host, port and
 * path. User name, password, query and fragment are never read from the parsed URL, so they cannot
 * reach the result. The functions keep no mutable state between calls and rely on libcurl's URL
 * parser instead of splitting strings by hand.
 */
#include "base/HttpError.h"

#include <memory>

#include <curl/curl.h>

namespace tessora::base {

std::string describe(HttpError error) {
    // No default label, so compilers can warn when a new enumerator lacks a text; values without a
    // return of their own reach the general sentence below.
    switch (error) {
    case HttpError::invalidRequest:
        return "Die Anfrage ist ungültig.";
    case HttpError::offline:
        return "Der Server ist nicht erreichbar. Bitte prüfe die Internetverbindung.";
    case HttpError::connectionLost:
        return "Die Verbindung zum Server wurde unterbrochen.";
    case HttpError::timeout:
        return "Der Server hat nicht rechtzeitig geantwortet.";
    case HttpError::idleTimeout:
        return "Die Übertragung ist ins Stocken geraten.";
    case HttpError::cancelled:
        return "Die Übertragung wurde abgebrochen.";
    case HttpError::tls:
        return "Keine sichere Verbindung zum Server möglich.";
    case HttpError::httpStatus:
        return "Der Server hat die Anfrage abgelehnt.";
    case HttpError::tooLarge:
        return "Die Antwort des Servers ist zu groß.";
    case HttpError::badResponse:
        return "Die Antwort des Servers ist unbrauchbar.";
    case HttpError::io:
        return "Die heruntergeladenen Daten konnten nicht gespeichert werden.";
    case HttpError::other:
        break;
    }
    return "Bei der Übertragung ist ein Fehler aufgetreten.";
}

std::string describe(const HttpFailure& failure) {
    std::string text = describe(failure.error);
    // The status means something only when the server answered: 404 appends " Status 404.", while
    // a timeout adds no number.
    if (failure.error == HttpError::httpStatus) {
        text += " Status " + std::to_string(failure.status) + ".";
    }
    if (!failure.target.empty()) {
        text += " (" + failure.target + ")";
    }
    return text;
}

namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const noexcept { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// Null covers both an absent part and a failed lookup; callers decide which parts they can do
// without. libcurl allocates the text, hence curl_free in the deleter.
CurlText urlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) {
        return nullptr;
    }
    return CurlText(text);
}

}  // namespace

std::string loggableTarget(std::string_view url) {
    static const std::string unparsable = "(ungültige Adresse)";
    const std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    // The copy supplies the terminating zero that a string_view need not have. With flags 0 a URL
    // without a scheme is rejected, not guessed.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) !=
                       CURLUE_OK) {
        return unparsable;
    }
    const CurlText scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    const CurlText host = urlPart(parsed.get(), CURLUPART_HOST);
    const CurlText path = urlPart(parsed.get(), CURLUPART_PATH);
    // A file URL can parse and still have no host, so it ends here too.
    if (!scheme || !host) {
        return unparsable;
    }
    std::string text = std::string(scheme.get()) + "://" + host.get();
    // Only a port the URL names; asking with CURLU_DEFAULT_PORT would add ":443" everywhere.
    if (const CurlText port = urlPart(parsed.get(), CURLUPART_PORT)) {
        text += ":" + std::string(port.get());
    }
    text += path ? path.get() : "/";
    return text;
}

}  // namespace tessora::base
