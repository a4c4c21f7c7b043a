/*
 * Runs one command of the helper from its argument list to an exit code. fuehreAus() sets the
 * models folder and logging, checks the verb and then the model table, and only after that
 * branches by verb. failed() and done() send the closing message and supply the code.
 */
#include "TessoraKI/Befehle.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "TessoraKI/Arguments.h"
#include "TessoraKI/Bilderzeugung.h"
#include "TessoraKI/protocol/Reporter.h"
#include "base/Utf8.h"

namespace tessora::ki {

namespace {

int failed(const KIFailure& failure) {
    sendeNachricht(KIMessage{.kind = KIMessage::Kind::failed, .text = failure.describe()});
    return 1;
}

int done() {
    sendeNachricht(KIMessage{.kind = KIMessage::Kind::done});
    return 0;
}

}  // namespace

std::string promptAus(const std::string& bytes) {
    const std::string text = base::alsUtf8(bytes);
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        // U8_NEXT steps past a character before it can be tested, so begin follows only once that
        // character is known to be white space.
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (!u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, 0, previous, c);
        if (!u_isUWhiteSpace(c)) break;
        end = previous;
    }
    // Two spaces, "a cat", a space and a line break give begin 2 and end 7; white space alone
    // gives an empty string.
    return text.substr(std::size_t(begin), std::size_t(end - begin));
}

int fuehreAus(const std::vector<std::string>& arguments, Umgebung& umgebung) {
    if (arguments.size() < 2) return failed(KIError::usage);
    const std::string& verb = arguments[0];
    const std::filesystem::path ordner = arguments[1];
    setzeModellOrdner(umgebung.paket, ordner);
    umgebung.paket.protokolliereWarnungen();

    // erzeugen needs exactly six: verb, folder, output file, width, height and seed.
    const bool bekannt = verb == "status" || verb == "laden" || (verb == "erzeugen" && arguments.size() == 6);
    if (!bekannt) return failed(KIError::usage);
    // a replacement table that does not read ends every command, never a silent fall-back
    const auto table = currentModelTable();
    if (!table) return failed(KIFailure(describe(table.error())));

    if (verb == "status") {
        // Models that are not ready are an answer, not a failure: the exit code is 0 either way.
        sendeNachricht(KIMessage{.kind = KIMessage::Kind::status,
                                 .ready = modelleBereit(umgebung.paket, ordner)});
        return 0;
    }
    if (verb == "laden") {
        const auto hub = hubAddress(*table);
        if (!hub) return failed(hub.error());
        Reporter reporter;
        DownloadServices services = umgebung.downloads(*hub);
        if (auto loaded = ladeAlle(ordner, table->files, *hub, reporter, services); !loaded)
            return failed(loaded.error());
        // A download without an error is not enough; the package must find its parts too.
        if (!modelleBereit(umgebung.paket, ordner)) return failed(KIError::incomplete);
        return done();
    }
    // Each number is parsed only if the one before it was valid, so testing seed alone covers all
    // three.
    const auto breite = parseSigned(arguments[3]);
    const auto hoehe = breite ? parseSigned(arguments[4]) : std::nullopt;
    const auto seed = hoehe ? parseUnsigned(arguments[5]) : std::nullopt;
    if (!seed) return failed(KIError::usage);
    const std::string prompt = promptAus(umgebung.leseEingabe());
    if (prompt.empty()) return failed(KIError::usage);
    const Auftrag auftrag{ordner, arguments[2], prompt, *breite, *hoehe, *seed};
    if (auto made = erzeugeBild(umgebung.paket, auftrag); !made) return failed(made.error());
    return done();
}

}  // namespace tessora::ki
