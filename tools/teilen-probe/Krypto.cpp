// cpace and schluessel: the key exchange and the channel keys from given values, in hex.

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "Befehle.h"
#include "NorvKamera/sharing/TeilenKanal.h"
#include "NorvKamera/sharing/TeilenKrypto.h"
#include "base/Crypto.h"

namespace teilenprobe {

using tessora::tools::Arguments;
namespace krypto = tessora::TeilenKrypto;

namespace {

// A lone "-" stands for empty bytes, so an empty value can be given on the command line. Anything
// else must be hex, else the result is nullopt. The name must be a key of the map, since at throws
// otherwise.
std::optional<tessora::base::Bytes> hexWert(const std::map<std::string, std::string>& o, const std::string& name) {
    const std::string& text = o.at(name);
    if (text == "-") return tessora::base::Bytes{};
    return tessora::base::fromHex(text);
}

}  // namespace

// Plays both sides of the exchange in one process from given scalars, and prints every
// intermediate value so that each can be compared on its own.
int cpace(const Arguments& arguments) {
    std::map<std::string, std::string> o{{"--prs", ""}, {"--ci", ""}, {"--sid", ""}, {"--ya", ""},
                                         {"--yb", ""}, {"--ada", "-"}, {"--adb", "-"}};
    if (int rc = tessora::tools::readOptions("cpace", arguments, o, {"--prs", "--ci", "--sid", "--ya", "--yb"})) return rc;
    std::map<std::string, tessora::base::Bytes> w;
    // Goes over the defaults too: --ada and --adb left out are "-" and become empty. Afterwards
    // every option has an entry in w, so the lookups below find decoded values.
    for (const auto& [name, text] : o) {
        auto b = hexWert(o, name);
        if (!b) return tessora::tools::badArguments(name + " ist kein Hex");
        w[name] = std::move(*b);
    }
    const tessora::base::Bytes g = krypto::generator(w["--prs"], w["--ci"], w["--sid"]);
    const auto ya = krypto::skalarMal(w["--ya"], g);
    const auto yb = krypto::skalarMal(w["--yb"], g);
    // Reports the first share that failed: the error of yb is read only when ya succeeded.
    if (!ya || !yb) return tessora::tools::fail("Anteil nicht berechenbar: " + tessora::CPace::describe(ya ? yb.error() : ya.error()));
    // Each side multiplies its own scalar with the other's share. Both reach the same point, as
    // ya·(yb·g) equals yb·(ya·g); the comparison below checks that.
    const auto ka = krypto::skalarMal(w["--ya"], *yb);
    const auto kb = krypto::skalarMal(w["--yb"], *ya);
    if (!ka || !kb) return tessora::tools::fail("K nicht berechenbar");
    if (*ka != *kb) return tessora::tools::fail("K der beiden Seiten verschieden");
    // The transcript takes share and associated data of side a first, then those of side b;
    // another order would give another key.
    const auto isk = krypto::isk(w["--sid"], *ka, krypto::transkript(*ya, w["--ada"], *yb, w["--adb"]));
    std::printf("g=%s\nYa=%s\nYb=%s\nK=%s\nISK=%s\n", tessora::base::toHex(g).c_str(),
                tessora::base::toHex(*ya).c_str(), tessora::base::toHex(*yb).c_str(),
                tessora::base::toHex(*ka).c_str(), tessora::base::toHex(isk).c_str());
    return 0;
}

// Derives the channel key for one direction from the session key and session id.
int schluessel(const Arguments& arguments) {
    std::map<std::string, std::string> o{{"--isk", ""}, {"--sid", ""}, {"--richtung", ""}};
    if (int rc = tessora::tools::readOptions("schluessel", arguments, o, {"--isk", "--sid", "--richtung"})) return rc;
    // Read directly as hex, without the "-" that cpace accepts for empty.
    const auto isk = tessora::base::fromHex(o["--isk"]);
    const auto sid = tessora::base::fromHex(o["--sid"]);
    if (!isk || !sid) return tessora::tools::badArguments("--isk und --sid sind Hex");
    const std::string& r = o["--richtung"];
    // Compared with the channel's own labels, because the text goes into the key derivation as it
    // stands: the two directions have different labels, and a mistyped one must not pass as a
    // third.
    if (r != tessora::TeilenKanal::label(tessora::TeilenKanal::Richtung::mithoererZuAnbieter) &&
        r != tessora::TeilenKanal::label(tessora::TeilenKanal::Richtung::anbieterZuMithoerer)) {
        return tessora::tools::badArguments("--richtung ist 'm>a' oder 'a>m'");
    }
    std::printf("%s\n", tessora::base::toHex(krypto::schluessel(*isk, *sid, r)).c_str());
    return 0;
}

}  // namespace teilenprobe
