/*
 * Exercises the steps that turn a configured address and a pair of files into an accepted pack
 * catalogue. A source text is normalised or refused, then catalogue bytes, signature text and
 * public keys go together into pruefeVerzeichnis, which yields either the decoded catalogue or a
 * Fehler. Most inputs are signed here with throwaway keys, so a case can be wrong in one respect
 * while its signature still holds. The last two tests read the catalogue and its signature from a
 * folder, where loading and verifying are separate steps.
 */
#include "NorvKamera/packs/PaketQuelle.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/Base64.h"
#include "base/Paths.h"
#include "base/Signing.h"
#include "base/UserDefaults.h"

namespace tessora {
namespace {
namespace fs = std::filesystem;

using Fehler = Paketverzeichnis::Fehler;

// The signature covers these exact bytes, so even a change of spacing would need a new signature.
// One test also looks for "2025" in the text in order to alter it.
const std::string gueltig =
    R"({"format":"tessora-sprachpakete","fassung":1,"stand":"2025-10-01","pakete":[],)"
    R"("paare":[],"zudadavizer":{}})";

// Each instance draws its own key pair, so two instances stand for two unrelated signers. Key and
// signature leave as base64, the form pruefeVerzeichnis takes them in.
struct Schluessel {
    base::ed25519::KeyPair paar = base::ed25519::generateKeyPair().value();
    std::string oeffentlich() const { return base::encodeBase64(paar.publicKey); }
    std::string signiere(const std::string& daten) const {
        return base::encodeBase64(base::ed25519::sign(paar.seed, base::asBytes(daten)).value());
    }
};

base::Expected<Paketverzeichnis, Fehler> pruefe(const std::string& daten, const std::string& signatur,
                                                const std::vector<std::string>& schluessel) {
    return pruefeVerzeichnis(base::asBytes(daten), signatur, schluessel);
}

// Collects what a shell command prints. The exit status is dropped and a failed popen gives an
// empty string, so callers have to check the text they get back.
std::string lauf(const std::string& befehl) {
    std::string ausgabe;
    FILE* rohr = ::popen(befehl.c_str(), "r");
    if (rohr == nullptr) return ausgabe;
    // fgets delivers at most 255 characters at a time here; the loop joins longer output.
    char puffer[256];
    while (std::fgets(puffer, sizeof puffer, rohr) != nullptr) ausgabe += puffer;
    ::pclose(rohr);
    return ausgabe;
}

TEST(PaketQuelleTest, SourcesNeedHttpOrHttpsAsWrittenAndEndInASlash) {
    struct Fall {
        const char* text;
        std::optional<std::string> erwartet;
    };
    // A missing final slash is added, an existing one is not doubled. The scheme is compared as
    // written, so HTTPS in capitals is refused, as are an address without a host and one with a
    // blank in it.
    const Fall faelle[] = {
        {"https://pakete.example/t", "https://pakete.example/t/"},
        {"https://pakete.example/t/", "https://pakete.example/t/"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"HTTPS://pakete.example/", std::nullopt},
        {"ftp://pakete.example/", std::nullopt},
        {"pakete.example/t", std::nullopt},
        {"https:pakete", std::nullopt},
        {"https:///pfad", std::nullopt},
        {"https://a b/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Fall& fall : faelle) EXPECT_EQ(paketQuelle(fall.text), fall.erwartet) << fall.text;
}

TEST(PaketQuelleTest, TheConfiguredSourceWinsWhenItIsOne) {
    base::UserDefaults defaults = base::UserDefaults::inMemory();
    EXPECT_EQ(standardPaketQuelle(defaults), "https://downloads.tessora.invalid/tessora/sprachpakete/");
    ASSERT_TRUE(defaults.setText("ZudadavizerPaketQuelle", "http://127.0.0.1:9/p"));
    EXPECT_EQ(standardPaketQuelle(defaults), "http://127.0.0.1:9/p/");
    // A refused value leads back to the built-in address, not to the valid one that was set before
    // it.
    ASSERT_TRUE(defaults.setText("ZudadavizerPaketQuelle", "ftp://x/"));
    EXPECT_EQ(standardPaketQuelle(defaults), "https://downloads.tessora.invalid/tessora/sprachpakete/");
}

TEST(PaketQuelleTest, SignatureFirstThenDecodingThenValidation) {
    const Schluessel schluessel;
    const Schluessel anderer;
    const std::string sig = schluessel.signiere(gueltig);
    struct Fall {
        const char* name;
        std::string daten;
        std::string signatur;
        std::vector<std::string> schluessel;
        std::optional<Fehler> erwartet;
    };
    // Turns the stand into 3025-10-01. The text stays well-formed JSON with the same keys, so the
    // signature is the one thing that can refuse it.
    std::string geaendert = gueltig;
    geaendert[geaendert.find("2025")] = '3';
    // White space around the signature is tolerated, but a line break after its 20th character is
    // not.
    const std::string mitZeilenbruch = sig.substr(0, 20) + "\n" + sig.substr(20);
    // This text and the next two get a proper signature in the table, so their errors must come
    // from decoding or validation.
    const std::string kaputt = "{nicht json";
    const std::string fassung2 = R"({"format":"tessora-sprachpakete","fassung":2,"stand":"s",)"
                                 R"("pakete":[],"paare":[],"zudadavizer":null})";
    const std::string ohneStand = R"({"format":"tessora-sprachpakete","fassung":1,"pakete":[],)"
                                  R"("paare":[],"zudadavizer":null})";
    // An Ed25519 signature has 64 bytes. These two are valid base64 and miss that length by one on
    // either side.
    const std::string bytes63 = base::encodeBase64(base::Bytes(63, 1));
    const std::string bytes65 = base::encodeBase64(base::Bytes(65, 1));
    // One matching key is enough, and an undecodable key ahead of it is passed over. An empty key
    // list verifies nothing and gives the signature error.
    const Fall faelle[] = {
        {"gültig", gueltig, sig, {schluessel.oeffentlich()}, std::nullopt},
        {"Zeilenende wie vom Editor", gueltig, sig + "\n", {schluessel.oeffentlich()}, std::nullopt},
        {"Leerraum und NBSP am Rand", gueltig, " \t\xc2\xa0" + sig + "\r\n\xe2\x80\xa8",
         {schluessel.oeffentlich()}, std::nullopt},
        {"Zeilenbruch innen", gueltig, mitZeilenbruch, {schluessel.oeffentlich()},
         Fehler::signaturFehler()},
        {"63 Bytes", gueltig, bytes63, {schluessel.oeffentlich()}, Fehler::signaturFehler()},
        {"65 Bytes", gueltig, bytes65, {schluessel.oeffentlich()}, Fehler::signaturFehler()},
        {"zweiter Schlüssel gilt", gueltig, sig, {"kein base64!", schluessel.oeffentlich()},
         std::nullopt},
        {"zu kurzer Schlüssel", gueltig, sig, {base::encodeBase64(base::Bytes(31, 1))},
         Fehler::signaturFehler()},
        {"fremder Schlüssel", gueltig, sig, {anderer.oeffentlich()}, Fehler::signaturFehler()},
        {"keine Schlüssel", gueltig, sig, {}, Fehler::signaturFehler()},
        {"ein Byte geändert", geaendert, sig, {schluessel.oeffentlich()}, Fehler::signaturFehler()},
        {"kein JSON", kaputt, schluessel.signiere(kaputt), {schluessel.oeffentlich()},
         Fehler::formatFehler("Der Text ist kein gültiges JSON.")},
        {"Fassung 2", fassung2, schluessel.signiere(fassung2), {schluessel.oeffentlich()},
         Fehler::fassungFehler(2)},
        {"stand fehlt", ohneStand, schluessel.signiere(ohneStand), {schluessel.oeffentlich()},
         Fehler::formatFehler("stand fehlt")},
    };
    for (const Fall& fall : faelle) {
        const auto ergebnis = pruefe(fall.daten, fall.signatur, fall.schluessel);
        if (!fall.erwartet) {
            // The text after << is evaluated only when the expectation fails, so error() is not
            // called on a success.
            EXPECT_TRUE(ergebnis) << fall.name << ": " << ergebnis.error().description();
            continue;
        }
        ASSERT_FALSE(ergebnis) << fall.name;
        EXPECT_EQ(ergebnis.error(), *fall.erwartet) << fall.name << ": "
                                                    << ergebnis.error().description();
    }
}

// Keys and signatures made by openssl itself, as the catalogue's maker would.
TEST(PaketQuelleTest, OpensslMadeKeysAndSignaturesVerify) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const fs::path ordner = fs::temp_directory_path() / ("paket-quelle-" + std::to_string(::getpid()));
    fs::create_directories(ordner);
    const std::string k = (ordner / "k.pem").string();
    const std::string daten = (ordner / "verzeichnis.json").string();
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // openssl reads them.
    std::ofstream(daten, std::ios::binary) << gueltig;
    ASSERT_EQ(std::system(("openssl genpkey -algorithm ed25519 -out " + k + " 2>/dev/null").c_str()), 0);
    // The DER form of an Ed25519 public key ends with the 32 raw key bytes. Base64 turns them into
    // 44 characters, and -w0 leaves out the line break.
    std::string oeffentlich =
        lauf("openssl pkey -in " + k + " -pubout -outform DER | tail -c 32 | base64 -w0");
    // With -rawin openssl signs the file's content itself, not a digest prepared beforehand.
    std::string signatur = lauf("openssl pkeyutl -sign -rawin -inkey " + k + " -in " + daten +
                                " | base64 -w0");
    // Both results are already in memory; removing the folder now means a failed check below
    // leaves nothing behind.
    fs::remove_all(ordner);
    ASSERT_EQ(oeffentlich.size(), 44U);
    const auto ergebnis = pruefe(gueltig, signatur + "\n", {oeffentlich});
    ASSERT_TRUE(ergebnis) << ergebnis.error().description();
    EXPECT_EQ(ergebnis->stand, "2025-10-01");
}

TEST(PaketQuelleTest, TheShippedCopyNeedsBothFiles) {
    const fs::path ordner = fs::temp_directory_path() / ("paket-mitgeliefert-" + std::to_string(::getpid()));
    fs::create_directories(ordner);
    std::ofstream(ordner / "Sprachpakete.json") << gueltig;
    EXPECT_EQ(mitgeliefertesVerzeichnis(ordner), std::nullopt);
    // Far too short for a real signature, yet the copy is returned: loading only needs both files
    // to be there and hands their text on unchanged, final line break included.
    std::ofstream(ordner / "Sprachpakete.json.sig") << "c2ln\n";
    const auto kopie = mitgeliefertesVerzeichnis(ordner);
    fs::remove_all(ordner);
    ASSERT_TRUE(kopie);
    EXPECT_EQ(base::toString(kopie->daten), gueltig);
    EXPECT_EQ(kopie->signatur, "c2ln\n");
}

// The copy in the build's share/tessora is signed for the compiled-in key.
TEST(PaketQuelleTest, TheBuiltInCopyVerifiesWithTheBuiltInKey) {
    // Must hold before element 0 is read in the next line.
    ASSERT_EQ(eingebauteSchluessel().size(), 1U);
    EXPECT_EQ(eingebauteSchluessel()[0].size(), 44U);
    const auto ressourcen = base::Paths::installedResources();
    ASSERT_TRUE(ressourcen);
    const auto kopie = mitgeliefertesVerzeichnis(*ressourcen);
    ASSERT_TRUE(kopie);
    const auto verzeichnis = pruefeVerzeichnis(kopie->daten, kopie->signatur, eingebauteSchluessel());
    ASSERT_TRUE(verzeichnis) << verzeichnis.error().description();
    EXPECT_EQ(verzeichnis->fassung, 1);
    EXPECT_TRUE(verzeichnis->pakete.empty());
    EXPECT_TRUE(verzeichnis->paare.empty());
    // The shipped catalogue carries an empty object here, which is not equal to null.
    EXPECT_EQ(verzeichnis->zudadavizer, JSONWert::object());
}

}  // namespace
}  // namespace tessora
