/*
 * Builds the pack downloads' HTTP requests and sorts their outcomes into the errors the pack code
 * knows. The small fetch, the range fetch and the whole-file fetch start from one base request,
 * add their limits and target, block on one of two static clients and then classify the answer.
 * Each refuses an address of another scheme before building a request. Failures of the exchange
 * and unwanted statuses of a finished one are handled separately, and a cancellation comes back as
 * Abbruch.
 */
#include "NorvKamera/packs/URLSessionPaketTransport.h"

#include "base/HttpClient.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;

// Parts in flight share connections: at most 8 per host.
base::HttpClient& teilSitzung() {
    // Built on first use; C++ guarantees a single construction even when several threads get here
    // at once.
    static base::HttpClient client(base::HttpClient::Params{.maxHostConnections = 8});
    return client;
}

base::HttpRequest grundAnfrage(const std::string& url, const std::filesystem::path& caFile,
                               const base::CancelToken& abbruch) {
    base::HttpRequest anfrage;
    anfrage.url = url;
    anfrage.followRedirects = true;
    anfrage.maxRedirects = 5;
    anfrage.caFile = caFile;
    anfrage.cancelToken = abbruch;
    return anfrage;
}

auto fortschritt(const PaketTransport::Stand& stand) {
    // The lambda keeps its own copy of `stand`, because it is called after this function has
    // returned. An empty one is skipped, so callers may pass none.
    return [stand](std::uint64_t bytes, std::uint64_t) {
        if (stand) stand(static_cast<std::int64_t>(bytes));
    };
}

}  // namespace

base::HttpClient& URLSessionPaketTransport::sitzung() {
    static base::HttpClient client;
    return client;
}

URLSessionPaketTransport::URLSessionPaketTransport(std::filesystem::path caFile)
    : m_caFile(std::move(caFile)) {}

bool URLSessionPaketTransport::istHttpAdresse(std::string_view url) {
    // The comparison is case-sensitive: an upper-case scheme is refused as well.
    return url.starts_with("https://") || url.starts_with("http://");
}

LadeFehler URLSessionPaketTransport::alsLadeFehler(const base::HttpFailure& fehler) {
    if (fehler.error == base::HttpError::cancelled) return Abbruch{};
    // An io failure with systemError 0 must not become an error_code, since the value 0 there
    // means success; it stays a HttpFailure.
    if (fehler.error == base::HttpError::io && fehler.systemError != 0)
        return std::error_code(fehler.systemError, std::generic_category());
    return fehler;
}

base::HttpRequest URLSessionPaketTransport::holAnfrage(const std::string& url, std::int64_t grenze,
                                                      const std::filesystem::path& caFile) {
    // The token stays empty here. hole sets its own afterwards; any other user of this request
    // must do the same to be able to cancel it.
    base::HttpRequest anfrage = grundAnfrage(url, caFile, {});
    anfrage.headers.add("Cache-Control", "no-cache");
    anfrage.idleTimeout = 30s;
    // A negative limit becomes 0. Cast directly, -1 would turn into the largest 64-bit value and
    // the cap would limit nothing.
    anfrage.maxBodyBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(grenze, 0));
    return anfrage;
}

base::Expected<base::Bytes, LadeFehler> URLSessionPaketTransport::holErgebnis(base::HttpResult ergebnis) {
    if (!ergebnis) {
        // A partial answer nobody asked for is a status we do not take.
        if (ergebnis.error().error == base::HttpError::badResponse && ergebnis.error().status != 0)
            return base::unexpected(LadeFehler(PaketFehler::http(ergebnis.error().status)));
        // Failures without a status, and those other than badResponse, keep their cause here
        // instead of becoming http(status).
        return base::unexpected(alsLadeFehler(ergebnis.error()));
    }
    if (ergebnis->status != 200) return base::unexpected(LadeFehler(PaketFehler::http(ergebnis->status)));
    return std::move(ergebnis->body);
}

base::Expected<base::Bytes, LadeFehler> URLSessionPaketTransport::hole(const std::string& url,
                                                                      std::int64_t grenze,
                                                                      const base::CancelToken& abbruch) {
    if (!istHttpAdresse(url)) return base::unexpected(LadeFehler(PaketFehler::http(0)));
    base::HttpRequest anfrage = holAnfrage(url, grenze, m_caFile);
    anfrage.cancelToken = abbruch;
    return holErgebnis(sitzung().perform(std::move(anfrage)));
}

