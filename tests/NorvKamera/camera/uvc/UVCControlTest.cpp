/*
 * Checks the control table, the value conversions and the USB identity helpers as pure functions,
 * without any camera. Each test walks a list of cases, and SCOPED_TRACE names the case that
 * failed. The expected numbers are written out rather than computed, so a mistake in a conversion
 * cannot repeat itself in the test. The table test comes first because later ones look controls up
 * by id and rely on those rows.
 */
#include "NorvKamera/camera/UVCControl.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <linux/usb/video.h>
#include <linux/v4l2-controls.h>

#include <gtest/gtest.h>

#include "NorvKamera/camera/UsbIdentity.h"
#include "NorvKamera/camera/V4l2ControlNode.h"

namespace tessora {
namespace {

using Unit = UVCControl::Unit;
using Bytes = std::vector<std::uint8_t>;

// The table against the selectors of the class header and the V4L2 control ids; a swapped or
// mistyped row would write one camera setting into another.
TEST(UVCControlTest, TableMatchesTheClassSelectorsAndV4l2Controls) {
    struct Row {
        UVCControl control;
        std::uint32_t v4l2;
    };
    // The order is part of the expectation, since rows are compared by index. For brightness the
    // entries after the selector say 2 bytes, signed, bit 0 of the unit's bitmap. An automatic
    // mode has true near the end and names the manual control that belongs to it.
    const Row rows[] = {
        {{"autoExposure", "Belichtung automatisch", Unit::camera, UVC_CT_AE_MODE_CONTROL, 1,
          false, 1, true, "exposureTime"},
         V4L2_CID_EXPOSURE_AUTO},
        {{"exposureTime", "Belichtungszeit", Unit::camera, UVC_CT_EXPOSURE_TIME_ABSOLUTE_CONTROL,
          4, false, 3, false, std::nullopt},
         V4L2_CID_EXPOSURE_ABSOLUTE},
        {{"autoWhiteBalance", "Weißabgleich automatisch", Unit::processing,
          UVC_PU_WHITE_BALANCE_TEMPERATURE_AUTO_CONTROL, 1, false, 12, true, "whiteBalance"},
         V4L2_CID_AUTO_WHITE_BALANCE},
        {{"whiteBalance", "Weißabgleich (Kelvin)", Unit::processing,
          UVC_PU_WHITE_BALANCE_TEMPERATURE_CONTROL, 2, false, 6, false, std::nullopt},
         V4L2_CID_WHITE_BALANCE_TEMPERATURE},
        {{"autoFocus", "Fokus automatisch", Unit::camera, UVC_CT_FOCUS_AUTO_CONTROL, 1, false, 17,
          true, "focus"},
         V4L2_CID_FOCUS_AUTO},
        {{"focus", "Fokus", Unit::camera, UVC_CT_FOCUS_ABSOLUTE_CONTROL, 2, false, 5, false,
          std::nullopt},
         V4L2_CID_FOCUS_ABSOLUTE},
        {{"brightness", "Helligkeit", Unit::processing, UVC_PU_BRIGHTNESS_CONTROL, 2, true, 0,
          false, std::nullopt},
         V4L2_CID_BRIGHTNESS},
        {{"contrast", "Kontrast", Unit::processing, UVC_PU_CONTRAST_CONTROL, 2, false, 1, false,
          std::nullopt},
         V4L2_CID_CONTRAST},
        {{"saturation", "Sättigung", Unit::processing, UVC_PU_SATURATION_CONTROL, 2, false, 3,
          false, std::nullopt},
         V4L2_CID_SATURATION},
        {{"sharpness", "Schärfe", Unit::processing, UVC_PU_SHARPNESS_CONTROL, 2, false, 4, false,
          std::nullopt},
         V4L2_CID_SHARPNESS},
        {{"gain", "Verstärkung", Unit::processing, UVC_PU_GAIN_CONTROL, 2, false, 9, false,
          std::nullopt},
         V4L2_CID_GAIN},
        {{"backlight", "Gegenlicht-Ausgleich", Unit::processing,
          UVC_PU_BACKLIGHT_COMPENSATION_CONTROL, 2, false, 8, false, std::nullopt},
         V4L2_CID_BACKLIGHT_COMPENSATION},
        {{"powerLine", "Netzfrequenz (Flimmern)", Unit::processing,
          UVC_PU_POWER_LINE_FREQUENCY_CONTROL, 1, false, 10, false, std::nullopt},
         V4L2_CID_POWER_LINE_FREQUENCY},
        {{"zoom", "Zoom der Kamera", Unit::camera, UVC_CT_ZOOM_ABSOLUTE_CONTROL, 2, false, 9,
          false, std::nullopt},
         V4L2_CID_ZOOM_ABSOLUTE},
    };
    const std::vector<UVCControl>& table = UVCControl::all();
    // Must be an ASSERT: the loop indexes rows with the table's size and would read past the end
    // if the table were longer.
    ASSERT_EQ(table.size(), std::size(rows));
    std::unordered_set<UVCControl> distinct;
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(rows[i].control.id);
        EXPECT_EQ(table[i], rows[i].control);
        EXPECT_EQ(table[i].localizedTitle(), rows[i].control.title);
        EXPECT_EQ(v4l2ControlID(table[i]), rows[i].v4l2);
        // Compares addresses, so find() has to return the table's own entry and not a copy.
        EXPECT_EQ(UVCControl::find(rows[i].control.id), &table[i]);
        distinct.insert(table[i]);
    }
    // Two equal rows would collapse in the set and make it smaller. This also uses the hash of
    // UVCControl together with its equality.
    EXPECT_EQ(distinct.size(), table.size());
    // Brightness, contrast and saturation are in the table but hue is not; an unknown id gives
    // null rather than a nearby entry.
    EXPECT_EQ(UVCControl::find("hue"), nullptr);
}

// The enum values are compared as numbers with the constants of linux/usb/video.h, because a
// reordered enum would still compile but ask the camera for something else.
TEST(UVCControlTest, RequestCodesAreTheClassOnes) {
    EXPECT_EQ(static_cast<int>(UVCRequest::setCur), UVC_SET_CUR);
    EXPECT_EQ(static_cast<int>(UVCRequest::getCur), UVC_GET_CUR);
    EXPECT_EQ(static_cast<int>(UVCRequest::getMin), UVC_GET_MIN);
    EXPECT_EQ(static_cast<int>(UVCRequest::getMax), UVC_GET_MAX);
    EXPECT_EQ(static_cast<int>(UVCRequest::getRes), UVC_GET_RES);
    EXPECT_EQ(static_cast<int>(UVCRequest::getDef), UVC_GET_DEF);
}

// V4L2 numbers the exposure modes 0 to 3, while the UVC control uses one bit per mode. The mapping
// is no plain shift: menu 0 (automatic) is bit 1, value 2, and menu 1 (manual) is bit 0, value 1.
// Menu 2 and 3 give 4 and 8.
TEST(UVCControlTest, ExposureMenuAndModeBitmapCorrespond) {
    struct Case {
        std::int64_t menu;
        std::int64_t mode;
    };
    const Case cases[] = {
        {V4L2_EXPOSURE_AUTO, 2},
        {V4L2_EXPOSURE_MANUAL, 1},
        {V4L2_EXPOSURE_SHUTTER_PRIORITY, 4},
        {V4L2_EXPOSURE_APERTURE_PRIORITY, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.menu);
        EXPECT_EQ(exposureModeOfMenu(c.menu), c.mode);
        EXPECT_EQ(menuOfExposureMode(c.mode), c.menu);
    }
    // Just below and just above the four menu entries.
    for (std::int64_t menu : {-1, 4}) EXPECT_EQ(exposureModeOfMenu(menu), std::nullopt) << menu;
    // A mode must be exactly one known bit: 0 has none, 3 and 9 have two, and 16 lies beyond the
    // four.
    for (std::int64_t mode : {0, 3, 9, 16}) EXPECT_EQ(menuOfExposureMode(mode), std::nullopt) << mode;
}

// Values are cut to the control's size, low byte first. Brightness 40000 is 0x9c40, sent as 40 9c
// and read back signed as 40000 - 65536 = -25536. Zoom 70000 is 0x11170; two bytes keep 0x1170,
// which is 4464. The same bytes ff ff mean -1 for brightness but 65535 for contrast.
TEST(UVCControlTest, CodecIsLittleEndianCutToSizeAndSignedOnlyForBrightness) {
    struct Case {
        const char* id;
        std::int64_t value;
        Bytes wire;
        // Differs from value when the size or the sign changes it, so it says what the camera
        // would report after the write.
        std::int64_t readBack;
    };
    const Case cases[] = {
        {"brightness", -1, {0xff, 0xff}, -1},
        {"brightness", -32768, {0x00, 0x80}, -32768},
        {"brightness", 40000, {0x40, 0x9c}, -25536},
        {"contrast", -1, {0xff, 0xff}, 65535},
        {"exposureTime", 10000, {0x10, 0x27, 0x00, 0x00}, 10000},
        {"exposureTime", 4294967295, {0xff, 0xff, 0xff, 0xff}, 4294967295},
        {"zoom", 300, {0x2c, 0x01}, 300},
        {"zoom", 70000, {0x70, 0x11}, 4464},
        {"powerLine", 257, {0x01}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.value));
        // The pointer is dereferenced at once, so each id in the cases must be in the table.
        const UVCControl& control = *UVCControl::find(c.id);
        EXPECT_EQ(encodeUVCValue(control, c.value), c.wire);
        EXPECT_EQ(decodeUVCValue(control, c.wire), c.readBack);
        // The shortcut must agree with encoding and then decoding. Otherwise comparing a wanted
        // value with the camera's would find a difference that is not there.
        EXPECT_EQ(uvcWireValue(control, c.value), c.readBack);
    }
}

