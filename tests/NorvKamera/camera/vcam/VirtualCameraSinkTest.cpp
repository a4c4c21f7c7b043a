#include "NorvKamera/camera/VirtualCameraSink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "NorvKamera/camera/CameraInfo.h"
#include "NorvKamera/interpreter/HandQueue.h"
#include "NorvKamera/camera/vcam/FakeExtension.h"
#include "WaitUntil.h"
#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;
using camera::DeviceMessage;
using camera::Message;
using camera::PropsMessage;
using test::FakeExtension;
using test::offeredFormats;
using test::ourDevice;

// Pumps the queue until the sink has called its listener, for at most a few seconds.
std::vector<std::vector<std::string>> pumpUntilCalled(test::HandQueue& queue,
                                                      std::vector<std::vector<std::string>>& calls,
                                                      std::size_t count) {
    test::waitUntil([&] { return calls.size() >= count; }, 5s, [&] {
        queue.pumpe();
        std::this_thread::sleep_for(2ms);
    });
    return calls;
}

template <class Predicate>
bool eventually(Predicate predicate) {
    return test::waitUntil(predicate, 5s);
}

base::PixelBuffer solid(int width, int height, std::uint8_t value) {
    auto buffer = base::PixelBuffer::create(base::PixelFormat::bgra, width, height);
    EXPECT_TRUE(buffer);
    for (int y = 0; y < height; ++y)
        std::memset(buffer->data() + buffer->stride() * y, value, static_cast<std::size_t>(width) * 4);
    return *buffer;
}

SampleBuffer sampleOf(const base::PixelBuffer& pixels) {
    return SampleBuffer{.buffer = pixels, .durationValue = 1, .durationTimescale = 30,
                        .presentationTime = 12.5};
}

// Whether the slot the extension reads holds the value everywhere.
bool slotHolds(const camera::FrameSlotReader& reader, int slot, std::uint8_t value) {
    const auto& layout = reader.layout();
    for (int y = 0; y < layout.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(reader.slot(slot)) +
                          static_cast<std::size_t>(layout.stride) * y;
        for (int x = 0; x < layout.width * 4; ++x)
            if (row[x] != value)
                return false;
    }
    return true;
}

// Nothing answering as the virtual camera gets a frame unless the server, its directory and the
// device it names are ours.
TEST(VirtualCameraSink, FindsOnlyOurOwnExtensionsDevice) {
    struct Case {
        const char* name;
        mode_t directoryMode;
        bool peerIsOtherUser;
        bool dirIsOtherUsers;
        const char* deviceUid;
        bool found;
    };
    const Case cases[] = {
        {"ours", 0700, false, false, virtualCameraDeviceID.data(), true},
        {"directory open to others", 0755, false, false, virtualCameraDeviceID.data(), false},
        {"directory of another user", 0700, false, true, virtualCameraDeviceID.data(), false},
        {"server of another user", 0700, true, false, virtualCameraDeviceID.data(), false},
        {"another device", 0700, false, false, "00000000-0000-0000-0000-000000000000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeExtension extension;
        ::chmod(extension.directory().c_str(), c.directoryMode);
        auto options = extension.options();
        const uid_t me = ::getuid();
        if (c.dirIsOtherUsers)
            options.system.ownUid = [me] { return me + 1; };
        if (c.peerIsOtherUser)
            options.system.peerUid = [me](int) -> base::Expected<uid_t, int> { return me + 1; };
        DeviceMessage device = ourDevice();
        device.uid = c.deviceUid;
        auto sink = extension.connect({device, PropsMessage{"2", "1920x1080@30", "pw-grab"}},
                                      options);
        ::chmod(extension.directory().c_str(), 0700);
        ASSERT_EQ(sink != nullptr, c.found);
        if (sink) {
            EXPECT_EQ(sink->device().formats, offeredFormats);
            EXPECT_EQ(sink->demand(), 2);
            EXPECT_EQ(sink->stringProperty(VirtualCameraSink::formatProperty), "1920x1080@30");
            EXPECT_EQ(sink->clients(), std::vector<std::string>{"pw-grab"});
        }
    }
}

// A wedged service must not hang the main thread, and a missing one is no sink.
TEST(VirtualCameraSink, GivesUpOnASilentOrAbsentExtension) {
    FakeExtension extension;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(extension.connect({}), nullptr);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 3s);

    auto options = extension.options();
    options.socketDirectory = extension.directory() + "/none";
    EXPECT_EQ(VirtualCameraSink::find(virtualCameraDeviceID, options), nullptr);
}