base::Expected<void, LadeFehler> URLSessionPaketTransport::ladeTeil(const std::string& url, std::int64_t von,
                                                                   std::int64_t bis,
                                                                   const std::filesystem::path& ziel,
                                                                   Stand stand,
                                                                   const base::CancelToken& abbruch) {
    if (!istHttpAdresse(url)) return base::unexpected(LadeFehler(PaketFehler::http(0)));
    base::HttpRequest anfrage = grundAnfrage(url, m_caFile, abbruch);
    anfrage.rangeStart = static_cast<std::uint64_t>(von);
    // `bis` is exclusive while HTTP range ends are inclusive: von 1000 and bis 3000 ask for
    // 1000-2999, which is 2000 bytes. The range must not be empty or negative, because the casts
    // to unsigned would wrap.
    anfrage.rangeEnd = static_cast<std::uint64_t>(bis - 1);
    anfrage.bodyFile = ziel;
    // A part lands in the target at the offset it has in the source, so parts of one file can be
    // fetched in any order without joining them afterwards.
    anfrage.bodyFileOffset = static_cast<std::uint64_t>(von);
    anfrage.bodyFileEnd = static_cast<std::uint64_t>(bis);
    anfrage.maxBodyBytes = static_cast<std::uint64_t>(bis - von);
    anfrage.idleTimeout = 60s;
    anfrage.onProgress = fortschritt(stand);
    base::HttpResult ergebnis = teilSitzung().perform(std::move(anfrage));
    if (!ergebnis) {
        const base::HttpFailure& fehler = ergebnis.error();
        // A whole file for a range, or a range other than the one asked: the fallback's case.
        if (fehler.error == base::HttpError::badResponse && (fehler.status == 200 || fehler.status == 206))
            return base::unexpected(LadeFehler(PaketFehler::keineBereiche()));
        return base::unexpected(alsLadeFehler(fehler));
    }
    if (ergebnis->status != 206) return base::unexpected(LadeFehler(PaketFehler::http(ergebnis->status)));
    // A 206 alone does not prove the part complete: 1500 bytes written of 2000 count as a lost
    // connection, so a part with a gap is not reported as done.
    if (static_cast<std::int64_t>(ergebnis->fileWritten) < bis - von)
        return base::unexpected(LadeFehler(base::HttpFailure{base::HttpError::connectionLost, 206,
                                                             base::loggableTarget(url)}));
    // Progress is throttled; the last count is always reported.
    if (stand) stand(bis - von);
    return {};
}

// `ab` does not set where the download resumes; it only decides whether a 416 means finished. With
// `ab` 0 a 416 is an ordinary http(416) failure.
base::Expected<void, LadeFehler> URLSessionPaketTransport::lade(const std::string& url, std::int64_t ab,
                                                               const std::filesystem::path& ziel,
                                                               std::int64_t groesse, Stand stand,
                                                               const base::CancelToken& abbruch) {
    if (!istHttpAdresse(url)) return base::unexpected(LadeFehler(PaketFehler::http(0)));
    // Append mode: base asks "bytes=<size>-" from the file's size, and a 200 restarts the file.
    base::HttpRequest anfrage = grundAnfrage(url, m_caFile, abbruch);
    anfrage.bodyFile = ziel;
    anfrage.bodyFileEnd = static_cast<std::uint64_t>(std::max<std::int64_t>(groesse, 0));
    // The cap is the full size, not the remainder: with 2000 of 5000 bytes present a resumed
    // answer brings 3000, but a restarted one brings all 5000.
    anfrage.maxBodyBytes = static_cast<std::uint64_t>(std::max<std::int64_t>(groesse, 0));
    anfrage.idleTimeout = 60s;
    anfrage.onProgress = fortschritt(stand);
    base::HttpResult ergebnis = sitzung().perform(std::move(anfrage));
    if (!ergebnis) {
        const base::HttpFailure& fehler = ergebnis.error();
        // Here a rejected 206 becomes http(206), not keineBereiche as in ladeTeil, since this
        // operation is itself the one that does without parts.
        if (fehler.error == base::HttpError::badResponse && fehler.status == 206)
            return base::unexpected(LadeFehler(PaketFehler::http(206)));
        return base::unexpected(alsLadeFehler(fehler));
    }
    // Nothing lies beyond what is there: the file is complete.
    if (ergebnis->status == 416 && ab > 0) return {};
    // Both a restart (200) and a continuation (206) pass.
    if (ergebnis->status < 200 || ergebnis->status >= 300)
        return base::unexpected(LadeFehler(PaketFehler::http(ergebnis->status)));
    // Reports the size of the whole file, where ladeTeil reports only its part. The 416 return
    // above skips this last report.
    if (stand) stand(static_cast<std::int64_t>(ergebnis->fileSize));
    return {};
}

}  // namespace tessora
