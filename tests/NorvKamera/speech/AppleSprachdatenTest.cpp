/*
 * Checks how a list of states folds into one, what text each state is named by, and that both
 * availability queries answer nicht on this system. The queries are coroutines, so the test blocks
 * on them with QCoro::waitFor.
 */
#include "NorvKamera/speech/AppleSprachdaten.h"

#include <vector>

#include <QCoroTask>
#include <gtest/gtest.h>

#include "base/QtTestApp.h"

namespace tessora {
namespace {

using Stand = AppleSprachdaten::Stand;

TEST(AppleSprachdatenTest, CombinedStateTakesTheWorstEntry) {
    struct Fall {
        std::vector<Stand> staende;
        Stand erwartet;
    };
    // From worst to best the order is nicht, fehlen, bereit, wherever the worst stands: {nicht,
    // bereit} gives nicht. An empty list also gives nicht.
    const Fall faelle[] = {
        {{}, Stand::nicht},
        {{Stand::bereit}, Stand::bereit},
        {{Stand::bereit, Stand::fehlen}, Stand::fehlen},
        {{Stand::fehlen, Stand::nicht}, Stand::nicht},
        {{Stand::nicht, Stand::bereit}, Stand::nicht},
    };
    for (const Fall& fall : faelle)
        EXPECT_EQ(AppleSprachdaten::gesamt(fall.staende), fall.erwartet);
    EXPECT_EQ(AppleSprachdaten::name(Stand::bereit), "bereit");
    EXPECT_EQ(AppleSprachdaten::name(Stand::fehlen), "fehlen");
    EXPECT_EQ(AppleSprachdaten::name(Stand::nicht), "nicht");
}

// This system has no speech engines of its own to ask.
TEST(AppleSprachdatenTest, EveryCheckSaysNotAvailable) {
    test::qtTestApp();
    EXPECT_EQ(QCoro::waitFor(AppleSprachdaten::erkennung("de_DE")), Stand::nicht);
    EXPECT_EQ(QCoro::waitFor(AppleSprachdaten::uebersetzung("en", "de")), Stand::nicht);
}

}  // namespace
}  // namespace tessora