// What the extension reports is adopted only within bounds; anything else reads as absent.
TEST(VirtualCameraSink, ValidatesTheExtensionsProperties) {
    struct Case {
        PropsMessage props;
        std::optional<std::int64_t> demand;
        std::optional<std::string> format;
        std::vector<std::string> clients;
    };
    const std::string longName(65, 'n');
    std::string manyNames;
    for (int i = 0; i < 70; ++i)
        manyNames += "app" + std::to_string(i) + ",";
    std::vector<std::string> first64;
    for (int i = 0; i < 64; ++i)
        first64.push_back("app" + std::to_string(i));
    const Case cases[] = {
        {{"3", "1280x720@30", "a,b"}, 3, "1280x720@30", {"a", "b"}},
        {{"+3", "1920x1080@60", ",a,,b,"}, 3, "1920x1080@60", {"a", "b"}},
        {{"-2", "0x0@30", ""}, std::nullopt, std::nullopt, {}},
        {{"1000", "99999x99999@30", " a"}, 1000, std::nullopt, {" a"}},
        {{"1001", "1281x720@30", "a"}, std::nullopt, std::nullopt, {"a"}},
        // parse would accept it, but the device never offered it in this form
        {{"0", "1280@720x30", "a"}, 0, std::nullopt, {"a"}},
        {{"", "", longName + ",ok,bad\tname"}, std::nullopt, std::nullopt, {"ok"}},
        {{"3 ", "1280x720@30", manyNames}, std::nullopt, "1280x720@30", first64},
        {{"+", "1280x720@30", "a"}, std::nullopt, "1280x720@30", {"a"}},
        {{"drei", "1280x720@30", "a"}, std::nullopt, "1280x720@30", {"a"}},
    };
    FakeExtension extension;
    auto sink = extension.connect();
    ASSERT_TRUE(sink);
    const auto clientsText = [&] { return sink->stringProperty(VirtualCameraSink::clientsProperty); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.props.demand + " " + c.props.format + " " + c.props.clients);
        // Messages are read in order: once the marker is replaced, the case has been read.
        extension.send(PropsMessage{"1", "1280x720@30", "marker"});
        ASSERT_TRUE(eventually([&] { return clientsText() == "marker"; }));
        extension.send(c.props);
        ASSERT_TRUE(eventually([&] { return clientsText() != "marker"; }));
        EXPECT_EQ(sink->demand(), c.demand);
        EXPECT_EQ(sink->stringProperty(VirtualCameraSink::formatProperty), c.format);
        EXPECT_EQ(sink->clients(), c.clients);
    }
    EXPECT_FALSE(sink->isLost());
}

// The listener hears the names of what changed, in the order demand, format, clients; a lost
// connection reads as absent properties, announced once.
TEST(VirtualCameraSink, ReportsChangesAndTheLossOfTheExtension) {
    FakeExtension extension;
    auto sink = extension.connect();
    ASSERT_TRUE(sink);
    test::HandQueue queue("main");
    std::vector<std::vector<std::string>> calls;
    sink->listen(queue, [&calls](const std::vector<std::string>& changed) { calls.push_back(changed); });
    // a second listen replaces the first instead of adding to it
    sink->listen(queue, [&calls](const std::vector<std::string>& changed) { calls.push_back(changed); });

    extension.send(PropsMessage{"1", "1280x720@30", "pw-grab"});
    pumpUntilCalled(queue, calls, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"demand", "clients"}));

    ASSERT_EQ(sink->start(), 0);
    ASSERT_TRUE(extension.acceptStart());
    extension.hangUp();
    pumpUntilCalled(queue, calls, 2);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1], (std::vector<std::string>{"demand", "format", "clients"}));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(queue.pumpe(), 0) << "the loss is announced once";
    EXPECT_TRUE(sink->isLost());
    EXPECT_FALSE(sink->isRunning());
    EXPECT_EQ(sink->demand(), std::nullopt);
    EXPECT_EQ(sink->stringProperty(VirtualCameraSink::formatProperty), std::nullopt);
    EXPECT_TRUE(sink->clients().empty());
    EXPECT_FALSE(sink->enqueue(sampleOf(solid(64, 36, 1))));
    EXPECT_EQ(sink->start(), ENOTCONN);
}

// A listener task that runs after the sink is gone does nothing: the reader holds it weakly.
TEST(VirtualCameraSink, ListenerTasksOutlivingTheSinkDoNothing) {
    FakeExtension extension;
    auto sink = extension.connect();
    ASSERT_TRUE(sink);
    test::HandQueue queue("main");
    int calls = 0;
    sink->listen(queue, [&calls](const std::vector<std::string>&) { ++calls; });
    extension.send(PropsMessage{"1", "1280x720@30", ""});
    ASSERT_TRUE(eventually([&] { return queue.wartend() > 0; }));
    sink.reset();
    queue.pumpe();
    EXPECT_EQ(calls, 0);
}