// The supported bitmap decides what "on" means. 0x09 holds 8 and gives aperture priority; 0x03
// lacks 8 but holds 2 and gives automatic. 0x06 also gives 2, so shutter priority (4) is passed
// over. With neither bit, or with no bitmap at all, the answer is 8. Off is manual (1) whatever is
// supported.
TEST(UVCControlTest, AutoExposureOnPrefersAperturePriorityThenAutomatic) {
    struct Case {
        bool on;
        std::optional<std::int64_t> supported;
        std::int64_t mode;
    };
    const Case cases[] = {
        {true, 0x09, 8}, {true, 0x03, 2}, {true, 0x01, 8},  {true, std::nullopt, 8},
        {true, 0x0a, 8}, {true, 0x06, 2}, {false, 0x0f, 1}, {false, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        // A missing bitmap is printed as -1, which no bitmap in the list equals.
        SCOPED_TRACE(testing::Message() << c.on << " " << c.supported.value_or(-1));
        EXPECT_EQ(autoExposureMode(c.on, c.supported), c.mode);
    }
}

// The last eight hex digits are vendor and product, and what stands before them is the location.
// So 0x31a2b0003 has location 3, while 0x1a2b0003 has no digit left for one and is refused. Extra
// leading zeros are accepted, but nine significant digits exceed 32 bits. Hex digits may be upper
// case, the 0x prefix may not. Ids of other sources, such as test:muster, give no identity.
TEST(UsbIdentityTest, SplitsLocationVendorAndProduct) {
    struct Case {
        const char* id;
        std::optional<UsbIdentity> identity;
    };
    const Case cases[] = {
        {"0x011400001a2b5c01", UsbIdentity{0x01140000, 0x1a2b, 0x5c01}},
        {"0x31a2b0003", UsbIdentity{0x3, 0x1a2b, 0x0003}},
        {"0x00000000011a2b0003", UsbIdentity{0x1, 0x1a2b, 0x0003}},
        {"0xFFFFFFFFABCDef01", UsbIdentity{0xffffffff, 0xabcd, 0xef01}},
        {"0x1a2b0003", std::nullopt},
        {"0x1234567891a2b0003", std::nullopt},
        {"0x01140000g1a2b5c01", std::nullopt},
        {"0x011400001a2b5c0z", std::nullopt},
        {"0X011400001a2b5c01", std::nullopt},
        {"0x-11400001a2b5c01", std::nullopt},
        {"test:muster", std::nullopt},
        {"v4l2:usb-0000:00:14.0-1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(usbIdentity(c.id), c.identity);
    }
}

// The bus fills the top byte and the ports follow from the next nibble down: bus 1 with 1.4 gives
// 0x01140000. Six ports use up the remaining 24 bits, so a seventh is refused. Port 16 does not
// fit a nibble, port 0 would look like an unused one, and bus 256 does not fit the byte. Empty
// parts and letters are refused as well.
TEST(UsbIdentityTest, LocationHasTheBusThenOneNibblePerPort) {
    struct Case {
        unsigned bus;
        const char* devpath;
        std::optional<std::uint32_t> location;
    };
    const Case cases[] = {
        {1, "1.4", 0x01140000},
        {3, "2", 0x03200000},
        {255, "15", 0xfff00000},
        {1, "1.2.3.4.5.6", 0x01123456},
        {1, "1.2.3.4.5.6.7", std::nullopt},
        {1, "16", std::nullopt},
        {1, "0", std::nullopt},
        {1, "1..2", std::nullopt},
        {1, "1.", std::nullopt},
        {1, "", std::nullopt},
        {1, "1.x", std::nullopt},
        {256, "1", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bus << " " << c.devpath);
        EXPECT_EQ(usbLocationID(c.bus, c.devpath), c.location);
    }
}

// The small product number shows the zero padding: without it 0x0003 would be written as 3, and
// the split from the end would take wrong digits for the vendor.
TEST(UsbIdentityTest, UniqueIDReadsBack) {
    const UsbIdentity identity{0x01140000, 0x1a2b, 0x0003};
    EXPECT_EQ(usbUniqueID(identity), "0x011400001a2b0003");
    EXPECT_EQ(usbIdentity(usbUniqueID(identity)), identity);
}

}  // namespace
}  // namespace tessora
