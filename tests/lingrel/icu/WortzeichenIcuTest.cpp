/*
 * Compares istWort with ICU's character categories over all of Unicode and checks the range table
 * for order, gaps and size. Both tests expect the same total of word characters.
 */
#include "lingrel/Text.h"
#include "lingrel/Zeichenklassen.h"

#include <gtest/gtest.h>

#include <cstdint>

#include <unicode/uchar.h>

namespace mt {
namespace {

bool laut15(UChar32 c) {
    const auto typ = u_charType(c);
    return c == 0x5F || typ == U_UPPERCASE_LETTER || typ == U_LOWERCASE_LETTER ||
           typ == U_TITLECASE_LETTER || typ == U_MODIFIER_LETTER || typ == U_OTHER_LETTER ||
           typ == U_DECIMAL_DIGIT_NUMBER || typ == U_LETTER_NUMBER || typ == U_OTHER_NUMBER;
}

TEST(WortzeichenGegenIcu, EveryCodePointAgrees) {
    UVersionInfo version;
    u_getUnicodeVersion(version);
    // Other Unicode versions assign further letters and digits, so the comparison stops here
    // unless ICU carries 15.0 data.
    ASSERT_EQ(version[0], 15);
    ASSERT_EQ(version[1], 0);
    std::uint32_t mitglieder = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        ASSERT_EQ(istWort(static_cast<char32_t>(c)), laut15(c)) << std::hex << c;
        mitglieder += laut15(c);
    }
    EXPECT_EQ(mitglieder, 137'936u);
}

TEST(WortzeichenGegenIcu, TableIsSortedMergedAndSized) {
    std::uint32_t punkte = 0;
    for (std::size_t i = 0; i < kWortzeichen.size(); ++i) {
        ASSERT_LE(kWortzeichen[i].erster, kWortzeichen[i].letzter);
        // adjacent ranges would have been merged
        if (i > 0) {
            // Strictly greater than the end plus one demands a gap: after a range ending at 10,
            // the next may start at 12 but not at 11.
            ASSERT_GT(kWortzeichen[i].erster, kWortzeichen[i - 1].letzter + 1);
        }
        punkte += kWortzeichen[i].letzter - kWortzeichen[i].erster + 1;
    }
    EXPECT_EQ(kWortzeichen.size(), 748u);
    EXPECT_EQ(punkte, 137'936u);
    EXPECT_FALSE(istWort(0x1C89)) << "assigned after Unicode 15.0";
    EXPECT_EQ(kWortzeichen.back().erster, 0x31350u);
    EXPECT_EQ(kWortzeichen.back().letzter, 0x323AFu);
}

}  // namespace
}  // namespace mt