// One frame in flight at most: slots of the sink's own pool go by index, other pictures are
// copied once, and a slot comes back only with its release.
TEST(VirtualCameraSink, SendsOneFrameAtATimeZeroCopyFromItsSlots) {
    FakeExtension extension;
    auto sink = extension.connect();
    ASSERT_TRUE(sink);
    EXPECT_FALSE(sink->enqueue(sampleOf(solid(64, 36, 1)))) << "not started";
    ASSERT_EQ(sink->start(), 0);
    auto slots = extension.acceptStart();
    ASSERT_TRUE(slots);
    EXPECT_EQ(slots->layout().width, 64);
    EXPECT_EQ(slots->layout().height, 36);
    ASSERT_TRUE(sink->isRunning());

    auto pool = sink->framePool();
    ASSERT_TRUE(pool);
    auto own = pool->take();
    ASSERT_TRUE(own);
    std::memset(own->data(), 7, own->stride() * 36);
    ASSERT_TRUE(sink->enqueue(sampleOf(*own)));
    EXPECT_FALSE(sink->enqueue(sampleOf(solid(64, 36, 2)))) << "capacity 1";
    auto frame = extension.receiveA<camera::FrameMessage>();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->seq, 0);
    EXPECT_EQ(frame->ptsNs, 12'500'000'000);
    EXPECT_EQ(frame->width, 64);
    EXPECT_TRUE(slotHolds(*slots, frame->slot, 7));
    EXPECT_EQ(sink->counters().bytesCopied, 0u);

    // the pool never lends a slot the extension still reads
    own = base::PixelBuffer();
    std::vector<base::PixelBuffer> lent;
    while (auto more = pool->take())
        lent.push_back(*more);
    EXPECT_EQ(lent.size(), 5u);
    lent.clear();

    extension.send(camera::ReleaseMessage{frame->slot});
    ASSERT_TRUE(eventually([&] { return sink->enqueue(sampleOf(solid(64, 36, 9))); }));
    auto copied = extension.receiveA<camera::FrameMessage>();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->seq, 1);
    EXPECT_TRUE(slotHolds(*slots, copied->slot, 9));
    EXPECT_EQ(sink->counters().bytesCopied, 64u * 36 * 4);
    EXPECT_EQ(sink->counters().framesSent, 2u);

    // a picture of another size gets slots of its size before its frame
    extension.send(camera::ReleaseMessage{copied->slot});
    ASSERT_TRUE(eventually([&] { return sink->enqueue(sampleOf(solid(32, 18, 4))); }));
    auto resized = extension.receive();
    ASSERT_TRUE(resized);
    ASSERT_TRUE(std::holds_alternative<camera::PoolMessage>(resized->message));
    auto smaller = camera::FrameSlotReader::map(std::move(resized->fd),
                                                std::get<camera::PoolMessage>(resized->message));
    ASSERT_TRUE(smaller);
    auto small = extension.receiveA<camera::FrameMessage>();
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 32);
    EXPECT_TRUE(slotHolds(*smaller, small->slot, 4));

    sink->stop();
    EXPECT_TRUE(extension.receiveA<camera::StopMessage>());
    EXPECT_FALSE(sink->enqueue(sampleOf(solid(32, 18, 5)))) << "stopped";
    // the frame in flight at the stop may still be released without offence
    extension.send(camera::ReleaseMessage{small->slot});
    ASSERT_EQ(sink->start(), 0);
    auto restart = extension.receive();
    ASSERT_TRUE(restart);
    EXPECT_TRUE(std::holds_alternative<camera::StartMessage>(restart->message))
        << "the slots stay for the next start";
    EXPECT_FALSE(sink->isLost());
}

// A release of a slot the extension does not hold is a protocol error: the connection closes.
TEST(VirtualCameraSink, ReleaseOfAnUnheldSlotClosesTheConnection) {
    FakeExtension extension;
    auto sink = extension.connect();
    ASSERT_TRUE(sink);
    ASSERT_EQ(sink->start(), 0);
    ASSERT_TRUE(extension.acceptStart());
    extension.send(camera::ReleaseMessage{3});
    EXPECT_TRUE(eventually([&] { return sink->isLost(); }));
    EXPECT_FALSE(sink->isRunning());
}

// A refusing extension makes start fail with EPERM, whether it refuses before or at the start.
TEST(VirtualCameraSink, StartReturnsEpermWhenTheExtensionRefuses) {
    {
        FakeExtension extension;
        auto options = extension.options();
        options.admissionWait = 10;  // ends early: at the refusal
        auto sink = extension.connect({ourDevice(), PropsMessage{"1", "1280x720@30", ""}}, options);
        ASSERT_TRUE(sink);
        auto started = std::async(std::launch::async, [&] { return sink->start(); });
        ASSERT_TRUE(extension.receiveA<camera::PoolMessage>());
        extension.send(camera::RefusedMessage{"nicht die App"});
        ASSERT_EQ(started.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(started.get(), EPERM);
        EXPECT_FALSE(sink->isRunning());
        EXPECT_EQ(sink->start(), EPERM);
    }
    {
        FakeExtension extension;
        auto sink = extension.connect({ourDevice(), camera::RefusedMessage{"nicht die App"}});
        ASSERT_TRUE(sink);
        EXPECT_EQ(sink->start(), EPERM);
    }
}

// Dropping a running sink stops the stream.
TEST(VirtualCameraSink, DroppingARunningSinkStopsTheStream) {
    FakeExtension extension;
    auto sink = extension.connect();
    ASSERT_TRUE(sink);
    ASSERT_EQ(sink->start(), 0);
    ASSERT_TRUE(extension.acceptStart());
    sink.reset();
    EXPECT_TRUE(extension.receiveA<camera::StopMessage>());
}

}  // namespace
}  // namespace tessora
