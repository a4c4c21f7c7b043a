// The real transcript badge through the frame pipeline's output stage: on the right beside an
// interpreter badge at the top left, composited into the frame on its own, and drawn once for
// every frame of one size.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../camera/pipeline/PipelineHarness.h"
#include "NorvKamera/interpreter/ZudadavizerBild.h"
#include "NorvKamera/transcript/TranskriptSchild.h"
#include "TranskriptTestHilfe.h"

namespace tessora {
namespace {

// An interpreter picture that only keeps the layers it is handed and sends the frame on.
struct LagenZeuge final : ZudadavizerBild {
    explicit LagenZeuge(KennzeichenEcke ecke) { setzeEcke(ecke); }
    std::vector<Image> ebenen;  // pipeline queue only

    std::optional<base::PixelBuffer> zeichne(const base::PixelBuffer& bild, const FrameCropper&,
                                             const std::vector<Image>& neue) override {
        ebenen.insert(ebenen.end(), neue.begin(), neue.end());
        auto kopie = base::PixelBuffer::create(base::PixelFormat::bgra, bild.width(), bild.height());
        if (!kopie) return std::nullopt;
        base::matView(bild).copyTo(base::matView(*kopie));
        return *kopie;
    }
};

PipelineConfig hd() {
    PipelineConfig config = test::testConfig();
    config.output = {.width = 1280, .height = 720, .fps = 30};
    return config;
}

TEST(TranskriptSchildPipelineTest, BesideAnInterpreterBadgeTopLeftItGoesRightAndIsDrawnOnce) {
    transkript_test::qtApp();
    test::PipelineHarness h(hd());
    auto schild = std::make_shared<TranskriptSchild>();
    auto zeuge = std::make_shared<LagenZeuge>(KennzeichenEcke::obenLinks);
    h.pipeline->setTranskriptSchild(schild);
    h.pipeline->setZudadavizerBild(zeuge);
    for (int i = 0; i < 3; ++i) h.send(test::greyFrame(1280, 720), 1.0 + i / 30.0);

    const auto ebenen = h.read([&](const FramePipeline&) { return zeuge->ebenen; });
    ASSERT_EQ(ebenen.size(), 3u);
    EXPECT_EQ(1280 - (ebenen[0].origin.x + ebenen[0].pixels.cols), 189) << "189 px from the right";
    EXPECT_EQ(ebenen[0].origin.y, 29);
    for (const Image& ebene : ebenen) EXPECT_EQ(ebene.pixels.data, ebenen[0].pixels.data);
    EXPECT_EQ(schild->zeichnungen(), 1) << "repeated frames of one size draw nothing anew";
}

TEST(TranskriptSchildPipelineTest, OnItsOwnThePlateIsCompositedIntoTheFrameAtTheLeft) {
    transkript_test::qtApp();
    test::PipelineHarness h(hd());
    auto schild = std::make_shared<TranskriptSchild>();
    h.pipeline->setTranskriptSchild(schild);
    h.send(test::greyFrame(1280, 720), 1.0);
    h.send(test::greyFrame(1280, 720), 1.0 + 1 / 30.0);
    const auto gesendet = h.sink->last()->buffer;
    const cv::Vec4b grau = test::pixelAt(gesendet, 600, 400);
    const cv::Vec4b platte = test::pixelAt(gesendet, 240, 32);
    EXPECT_LT(platte[1], grau[1] / 2) << "dark plate at (240, 32)";
    EXPECT_EQ(test::pixelAt(gesendet, 188, 50), grau) << "nothing left of x = 189";
    EXPECT_EQ(test::pixelAt(gesendet, 240, 28), grau) << "nothing above y = 29";
    EXPECT_EQ(schild->zeichnungen(), 1);
}

}  // namespace
}  // namespace tessora
