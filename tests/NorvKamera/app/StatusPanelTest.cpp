#include "NorvKamera/panel/StatusPanel.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessora {
namespace {

using Inputs = StatusPanel::Inputs;

Inputs running() {
    return {.cameraName = "Datei farbe.png", .inputFormat = "1280x720@30", .sinkConnected = true};
}

struct LinesCase {
    const char* what;
    Inputs inputs;
    const char* camera;
    const char* virtualCamera;
    const char* privacy;
};

class StatusPanelLines : public testing::TestWithParam<LinesCase> {};

TEST_P(StatusPanelLines, SaysWhatTheModelHolds) {
    StatusPanel panel(nullptr);
    panel.show(GetParam().inputs);
    EXPECT_EQ(panel.cameraLine().toStdString(), GetParam().camera);
    EXPECT_EQ(panel.virtualCameraLine().toStdString(), GetParam().virtualCamera);
    EXPECT_EQ(panel.privacyLine().toStdString(), GetParam().privacy);
}

Inputs with(Inputs inputs, auto&& change) {
    change(inputs);
    return inputs;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatusPanelLines,
    testing::Values(
        LinesCase{"nothing", {}, "Kamera: aus", "Virtuelle Kamera: nicht verbunden", "Live"},
        LinesCase{"running, nobody reads", running(), "Kamera: Datei farbe.png, 1280x720@30",
                  "Virtuelle Kamera: verbunden, Bedarf 0", "Live"},
        LinesCase{"a camera chosen but stopped",
                  with(running(), [](Inputs& i) { i.inputFormat.reset(); }), "Kamera: aus",
                  "Virtuelle Kamera: verbunden, Bedarf 0", "Live"},
        // the error stays until a start succeeds, over a format that is still set
        LinesCase{"a failed start",
                  with(running(), [](Inputs& i) { i.cameraError = "Kamera belegt"; }),
                  "Kamera belegt", "Virtuelle Kamera: verbunden, Bedarf 0", "Live"},
        LinesCase{"one reader",
                  with(running(),
                       [](Inputs& i) {
                           i.demand = 1;
                           i.consumerNames = {"gst-launch-1.0"};
                       }),
                  "Kamera: Datei farbe.png, 1280x720@30",
                  "Virtuelle Kamera: verbunden, Bedarf 1 (gst-launch-1.0)", "Live"},
        LinesCase{"two readers",
                  with(running(),
                       [](Inputs& i) {
                           i.demand = 2;
                           i.consumerNames = {"Videokonferenz", "Browser"};
                       }),
                  "Kamera: Datei farbe.png, 1280x720@30",
                  "Virtuelle Kamera: verbunden, Bedarf 2 (Videokonferenz, Browser)", "Live"},
        LinesCase{"demand without known names",
                  with(running(), [](Inputs& i) { i.demand = 1; }),
                  "Kamera: Datei farbe.png, 1280x720@30",
                  "Virtuelle Kamera: verbunden, Bedarf 1", "Live"},
        // a dropped sink leaves no stale readers in the line
        LinesCase{"readers of a lost sink",
                  with(running(),
                       [](Inputs& i) {
                           i.sinkConnected = false;
                           i.demand = 1;
                           i.consumerNames = {"gst-launch-1.0"};
                       }),
                  "Kamera: Datei farbe.png, 1280x720@30", "Virtuelle Kamera: nicht verbunden",
                  "Live"},
        LinesCase{"black", with(Inputs{}, [](Inputs& i) { i.privacy = PrivacyMode::black; }),
                  "Kamera: aus", "Virtuelle Kamera: nicht verbunden", "Kamera aus"}),
    [](const testing::TestParamInfo<LinesCase>& info) {
        std::string name;
        for (const char c : std::string(info.param.what)) {
            if (std::isalnum(static_cast<unsigned char>(c))) name += c;
        }
        return name;
    });

struct Counts {
    int camera = 0;
    int virtualCamera = 0;
    int privacy = 0;
    bool operator==(const Counts&) const = default;
};

class StatusPanelNotify : public testing::Test {
protected:
    StatusPanelNotify() {
        QObject::connect(&panel, &StatusPanel::cameraLineChanged, [this] { ++counts.camera; });
        QObject::connect(&panel, &StatusPanel::virtualCameraLineChanged,
                         [this] { ++counts.virtualCamera; });
        QObject::connect(&panel, &StatusPanel::privacyLineChanged, [this] { ++counts.privacy; });
    }

    StatusPanel panel{nullptr};
    Counts counts;
};

TEST_F(StatusPanelNotify, OnlyTheLineThatChangedAnnouncesItself) {
    panel.show(running());
    EXPECT_EQ(counts, (Counts{1, 1, 0}));

    panel.show(running());
    EXPECT_EQ(counts, (Counts{1, 1, 0})) << "the same inputs again";

    panel.show(with(running(), [](Inputs& i) { i.demand = 1; }));
    EXPECT_EQ(counts, (Counts{1, 2, 0}));

    panel.show(with(running(), [](Inputs& i) {
        i.demand = 1;
        i.privacy = PrivacyMode::frozen;
    }));
    EXPECT_EQ(counts, (Counts{1, 2, 1}));
}

// Inputs change, the line does not: no NOTIFY, so bound labels are not redone for nothing.
TEST_F(StatusPanelNotify, ChangedInputsBehindTheSameLineStayQuiet) {
    const Inputs failed = with(running(), [](Inputs& i) { i.cameraError = "Kamera belegt"; });
    panel.show(failed);
    const Counts before = counts;

    panel.show(with(failed, [](Inputs& i) { i.inputFormat = "1920x1080@60"; }));
    panel.show(with(failed, [](Inputs& i) { i.cameraName = "Andere Kamera"; }));
    // names without a connection do not show
    panel.show(with(failed, [](Inputs& i) {
        i.sinkConnected = false;
        i.consumerNames = {"a"};
    }));
    panel.show(with(failed, [](Inputs& i) {
        i.sinkConnected = false;
        i.consumerNames = {"b"};
    }));
    EXPECT_EQ(counts.camera, before.camera);
    EXPECT_EQ(counts.virtualCamera, before.virtualCamera + 1);
    EXPECT_EQ(counts.privacy, before.privacy);
}

TEST(StatusPanel, QuitGoesToTheQuitPathEachTime) {
    int quits = 0;
    StatusPanel panel([&] { ++quits; });
    panel.quit();
    panel.quit();
    EXPECT_EQ(quits, 2);
}

}  // namespace
}  // namespace tessora
