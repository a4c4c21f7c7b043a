/*
 * Feeds batches of device events to CameraWatch::changes and compares the flag and the list of
 * identifiers it returns with a table. A case is a whole batch, so the table also fixes how events
 * that arrive together combine.
 */
#include "NorvKamera/camera/CameraWatch.h"

#include <gtest/gtest.h>

namespace tessora {
namespace {

using Event = CameraWatch::Event;
using Changes = CameraWatch::Changes;

TEST(CameraWatchTest, VideoNodesAndWholeUsbDevicesCount) {
    const Event nodeAdded{"add", "video4linux", "", "video0", "", ""};
    const Event nodeRemoved{"remove", "video4linux", "", "video0", "", ""};
    const Event interfaceRemoved{"remove", "usb", "usb_interface", "1-1.4:1.0", "", ""};
    // The expected identifier packs this event's fields: bus 01, ports 1.4 as 140000, then 46d and
    // 825 padded to 046d and 0825.
    const Event deviceRemoved{"remove", "usb", "usb_device", "1-1.4", "001", "46d/825/12"};
    const Event deviceBound{"bind", "usb", "usb_device", "1-1.4", "001", "46d/825/12"};
    // A removed root hub sets the flag but adds no identifier.
    const Event rootHubRemoved{"remove", "usb", "usb_device", "usb2", "002", "1d6b/3/601"};
    struct Case {
        std::vector<Event> events;
        Changes changes;
    };
    const Case cases[] = {
        {{nodeAdded}, {true, {}}},
        {{interfaceRemoved, deviceBound}, {false, {}}},
        {{nodeRemoved, interfaceRemoved, deviceRemoved}, {true, {"0x01140000046d0825"}}},
        {{rootHubRemoved}, {true, {}}},
        {{}, {false, {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(CameraWatch::changes(c.events), c.changes);
}

}  // namespace
}  // namespace tessora
