// The least listener window: it opens nothing, counts what it was asked and says once that the
// window is not there yet.

#include <string>

#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "NorvKamera/sharing/MithoerenFenster.h"
#include "base/Log.h"

namespace tessora {
namespace {

int countLines(const base::LogCapture& log, const std::string& line) {
    int count = 0;
    for (const std::string& entry : log.lines()) count += entry == line ? 1 : 0;
    return count;
}

class LeastWindowsTest : public test::AppModelFixture {};

TEST_F(LeastWindowsTest, TheListenerWindowIsOneForTheProcessAndSaysAtMostOnceThatItIsMissing) {
    AppModel& model = makeModel();
    base::LogCapture log;
    MithoerenFenster& fenster = MithoerenFenster::shared();
    EXPECT_EQ(&MithoerenFenster::shared(), &fenster);
    // Another test of this process may have shown it already.
    const int vorher = fenster.gezeigt();
    fenster.zeigen(model);
    fenster.zeigen(model);
    EXPECT_EQ(fenster.gezeigt(), vorher + 2);
    EXPECT_EQ(countLines(log, "info teilen Das Mithör-Fenster ist noch nicht verfügbar"),
              vorher == 0 ? 1 : 0);
}

}  // namespace
}  // namespace tessora
