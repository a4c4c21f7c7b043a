#pragma once
// The pack transport over libcurl: small files whole into memory ("Cache-Control: no-cache",
// 30 s idle timeout, a size cap), ranges written in place with pwrite on one process-wide client
// of 8 connections per host, and resumable whole files on a second shared client. Nothing is
// cached or kept between calls (no cookies, no cache). Up to 5 redirects, http and https only.
// The request builders and result classifiers stand apart, so the pack manager can send the
// same catalogue request through base::HttpAwaitable on the main thread.
// Thread: any; the blocking operations wait on the calling thread, where `stand` runs.

#include <filesystem>

#include "base/HttpRequest.h"
#include "base/HttpResponse.h"
#include "NorvKamera/packs/PaketTransport.h"

namespace tessora {
namespace base {
class HttpClient;
}

class URLSessionPaketTransport final : public PaketTransport {
public:
    // `caFile`: trust only that PEM (the tool and tests with their own server).
    explicit URLSessionPaketTransport(std::filesystem::path caFile = {});

    base::Expected<base::Bytes, LadeFehler> hole(const std::string& url, std::int64_t grenze,
                                                 const base::CancelToken& abbruch) override;
    base::Expected<void, LadeFehler> ladeTeil(const std::string& url, std::int64_t von, std::int64_t bis,
                                              const std::filesystem::path& ziel, Stand stand,
                                              const base::CancelToken& abbruch) override;
    base::Expected<void, LadeFehler> lade(const std::string& url, std::int64_t ab,
                                          const std::filesystem::path& ziel, std::int64_t groesse,
                                          Stand stand, const base::CancelToken& abbruch) override;

    // The process-wide client of catalogues, signatures and whole files (the refresh awaits its
    // requests on the main thread).
    static base::HttpClient& sitzung();
    // Only "http" and "https" as written; anything else is http(0) before any I/O.
    static bool istHttpAdresse(std::string_view url);
    static base::HttpRequest holAnfrage(const std::string& url, std::int64_t grenze,
                                        const std::filesystem::path& caFile);
    // Only 200 is a body; any other status http(status).
    static base::Expected<base::Bytes, LadeFehler> holErgebnis(base::HttpResult ergebnis);
    // A network failure as the pack code sees it: cancelled is Abbruch, io the file's error.
    static LadeFehler alsLadeFehler(const base::HttpFailure& fehler);

private:
    std::filesystem::path m_caFile;
};

}  // namespace tessora
