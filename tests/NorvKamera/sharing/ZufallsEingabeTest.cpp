// Every reader of network input over its seed corpus and 100 000 inputs per target derived from
// it with a fixed seed: bit flips, cuts, and length fields set to 0, 1 and 65535. The fuzz
// targets run the same entries without bound (scripts/fuzz).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/sharing/TeilenKanal.h"
#include "fuzz/sharing/Eingaenge.h"

namespace tessora {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int abgeleitete = 100'000;

std::vector<Bytes> korpus(std::string_view ziel) {
    std::vector<Bytes> out;
    const auto ordner = std::filesystem::path(TESSORA_SOURCE_DIR) / "tests/fixtures/sharing/fuzz" / ziel;
    for (const auto& e : std::filesystem::directory_iterator(ordner)) {
        std::ifstream f(e.path(), std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::sort(out.begin(), out.end());
    return out;
}

Bytes ableiten(const Bytes& vorlage, std::mt19937& zufall) {
    Bytes b = vorlage;
    const int art = static_cast<int>(zufall() % 4);
    if (b.empty()) return Bytes(zufall() % 64, static_cast<std::uint8_t>(zufall()));
    const std::size_t stelle = zufall() % b.size();
    switch (art) {
        case 0:  // a few bit flips
            for (int i = 0, n = 1 + static_cast<int>(zufall() % 4); i < n; ++i) b[zufall() % b.size()] ^= std::uint8_t(1u << (zufall() % 8));
            break;
        case 1:  // cut
            b.resize(stelle);
            break;
        case 2: {  // a 16-bit length field set to 0, 1 or 65535
            static constexpr std::uint16_t werte[] = {0, 1, 65535};
            const std::uint16_t w = werte[zufall() % 3];
            if (stelle + 1 < b.size()) {
                b[stelle] = static_cast<std::uint8_t>(w >> 8);
                b[stelle + 1] = static_cast<std::uint8_t>(w);
            }
            break;
        }
        default:  // bytes inserted
            b.insert(b.begin() + static_cast<long>(stelle), zufall() % 8, static_cast<std::uint8_t>(zufall()));
    }
    return b;
}

class ZufallsEingabeTest : public ::testing::TestWithParam<teilenfuzz::Ziel> {};

TEST_P(ZufallsEingabeTest, ReadersHoldTheirInvariantsOnCorpusAndDerivedInputs) {
    const teilenfuzz::Ziel& ziel = GetParam();
    const std::vector<Bytes> saat = korpus(ziel.name);
    ASSERT_FALSE(saat.empty());
    for (const Bytes& b : saat) ASSERT_TRUE(ziel.lauf(b)) << ziel.name;
    std::mt19937 zufall(34);
    for (int i = 0; i < abgeleitete; ++i) {
        Bytes b = ableiten(saat[static_cast<std::size_t>(i) % saat.size()], zufall);
        // Now and then derive again from a derived input, to reach deeper.
        if (i % 3 == 0) b = ableiten(b, zufall);
        ASSERT_TRUE(ziel.lauf(b)) << ziel.name << " input " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Ziele, ZufallsEingabeTest, ::testing::ValuesIn(teilenfuzz::ziele),
                         [](const auto& info) { return std::string(info.param.name); });

// The kanal corpus holds frames the listener sealed with the target's fixed keys.
TEST(ZufallsEingabeKorpusTest, TheChannelSeedsOpenWithTheFixedKeys) {
    TeilenKanal k = TeilenKanal::fuerAnbieter(Bytes(64, 0x42), Bytes(16, 0x17));
    int offen = 0;
    for (const Bytes& b : korpus("kanal")) offen += k.open(b).hasValue() ? 1 : 0;
    EXPECT_EQ(offen, 3);
}

}  // namespace
}  // namespace tessora
