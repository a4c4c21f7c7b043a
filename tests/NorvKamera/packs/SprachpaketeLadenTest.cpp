// The least pack download: it loads nothing and says once per manager that loading is not
// available yet, naming the task key of the pairs; an empty list says nothing.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/packs/Sprachpakete.h"
#include "base/Log.h"

namespace tessora {
namespace {

TEST(SprachpaketeLadenTest, LoadsNothingAndSaysOnceWithTheTaskKey) {
    base::LogCapture log;
    Sprachpakete pakete;
    pakete.lade({}, true);
    EXPECT_TRUE(log.lines().empty());
    const std::vector<Sprachpakete::Paar> paare{{.fremd = "en", .eigen = "de", .pakete = {"en-de"}, .appBuild = 0},
                                                {.fremd = "ro", .eigen = "de", .pakete = {"ro-de"}, .appBuild = 0}};
    pakete.lade(paare, true);
    pakete.lade(paare, false);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "info sprachpakete Sprachpakete en-de,ro-de: Laden ist noch nicht verfügbar"});
    EXPECT_TRUE(pakete.installiert.empty());
}

}  // namespace
}  // namespace tessora
