// opus: codes stdin segment by segment as the host does and decodes it as the listener does; with
// --ogg the one segment's packets also go into an Ogg Opus file for libopus's own tools.

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Befehle.h"
#include "NorvKamera/sharing/OpusDekodierer.h"
#include "NorvKamera/sharing/OpusKodierer.h"
#include "Probe.h"

namespace teilenprobe {
namespace {

using tessora::base::Bytes;

// An Ogg stream of one logical Opus stream (RFC 3533, RFC 7845), one packet per page.
class OggSchreiber {
public:
    // The file is borrowed: the caller keeps it open while pages are written and closes it
    // afterwards.
    explicit OggSchreiber(std::FILE* f) : m_f(f) {}

    // Assembles the page in memory with a zero checksum, computes the checksum over all of it,
    // patches it in and writes the page in one call. False means that the packet needs more than
    // one page or the write came up short.
    bool seite(const Bytes& paket, std::uint8_t art, std::uint64_t granule) {
        std::vector<std::uint8_t> s{'O', 'g', 'g', 'S', 0, art};
        for (int i = 0; i < 8; ++i) s.push_back(static_cast<std::uint8_t>(granule >> (8 * i)));
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<std::uint8_t>(serien >> (8 * i)));
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<std::uint8_t>(m_seite >> (8 * i)));
        for (int i = 0; i < 4; ++i) s.push_back(0);  // CRC, filled in below
        // A packet is laced as lengths of 255 closed by one below 255: 600 bytes give 255, 255,
        // 90, and 510 give 255, 255, 0, where the zero is needed to mark the end. With at most 255
        // entries a page holds up to 65024 bytes.
        std::vector<std::uint8_t> segmente(paket.size() / 255, 255);
        segmente.push_back(static_cast<std::uint8_t>(paket.size() % 255));
        if (segmente.size() > 255) return false;
        s.push_back(static_cast<std::uint8_t>(segmente.size()));
        s.insert(s.end(), segmente.begin(), segmente.end());
        s.insert(s.end(), paket.begin(), paket.end());
        const std::uint32_t crc = pruefsumme(s);
        // The checksum sits behind 4 bytes of magic, the version, the flags, 8 bytes of granule, 4
        // of serial and 4 of page number, hence 22.
        for (int i = 0; i < 4; ++i) s[22 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
        ++m_seite;
        return std::fwrite(s.data(), 1, s.size(), m_f) == s.size();
    }

private:
    static constexpr std::uint32_t serien = 0x7E55041A;

    // CRC-32 with polynomial 0x04C11DB7, not reflected, start 0.
    static std::uint32_t pruefsumme(const std::vector<std::uint8_t>& d) {
        // Built once on first use; entry i is the remainder that byte i leaves after eight shifts,
        // so entry 1 is the polynomial itself.
        static const std::array<std::uint32_t, 256> tafel = [] {
            std::array<std::uint32_t, 256> t{};
            for (std::uint32_t i = 0; i < 256; ++i) {
                std::uint32_t r = i << 24;
                for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
                t[i] = r;
            }
            return t;
        }();
        std::uint32_t crc = 0;
        for (std::uint8_t b : d) crc = (crc << 8) ^ tafel[((crc >> 24) ^ b) & 0xFF];
        return crc;
    }

    std::FILE* m_f;
    std::uint32_t m_seite = 0;
};

Bytes kopf() {
    Bytes h{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
    const std::uint16_t vorlauf = tessora::OpusKodierer::vorlauf;
    h.push_back(vorlauf & 0xFF);
    h.push_back(vorlauf >> 8);
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(48000u >> (8 * i)));
    h.insert(h.end(), {0, 0, 0});  // output gain 0, mapping family 0
    return h;
}

// The vendor's length goes ahead of it as four bytes, 7 0 0 0 here, and the closing four zeros say
// that no comments follow.
Bytes tags() {
    const std::string vendor = "tessora";
    Bytes t{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
    for (int i = 0; i < 4; ++i) t.push_back(static_cast<std::uint8_t>(vendor.size() >> (8 * i)));
    t.insert(t.end(), vendor.begin(), vendor.end());
    t.insert(t.end(), {0, 0, 0, 0});
    return t;
}

bool schreibeOgg(const std::string& pfad, const std::vector<Bytes>& pakete, std::uint64_t proben) {
    // Closes the file on each way out, after the writer that borrows it is gone.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(pfad.c_str(), "wb"), &std::fclose);
    if (!f) return false;
    OggSchreiber ogg(f.get());
    if (!ogg.seite(kopf(), 0x02, 0) || !ogg.seite(tags(), 0x00, 0)) return false;
    // The end position counts real samples only, so a player can cut the padding of the last
    // frame: with a pre-skip of 312 and 1000 samples it is 1312, where two frames of 960 would
    // reach 1920.
    const std::uint64_t ende = tessora::OpusKodierer::vorlauf + proben;
    for (std::size_t i = 0; i < pakete.size(); ++i) {
        const bool letztes = i + 1 == pakete.size();
        const std::uint64_t granule = letztes ? ende : (i + 1) * tessora::OpusKodierer::rahmenProben;
        if (!ogg.seite(pakete[i], letztes ? 0x04 : 0x00, granule)) return false;
    }
    return true;
}

}  // namespace

int opus(const tessora::tools::Arguments& arguments) {
    std::map<std::string, std::string> o{{"--stueck-ms", ""}, {"--ogg", ""}};
    if (int rc = tessora::tools::readOptions("opus", arguments, o, {})) return rc;
    std::size_t stueck = 0;
    if (!o["--stueck-ms"].empty()) {
        const auto ms = tessora::tools::readNumber<std::int64_t>(o["--stueck-ms"]);
        if (!ms || *ms < 1) return tessora::tools::badArguments("--stueck-ms ist eine ganze Zahl ab 1");
        // Each segment would reopen the path for writing and wipe out the one before.
        if (!o["--ogg"].empty()) {
            return tessora::tools::badArguments("--ogg nur ohne --stueck-ms: einzeln kodierte Stücke sind kein Strom");
        }
        // 48 samples per millisecond, so 20 ms make 960.
        stueck = static_cast<std::size_t>(*ms) * 48;
    }
    const std::vector<float> ein = dspprobe::readStdin();
    auto kodierer = tessora::OpusKodierer::erzeuge();
    auto dekodierer = tessora::OpusDekodierer::erzeuge();
    if (!kodierer || !dekodierer) return tessora::tools::fail("libopus verweigert den Kodierer");
    // Without a length the whole input is one segment; on empty input the loop does not run and no
    // Ogg file is made.
    if (stueck == 0) stueck = std::max<std::size_t>(ein.size(), 1);
    std::vector<float> aus;
    for (std::size_t start = 0; start < ein.size(); start += stueck) {
        const std::span<const float> teil(ein.data() + start, std::min(stueck, ein.size() - start));
        const auto pakete = kodierer->kodiere(teil);
        if (!o["--ogg"].empty() && !schreibeOgg(o["--ogg"], pakete, teil.size())) {
            return tessora::tools::fail("Ogg-Datei nicht schreibbar");
        }
        dekodierer->neuesStueck(static_cast<std::int64_t>(teil.size()));
        for (const auto& p : pakete) dekodierer->dekodiere(p, aus);
    }
    dspprobe::writeStdout(aus);
    return 0;
}

}  // namespace teilenprobe
