// The immediate section's bypass rows: one per program that records a real microphone, its
// status line with the en dash for an unknown device, and the advice with the extra sentence
// while the virtual microphone is the system default; and the section's parts over the model.

#include "NorvKamera/panel/ImmediateSection.h"

#include <gtest/gtest.h>

#include <memory>

#include <QDateTime>

#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/panel/MicrophoneTile.h"
#include "NorvKamera/panel/PanelCard.h"
#include "PanelFixture.h"
#include "platform/ui/UiClock.h"

namespace tessora {
namespace {

TEST(MicrophoneBypassHintTest, TheRowsTexts) {
    const QString advice =
        "Dann hören die anderen dich ohne Tessora: ohne Stimme, Übersetzung und Stummschalten. "
        "In „Konferenz“ das Mikrofon „Tessora Mikrofon“ wählen.";
    struct Case {
        const char* name;
        MicrophoneUse use;
        QString shownName;
        bool systemDefault;
        QString status;
        QString advice;
    };
    const Case cases[] = {
        {"a named device", {"konferenz", false, "USB-Headset"}, "Konferenz", false,
         "„Konferenz“ nimmt „USB-Headset“ direkt", advice},
        {"no device: the en dash", {"konferenz", false, std::nullopt}, "Konferenz", false,
         "„Konferenz“ nimmt „–“ direkt", advice},
        {"system default adds the sentence", {"konferenz", false, "Mic"}, "Konferenz", true,
         "„Konferenz“ nimmt „Mic“ direkt",
         advice + " Steht dort schon „Standard“, es neu wählen."},
        {"an unresolved identifier verbatim in both", {"org.unbekannt", false, "Mic"},
         "org.unbekannt", false, "„org.unbekannt“ nimmt „Mic“ direkt",
         "Dann hören die anderen dich ohne Tessora: ohne Stimme, Übersetzung und Stummschalten. "
         "In „org.unbekannt“ das Mikrofon „Tessora Mikrofon“ wählen."},
    };
    for (const Case& row : cases) {
        const auto made = ImmediateSection::bypassRow(row.use, row.shownName, row.systemDefault);
        EXPECT_EQ(made.app, row.use.app) << row.name;
        EXPECT_EQ(made.status, row.status) << row.name;
        EXPECT_EQ(made.advice, row.advice) << row.name;
    }
}

class ImmediateSectionTest : public test::PanelFixture {};

TEST_F(ImmediateSectionTest, NobodyBypassesSoThereIsNoRowAndThePartsFollowTheModel) {
    makeModel();
    OpenCard open;
    auto uiClock = platform::UiClock::fixed(QDateTime::fromSecsSinceEpoch(1769933103));
    ImmediateSection section(*model, open, *uiClock);
    EXPECT_EQ(section.heading(), "Sofort");
    EXPECT_TRUE(section.bypass().empty());
    EXPECT_TRUE(section.bypassEntries().isEmpty());
    // The microphone tile shares the panel's open card.
    section.microphone().press();
    EXPECT_EQ(open.open(), PanelCard::voice);
}

}  // namespace
}  // namespace tessora
