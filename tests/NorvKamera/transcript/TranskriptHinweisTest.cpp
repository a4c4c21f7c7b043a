// The least consent dialog: it gives no confirmation, so no transcript starts, and says once that
// it is not available yet.

#include "NorvKamera/transcript/TranskriptHinweis.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/Log.h"

namespace tessora {
namespace {

TEST(TranskriptHinweisTest, GivesNoConfirmationAndSaysOnceThatItIsMissing) {
    base::LogCapture log;
    std::vector<std::optional<double>> antworten;
    for (int mal = 0; mal < 2; ++mal)
        TranskriptHinweis::zeige([&](std::optional<double> bestaetigt) { antworten.push_back(bestaetigt); });
    EXPECT_EQ(antworten, (std::vector<std::optional<double>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"info transkript Transkript-Hinweis ist noch nicht verfügbar"});
}

}  // namespace
}  // namespace tessora
