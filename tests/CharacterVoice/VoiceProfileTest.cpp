/*
 * Pins the voice profiles as data: the neutral defaults, the built-in voices with their order and
 * exact settings, and the behaviour of equality and hashing. The tests spell the expected values
 * out a second time, so a change to a built-in voice has to be made here too. Optional effects are
 * kept as separate fields but also read and set as pairs, and the pair setters must leave no stale
 * half behind, because equality looks at each field.
 */
#include "CharacterVoice/VoiceProfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>

namespace tessora {
namespace {

using Kind = VoiceProfile::Filter::Kind;

// Profiles are written by naming only what differs from these defaults, so changing a default also
// changes the voices that rely on it. Only id and name have to be given.
TEST(VoiceProfileTest, IdAndNameGiveTheNeutralVoice) {
    const VoiceProfile p{"x", "X"};
    EXPECT_EQ(p.id, "x");
    EXPECT_EQ(p.name, "X");
    EXPECT_EQ(p.semitones, 0.0f);
    EXPECT_EQ(p.pitchWindowMs, 40.0);
    EXPECT_TRUE(p.filters.empty());
    EXPECT_TRUE(p.combs.empty());
    EXPECT_FALSE(p.ringFrequency);
    EXPECT_EQ(p.ringDepth, 0.0f);
    EXPECT_FALSE(p.crushBits);
    EXPECT_EQ(p.crushHold, 1);
    EXPECT_EQ(p.drive, 1.0f);
    EXPECT_EQ(p.compressorThresholdDB, -20.0f);
    EXPECT_EQ(p.compressorRatio, 3.0f);
    EXPECT_EQ(p.outputGainDB, 0.0f);
    EXPECT_FALSE(p.breath);
    // The default q, about 1 / √2, gives a low-pass or high-pass without a resonant peak.
    EXPECT_EQ(VoiceProfile::Filter{Kind::lowPass()}.q, 0.7071);
}

TEST(VoiceProfileTest, BuiltInsInTheirOrder) {
    struct Row {
        // Held by reference so that the address comparison below tests the profile itself and not
        // a copy.
        const VoiceProfile& profile;
        const char* id;
        const char* name;
        float semitones;
        double windowMs;
        std::size_t filters;
        std::size_t combs;
        bool ring;
        bool crush;
        float drive;
        float thresholdDB;
        float ratio;
        float gainDB;
        bool breath;
    };
    const Row rows[] = {
        {VoiceProfile::original(), "original", "Original", 0, 40, 0, 0, false, false, 1.0f, -20, 3, 0, false},
        {VoiceProfile::kommandant(), "kommandant", "Dunkler Kommandant", -4.5f, 45, 5, 2, false, false, 1.6f, -22, 4, 3, true},
        {VoiceProfile::cyborg(), "cyborg", "Cyborg", -2, 30, 3, 1, true, true, 2.0f, -20, 4, 4, false},
        {VoiceProfile::kobold(), "kobold", "Kobold", 5, 25, 2, 0, false, false, 1.0f, -18, 3, 3, false},
        {VoiceProfile::funk(), "funk", "Funkgerät", 0, 40, 3, 0, false, true, 3.0f, -26, 6, 8, false},
    };
    // Has to stop the test on a mismatch, because the loop indexes all() by the number of rows.
    ASSERT_EQ(VoiceProfile::all().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.id);
        // Compares addresses: the named accessor and the list must give the same object, at this
        // position in the order.
        EXPECT_EQ(&VoiceProfile::all()[i], &r.profile);
        EXPECT_EQ(r.profile.id, r.id);
        EXPECT_EQ(r.profile.name, r.name);
        EXPECT_EQ(r.profile.semitones, r.semitones);
        EXPECT_EQ(r.profile.pitchWindowMs, r.windowMs);
        EXPECT_EQ(r.profile.filters.size(), r.filters);
        EXPECT_EQ(r.profile.combs.size(), r.combs);
        EXPECT_EQ(r.profile.ringFrequency.has_value(), r.ring);
        EXPECT_EQ(r.profile.crushBits.has_value(), r.crush);
        EXPECT_EQ(r.profile.drive, r.drive);
        EXPECT_EQ(r.profile.compressorThresholdDB, r.thresholdDB);
        EXPECT_EQ(r.profile.compressorRatio, r.ratio);
        EXPECT_EQ(r.profile.outputGainDB, r.gainDB);
        EXPECT_EQ(r.profile.breath, r.breath);
    }
    // The original voice is nothing but the defaults under its own id and name.
    EXPECT_EQ(VoiceProfile::original(), (VoiceProfile{"original", "Original"}));
}

TEST(VoiceProfileTest, BuiltInChainsInOrder) {
    using Filter = VoiceProfile::Filter;
    using Comb = VoiceProfile::Comb;
    // Vector equality also compares order, so swapping two filters fails even if their values are
    // unchanged. The numbers after the kind are frequency and q, and the gain belongs to the kind
    // itself: lowShelf(5) at 220 Hz.
    EXPECT_EQ(VoiceProfile::kommandant().filters,
              (std::vector<Filter>{{Kind::highPass(), 70, 0.7071},
                                   {Kind::lowShelf(5), 220, 0.7071},
                                   {Kind::peaking(3), 420, 1.0},
                                   {Kind::peaking(-5), 2600, 1.2},
                                   {Kind::lowPass(), 5200, 0.7071}}));
    EXPECT_EQ(VoiceProfile::kommandant().combs,
              (std::vector<Comb>{{1.3, 0.35f, 0.35f}, {2.9, 0.25f, 0.25f}}));
    EXPECT_EQ(VoiceProfile::cyborg().filters,
              (std::vector<Filter>{{Kind::highPass(), 150, 0.7071},
                                   {Kind::peaking(5), 1800, 1.4},
                                   {Kind::lowPass(), 7000, 0.7071}}));
    EXPECT_EQ(VoiceProfile::cyborg().combs, (std::vector<Comb>{{6.0, 0.6f, 0.4f}}));
    EXPECT_EQ(VoiceProfile::cyborg().ringSettings(), (std::pair<double, float>{55, 0.35f}));
    // The pair holds bits first, then hold: 10 bits with a hold of 2.
    EXPECT_EQ(VoiceProfile::cyborg().crushSettings(), (std::pair<std::int64_t, std::int64_t>{10, 2}));
    EXPECT_EQ(VoiceProfile::kobold().filters,
              (std::vector<Filter>{{Kind::highPass(), 200, 0.7071}, {Kind::highShelf(3), 4000, 0.7071}}));
    EXPECT_EQ(VoiceProfile::funk().filters,
              (std::vector<Filter>{{Kind::highPass(), 380, 1.0},
                                   {Kind::peaking(6), 1600, 1.2},
                                   {Kind::lowPass(), 3100, 1.0}}));
    EXPECT_EQ(VoiceProfile::funk().crushSettings(), (std::pair<std::int64_t, std::int64_t>{12, 1}));
    // Funk sets no ring frequency, so the pair is empty as a whole and does not come back with a
    // depth of 0.
    EXPECT_FALSE(VoiceProfile::funk().ringSettings());
}

TEST(VoiceProfileTest, SettingsPairsClearBothFields) {
    VoiceProfile p = VoiceProfile::cyborg();
    // Clearing must also put the depth back to its default 0. A leftover 0.35 would make the
    // profile unequal to one that never had a ring.
    p.setRingSettings(std::nullopt);
    EXPECT_FALSE(p.ringFrequency);
    EXPECT_EQ(p.ringDepth, 0.0f);
    EXPECT_FALSE(p.ringSettings());
    p.setCrushSettings(std::nullopt);
    EXPECT_FALSE(p.crushBits);
    // The neutral hold is 1, not 0, so clearing returns to the default and not to zero.
    EXPECT_EQ(p.crushHold, 1);
    EXPECT_FALSE(p.crushSettings());
    p.setRingSettings(std::pair<double, float>{30, 0.5f});
    EXPECT_EQ(p.ringFrequency, 30.0);
    EXPECT_EQ(p.ringDepth, 0.5f);
    p.setCrushSettings(std::pair<std::int64_t, std::int64_t>{8, 3});
    EXPECT_EQ(p.crushBits, 8);
    EXPECT_EQ(p.crushHold, 3);
}

TEST(VoiceProfileTest, EqualityAndHashCoverEveryField) {
    // Each entry makes one change to a neutral profile. The four filter entries differ from each
    // other only in kind, gain or q, so a hash that skipped one of these would collide. A new
    // profile field needs its own entry, since the loop can test only what is listed.
    const std::function<void(VoiceProfile&)> changes[] = {
        [](VoiceProfile& p) { p.id = "y"; },
        [](VoiceProfile& p) { p.name = "Y"; },
        [](VoiceProfile& p) { p.semitones = 1; },
        [](VoiceProfile& p) { p.pitchWindowMs = 41; },
        [](VoiceProfile& p) { p.filters.push_back({Kind::lowPass(), 1000}); },
        [](VoiceProfile& p) { p.filters.push_back({Kind::peaking(3), 1000}); },
        [](VoiceProfile& p) { p.filters.push_back({Kind::peaking(3), 1000, 2}); },
        [](VoiceProfile& p) { p.filters.push_back({Kind::lowShelf(3), 1000}); },
        [](VoiceProfile& p) { p.combs.push_back({1, 0.5f, 0.5f}); },
        [](VoiceProfile& p) { p.ringFrequency = 55; },
        [](VoiceProfile& p) { p.ringDepth = 0.1f; },
        [](VoiceProfile& p) { p.crushBits = 8; },
        [](VoiceProfile& p) { p.crushHold = 2; },
        [](VoiceProfile& p) { p.drive = 2; },
        [](VoiceProfile& p) { p.compressorThresholdDB = -10; },
        [](VoiceProfile& p) { p.compressorRatio = 2; },
        [](VoiceProfile& p) { p.outputGainDB = 1; },
        [](VoiceProfile& p) { p.breath = true; },
    };
    const VoiceProfile base{"x", "X"};
    const std::hash<VoiceProfile> hash;
    // Starts with the unchanged profile's hash, so a change that does not reach the hash fails at
    // its insert.
    std::unordered_set<std::size_t> hashes{hash(base)};
    for (std::size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        VoiceProfile changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base);
        // insert() reports false if the value is already there, so this compares each hash with
        // the base and with those of all earlier changes.
        EXPECT_TRUE(hashes.insert(hash(changed)).second);
        VoiceProfile again = base;
        // The same change on a second copy must give an equal profile with an equal hash, as
        // unordered containers require of their keys.
        changes[i](again);
        EXPECT_EQ(again, changed);
        EXPECT_EQ(hash(again), hash(changed));
    }
    // Kinds with the same gain still differ by type, and those of the same type by gain.
    EXPECT_NE(Kind::peaking(3), Kind::lowShelf(3));
    EXPECT_NE(Kind::peaking(3), Kind::peaking(4));
    // These two kinds carry no gain, so only the type can tell their hashes apart.
    EXPECT_NE(std::hash<Kind>{}(Kind::highPass()), std::hash<Kind>{}(Kind::lowPass()));
}

}  // namespace
}  // namespace tessora
