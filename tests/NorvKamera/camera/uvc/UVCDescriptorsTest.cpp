/*
 * Feeds recorded and hand-built USB descriptors to readUVCUnits() and turns the units found into
 * control ids with supportedUVCControls(). A unit is a pair of its id and a bitmap, and a control
 * is offered when its bit is set in the unit it belongs to. The recorded webcam shows the normal
 * result; the built ones try single rules, such as short lengths, cut bitmaps and repeated units.
 */
#include "NorvKamera/camera/UVCDescriptors.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeUvcCamera.h"

namespace tessora {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Ids make a failed comparison readable and keep the order in which the controls are offered.
std::vector<std::string> ids(const std::vector<UVCControl>& controls) {
    std::vector<std::string> names;
    for (const UVCControl& control : controls) names.emplace_back(control.id);
    return names;
}

// The interface descriptor of video control interface 0, then the given descriptors.
Bytes videoControl(std::initializer_list<Bytes> descriptors) {
    // The walk needs this header to know that the descriptors after it belong to interface 0;
    // without it they would be ignored.
    Bytes bytes{0x09, 0x04, 0x00, 0x00, 0x01, 0x0e, 0x01, 0x00, 0x00};
    for (const Bytes& descriptor : descriptors) {
        bytes.insert(bytes.end(), descriptor.begin(), descriptor.end());
    }
    return bytes;
}

// In 0x020a0e the bits 1, 3, 9 and 17 offer automatic exposure, exposure time, zoom and automatic
// focus, while bit 5 for focus is clear. In 0x155b bit 9 for gain is clear. Together they give 12
// controls, in table order.
TEST(UVCDescriptorsTest, RecordedWebcamHasItsTerminalAndProcessingUnit) {
    const Bytes descriptors = uvctest::webcamDescriptors();
    const UVCUnits units = readUVCUnits(descriptors, 0);
    EXPECT_EQ(units.cameraTerminal, (UVCUnit{1, 0x020a0e}));
    EXPECT_EQ(units.processingUnit, (UVCUnit{2, 0x155b}));
    // No absolute focus and no gain on this camera.
    EXPECT_EQ(ids(supportedUVCControls(units)),
              (std::vector<std::string>{"autoExposure", "exposureTime", "autoWhiteBalance",
                                        "whiteBalance", "autoFocus", "brightness", "contrast",
                                        "saturation", "sharpness", "backlight", "powerLine",
                                        "zoom"}));
}

// The streaming interface has class-specific descriptors of subtype 5 too (its frame sizes);
// read as a processing unit they would invent controls.
TEST(UVCDescriptorsTest, OnlyTheVideoControlInterfaceCounts) {
    const Bytes descriptors = uvctest::webcamDescriptors();
    // An interface without units gives an empty result, not those of interface 0.
    EXPECT_EQ(readUVCUnits(descriptors, 1), UVCUnits{});
    EXPECT_EQ(readUVCUnits(descriptors, 2), UVCUnits{});
}

TEST(UVCDescriptorsTest, TruncatedOrBrokenDataKeepsWhatWasRead) {
    const Bytes descriptors = uvctest::webcamDescriptors();
    // Cut inside the processing unit, which begins after the 18-byte camera terminal.
    const Bytes cut(descriptors.begin(), descriptors.begin() + 0x4e);
    // The terminal before the cut is complete and stays; the processing unit is dropped whole,
    // without a guess from its first bytes.
    EXPECT_EQ(readUVCUnits(cut, 0), (UVCUnits{UVCUnit{1, 0x020a0e}, std::nullopt}));
    // A zero length would never advance; the walk ends there.
    Bytes zero = videoControl({{0x00, 0x24, 0x05}, {0x0b, 0x24, 0x05, 0x02, 0x01, 0, 0, 0x02,
                                                    0xff, 0xff, 0x00}});
    // A complete processing unit follows the zero length, so an empty result proves that the walk
    // stopped and did not skip ahead.
    EXPECT_EQ(readUVCUnits(zero, 0), UVCUnits{});
    EXPECT_EQ(readUVCUnits(Bytes{}, 0), UVCUnits{});
}

TEST(UVCDescriptorsTest, UnitRules) {
    struct Case {
        const char* what;
        Bytes descriptor;
        UVCUnits units;
    };
    // A processing unit needs at least 8 bytes and a camera terminal 15; one byte less and nothing
    // is noted. Bitmaps are read low byte first: 00 14 00 gives 0x1400. At most four bytes count,
    // so six bytes 01 to 06 give 0x04030201. If the descriptor ends early, the bytes present are
    // used, as in 0x5b. The composite terminal differs from the camera one in its type alone, and
    // that is enough to ignore it.
    const Case cases[] = {
        {"processing unit, bControlSize 3",
         {0x0c, 0x24, 0x05, 0x07, 0x01, 0x00, 0x00, 0x03, 0x00, 0x14, 0x00, 0x00},
         {std::nullopt, UVCUnit{7, 0x1400}}},
        {"processing unit, bControlSize 6 reads 4 bytes",
         {0x10, 0x24, 0x05, 0x02, 0x01, 0x00, 0x00, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00,
          0x00},
         {std::nullopt, UVCUnit{2, 0x04030201}}},
        {"processing unit, bitmap cut by bLength",
         {0x09, 0x24, 0x05, 0x02, 0x01, 0x00, 0x00, 0x02, 0x5b},
         {std::nullopt, UVCUnit{2, 0x5b}}},
        {"processing unit without bitmap", {0x08, 0x24, 0x05, 0x02, 0x01, 0x00, 0x00, 0x02},
         {std::nullopt, UVCUnit{2, 0}}},
        {"processing unit too short", {0x07, 0x24, 0x05, 0x02, 0x01, 0x00, 0x00}, {}},
        {"camera terminal",
         {0x12, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x03, 0x0e, 0x0a,
          0x02},
         {UVCUnit{1, 0x020a0e}, std::nullopt}},
        {"camera terminal without bitmap",
         {0x0f, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x00},
         {UVCUnit{1, 0}, std::nullopt}},
        {"camera terminal of 14 bytes",
         {0x0e, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0},
         {}},
        {"composite input terminal",
         {0x12, 0x24, 0x02, 0x01, 0x01, 0x04, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0x03, 0x0e, 0x0a,
          0x02},
         {}},
        {"three bytes", {0x03, 0x24, 0x05}, {}},
        {"extension unit",
         {0x1b, 0x24, 0x06, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x01,
          0x02, 0x02, 0xff, 0x00, 0x00},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts empty in each round, so an ignored descriptor must leave it empty.
        UVCUnits units;
        noteUnitDescriptor(units, c.descriptor);
        EXPECT_EQ(units, c.units);
        // The same descriptor must give the same result when the full walk finds it behind the
        // interface header.
        EXPECT_EQ(readUVCUnits(videoControl({c.descriptor}), 0), c.units);
    }
}

// 0x1400 is bit 12 plus bit 10. The result has bit 12's control first, because the table's order
// counts and not the bit order.
TEST(UVCDescriptorsTest, ThreeByteBitmapStillOffersBitsTenAndTwelve) {
    const UVCUnits units{std::nullopt, UVCUnit{7, 0x1400}};
    EXPECT_EQ(ids(supportedUVCControls(units)),
              (std::vector<std::string>{"autoWhiteBalance", "powerLine"}));
}

// The second unit replaces id and bitmap together. Merging the bitmaps would give 0x03 here, and
// keeping the first would send requests to unit 2.
TEST(UVCDescriptorsTest, LastDescriptorOfAKindWins) {
    const Bytes first{0x0b, 0x24, 0x05, 0x02, 0x01, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00};
    const Bytes second{0x0b, 0x24, 0x05, 0x05, 0x01, 0x00, 0x00, 0x02, 0x02, 0x00, 0x00};
    EXPECT_EQ(readUVCUnits(videoControl({first, second}), 0),
              (UVCUnits{std::nullopt, UVCUnit{5, 0x02}}));
}

// With all 32 bits set, each processing control in the table is offered, gain included, and bits
// without a table row add nothing. The missing camera terminal removes exposure, focus and zoom,
// since their bits belong to the other unit.
TEST(UVCDescriptorsTest, WithoutCameraTerminalOnlyProcessingControls) {
    const UVCUnits units{std::nullopt, UVCUnit{2, 0xffffffff}};
    EXPECT_EQ(ids(supportedUVCControls(units)),
              (std::vector<std::string>{"autoWhiteBalance", "whiteBalance", "brightness",
                                        "contrast", "saturation", "sharpness", "gain",
                                        "backlight", "powerLine"}));
    // Without units there is nothing to offer, so a device whose descriptors could not be read
    // ends up with no controls.
    EXPECT_TRUE(supportedUVCControls(UVCUnits{}).empty());
}

}  // namespace
}  // namespace tessora
