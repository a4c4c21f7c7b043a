/*
 * Tests the output that writes frames to a video loopback device, with the V4L2 calls and the loop
 * replaced by fakes. open() picks a device, or none, through the fake calls; send() then sets the
 * format and writes converted frames, which the fake device keeps. Reader counts travel the other
 * way: a test queues them on the device and raises the descriptor, and the output fetches them and
 * reports whether anybody watches. The fakes must outlive the output, whose calls refer back to
 * them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <linux/videodev2.h>
#include <poll.h>

#include "base/Log.h"
#include "camera-extension/LoopbackOutput.h"

namespace tessora::camera {
namespace {

// A loop that only keeps the watched descriptors; the test raises their events by hand.
class IoLoop final : public DeviceLoop {
public:
    // Time stands still and timers are dropped, so nothing that waits for a timeout can be tested
    // on this loop.
    std::uint64_t nowNs() const override { return 1; }
    Handle addTimer(std::uint64_t, std::uint64_t, std::function<void()>) override { return 0; }
    void cancelTimer(Handle) override {}
    Handle addIo(int fd, std::function<void(std::uint32_t)> onEvent) override {
        // Handles count up from 1 and are not reused; 0 is what addTimer returns.
        ios[m_next] = {fd, std::move(onEvent)};
        return m_next++;
    }
    void removeIo(Handle io) override { ios.erase(io); }
    // Calls the handlers directly, with POLLPRI, by which poll reports pending V4L2 events. A
    // handler must not remove its own entry here, since that would invalidate the running
    // iteration.
    void raise(int fd) {
        for (auto& [handle, io] : ios) {
            if (io.first == fd) {
                io.second(POLLPRI);
            }
        }
    }
    std::map<Handle, std::pair<int, std::function<void(std::uint32_t)>>> ios;

private:
    Handle m_next = 1;
};

// Video device nodes as the kernel shows them to V4L2 calls.
struct FakeDevice {
    std::string card;
    std::uint32_t caps = V4L2_CAP_VIDEO_OUTPUT;
    bool countsReaders = true;
    bool refusesFormats = false;
    std::deque<std::uint32_t> readerEvents;  // pending client-usage counts
    std::vector<v4l2_pix_format> formats;    // every accepted S_FMT
    std::vector<std::vector<std::uint8_t>> writes;
    bool open = false;
};

// State is kept by path, so it can be inspected after a close; fds maps only the open descriptors
// to their paths.
struct FakeV4l2 {
    std::map<std::string, FakeDevice> devices;  // by path
    std::map<int, std::string> fds;
    int nextFd = 100;

    // Throws for a descriptor that is not open, so a use after close or a double close does not
    // pass unnoticed.
    FakeDevice& at(int fd) { return devices.at(fds.at(fd)); }
    FakeDevice& add(const std::string& path, std::string card,
                    std::uint32_t caps = V4L2_CAP_VIDEO_OUTPUT) {
        // std::map does not move its entries, so the returned reference stays valid while more
        // devices are added.
        FakeDevice& device = devices[path];
        device.card = std::move(card);
        device.caps = caps;
        return device;
    }

    V4l2Calls calls() {
        V4l2Calls c;
        c.devices = [this] {
            std::vector<std::string> paths;
            for (const auto& entry : devices) {
                paths.push_back(entry.first);
            }
            return paths;
        };
        c.open = [this](const std::string& path) {
            if (devices.count(path) == 0) {
                // Failures are returned as negative errno values; errno itself is not set.
                return -ENOENT;
            }
            devices[path].open = true;
            fds[nextFd] = path;
            return nextFd++;
        };
        c.close = [this](int fd) {
            // Before the erase, because at() needs the descriptor's entry.
            at(fd).open = false;
            fds.erase(fd);
        };
        c.write = [this](int fd, const void* data, std::size_t size) -> ssize_t {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            at(fd).writes.emplace_back(bytes, bytes + size);
            return static_cast<ssize_t>(size);
        };
        c.ioctl = [this](int fd, unsigned long request, void* arg) {
            FakeDevice& device = at(fd);
            if (request == VIDIOC_QUERYCAP) {
                auto* capability = static_cast<v4l2_capability*>(arg);
                // strncpy pads a short name with zeros but does not touch the last byte here, so a
                // name that fills the field needs a zeroed struct from the caller.
                std::strncpy(reinterpret_cast<char*>(capability->card), device.card.c_str(),
                             sizeof(capability->card) - 1);
                // Both fields carry the flags, with V4L2_CAP_DEVICE_CAPS marking device_caps as
                // valid, so the code may read either.
                capability->capabilities = device.caps | V4L2_CAP_DEVICE_CAPS;
                capability->device_caps = device.caps;
                return 0;
            }
            if (request == VIDIOC_SUBSCRIBE_EVENT) {
                const auto* subscription = static_cast<v4l2_event_subscription*>(arg);
                // The initial event is demanded because it reports readers that were there before
                // the subscription; without the flag the fake refuses.
                const bool ours = subscription->type == LoopbackOutput::clientUsageEvent &&
                                  (subscription->flags & V4L2_EVENT_SUB_FL_SEND_INITIAL) != 0;
                return device.countsReaders && ours ? 0 : -EINVAL;
            }
            if (request == VIDIOC_DQEVENT) {
                // One count per call and -ENOENT once the queue is empty, which lets the caller
                // fetch until nothing is left.
                if (device.readerEvents.empty()) {
                    return -ENOENT;
                }
                auto* event = static_cast<v4l2_event*>(arg);
                event->type = LoopbackOutput::clientUsageEvent;
                std::memcpy(event->u.data, &device.readerEvents.front(), sizeof(std::uint32_t));
                device.readerEvents.pop_front();
                return 0;
            }
            if (request == VIDIOC_S_FMT) {
                if (device.refusesFormats) {
                    return -EINVAL;
                }
                device.formats.push_back(static_cast<v4l2_format*>(arg)->fmt.pix);
                return 0;
            }
            // The frame rate is accepted but not recorded, so no test can check it.
            if (request == VIDIOC_S_PARM) {
                return 0;
            }
            return -ENOTTY;
        };
        return c;
    }
};

constexpr const char* ourCard = "Tessora Virtual Camera";
const StreamFormatSpec hd{1280, 720, 30};
const StreamFormatSpec fullHd{1920, 1080, 60};

struct Picture {
    std::vector<std::byte> bytes;
    BgraFrame frame;
    Picture(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r)
        : bytes(static_cast<std::size_t>(width) * height * 4) {
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            bytes[i] = std::byte{b};
            bytes[i + 1] = std::byte{g};
            bytes[i + 2] = std::byte{r};
            bytes[i + 3] = std::byte{255};
        }
        // Points into this object's bytes, so the frame of a copied Picture would still refer to
        // the original's buffer.
        frame = {bytes.data(), width, height, width * 4};
    }
};

TEST(LoopbackOutput, AutoTakesTheDeviceWithOurCardAndClosesTheOthers) {
    FakeV4l2 v4l2;
    v4l2.add("/dev/video0", "Integrated Camera", V4L2_CAP_VIDEO_CAPTURE);
    v4l2.add("/dev/video1", "Dummy video device");
    v4l2.add("/dev/video2", ourCard);
    IoLoop loop;
    auto output = LoopbackOutput::open({LoopbackChoice::Kind::automatic, {}}, loop, v4l2.calls());
    ASSERT_TRUE(output);
    // The first check rules out an error, this one a null output, which open() returns when no
    // device is used.
    ASSERT_TRUE(*output);
    EXPECT_EQ((*output)->path(), "/dev/video2");
    EXPECT_FALSE(v4l2.devices["/dev/video0"].open);
    EXPECT_FALSE(v4l2.devices["/dev/video1"].open);
    EXPECT_TRUE(v4l2.devices["/dev/video2"].open);
    output->reset();
    EXPECT_FALSE(v4l2.devices["/dev/video2"].open);
    EXPECT_TRUE(loop.ios.empty());
}

TEST(LoopbackOutput, NoDeviceForAutoOrNoneMeansPipeWireAlone) {
    FakeV4l2 v4l2;
    v4l2.add("/dev/video0", "Dummy video device");
    IoLoop loop;
    auto automatic = LoopbackOutput::open({LoopbackChoice::Kind::automatic, {}}, loop, v4l2.calls());
    ASSERT_TRUE(automatic);
    EXPECT_EQ(automatic->get(), nullptr);
    auto none = LoopbackOutput::open({LoopbackChoice::Kind::none, {}}, loop, v4l2.calls());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->get(), nullptr);
    // No descriptor is left open: the probed device was closed again.
    EXPECT_TRUE(v4l2.fds.empty());
}

TEST(LoopbackOutput, AGivenDeviceIsUsedWhateverItsCardButMustTakeOutput) {
    FakeV4l2 v4l2;
    v4l2.add("/dev/video4", "Dummy video device");
    // Our card but capture only: a named device is not judged by its card, yet it must take
    // output.
    v4l2.add("/dev/video5", ourCard, V4L2_CAP_VIDEO_CAPTURE);
    IoLoop loop;
    auto given = LoopbackOutput::open({LoopbackChoice::Kind::path, "/dev/video4"}, loop, v4l2.calls());
    ASSERT_TRUE(given);
    EXPECT_EQ((*given)->path(), "/dev/video4");

    auto capture = LoopbackOutput::open({LoopbackChoice::Kind::path, "/dev/video5"}, loop, v4l2.calls());
    ASSERT_FALSE(capture);
    EXPECT_EQ(capture.error().error, LoopbackError::notOutput);
    EXPECT_FALSE(v4l2.devices["/dev/video5"].open);

    auto missing = LoopbackOutput::open({LoopbackChoice::Kind::path, "/dev/video9"}, loop, v4l2.calls());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().error, LoopbackError::openFailed);
    // The fake's -ENOENT arrives as the positive number.
    EXPECT_EQ(missing.error().errnoValue, ENOENT);
}

TEST(LoopbackOutput, ReaderCountsBecomeOneWatcherWhileAboveZero) {
    FakeV4l2 v4l2;
    v4l2.add("/dev/video0", ourCard);
    IoLoop loop;
    auto output = LoopbackOutput::open({LoopbackChoice::Kind::automatic, {}}, loop, v4l2.calls());
    ASSERT_TRUE(output && *output);
    LoopbackOutput& loopback = **output;
    std::vector<bool> changes;
    loopback.onWatched = [&](bool watched) { changes.push_back(watched); };
    ASSERT_TRUE(loopback.counting());
    // One device is open, so the first entry is its descriptor.
    const int fd = v4l2.fds.begin()->first;
    FakeDevice& device = v4l2.devices["/dev/video0"];

    device.readerEvents = {0};  // the initial event
    loop.raise(fd);
    device.readerEvents = {1, 2};  // two readers at once: one watcher, seen once
    loop.raise(fd);
    EXPECT_TRUE(loopback.streaming());
    device.readerEvents = {1};
    loop.raise(fd);
    device.readerEvents = {0};
    loop.raise(fd);
    EXPECT_FALSE(loopback.streaming());
    // Counts 0, 1, 2, 1, 0 give two changes: true at the first count above zero, false at the
    // return to 0. The initial 0 is no change, and neither are the steps between 1 and 2.
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

TEST(LoopbackOutput, WithoutTheEventItSaysSoOnceAndOnlyMirrors) {
    FakeV4l2 v4l2;
    v4l2.add("/dev/video0", ourCard).countsReaders = false;
    IoLoop loop;
    base::LogCapture capture;
    auto output = LoopbackOutput::open({LoopbackChoice::Kind::automatic, {}}, loop, v4l2.calls());
    ASSERT_TRUE(output && *output);
    EXPECT_FALSE((*output)->counting());
    EXPECT_TRUE(loop.ios.empty());
    Picture picture(1280, 720, 0, 0, 255);
    // With no reader count to go by, a frame is written all the same.
    EXPECT_EQ((*output)->send(picture.frame, hd, 0, false), SendOutcome::sent);
    EXPECT_EQ(v4l2.devices["/dev/video0"].writes.size(), 1u);
    int said = 0;
    for (const std::string& line : capture.lines()) {
        // The comparison adds 1 for a matching line and 0 otherwise.
        said += line.find("Loopback ohne Leserzählung: nur PipeWire zählt") != std::string::npos;
    }
    EXPECT_EQ(said, 1);
}

TEST(LoopbackOutput, FramesGoOutAsYuyvAtTheActiveFormat) {
    FakeV4l2 v4l2;
    v4l2.add("/dev/video0", ourCard);
    IoLoop loop;
    auto output = LoopbackOutput::open({LoopbackChoice::Kind::automatic, {}}, loop, v4l2.calls());
    ASSERT_TRUE(output && *output);
    FakeDevice& device = v4l2.devices["/dev/video0"];

    Picture red(1280, 720, 0, 0, 255);
    ASSERT_EQ((*output)->send(red.frame, hd, 0, false), SendOutcome::sent);
    ASSERT_EQ((*output)->send(red.frame, hd, 0, false), SendOutcome::sent);
    ASSERT_EQ(device.formats.size(), 1u);  // set once per format
    EXPECT_EQ(device.formats[0].width, 1280u);
    EXPECT_EQ(device.formats[0].pixelformat, static_cast<std::uint32_t>(V4L2_PIX_FMT_YUYV));
    // YUYV takes two bytes per pixel: 1280 x 720 x 2 = 1,843,200.
    ASSERT_EQ(device.writes.back().size(), 1280u * 720u * 2u);
    // Red in limited-range BT.601: Y 81, U 90, V 240 (the scaler may be one off).
    const auto& yuyv = device.writes.back();
    // Two pixels share four bytes in the order Y, U, Y, V, so U is at index 1 and V at 3; index 2
    // is the second pixel's Y.
    EXPECT_NEAR(yuyv[0], 81, 2);
    EXPECT_NEAR(yuyv[1], 90, 2);
    EXPECT_NEAR(yuyv[3], 240, 2);

    // A smaller picture while 1920x1080 is active is scaled up.
    ASSERT_EQ((*output)->send(red.frame, fullHd, 0, false), SendOutcome::sent);
    ASSERT_EQ(device.formats.size(), 2u);
    EXPECT_EQ(device.formats[1].width, 1920u);
    EXPECT_EQ(device.writes.back().size(), 1920u * 1080u * 2u);
}

TEST(LoopbackOutput, ARefusedFormatWritesNothing) {
    FakeV4l2 v4l2;
    v4l2.add("/dev/video0", ourCard).refusesFormats = true;
    IoLoop loop;
    auto output = LoopbackOutput::open({LoopbackChoice::Kind::automatic, {}}, loop, v4l2.calls());
    ASSERT_TRUE(output && *output);
    Picture red(1280, 720, 0, 0, 255);
    // With the format refused, a write would hand the device bytes in a layout it did not agree
    // to, so the frame counts as failed.
    EXPECT_EQ((*output)->send(red.frame, hd, 0, false), SendOutcome::conversionFailed);
    EXPECT_TRUE(v4l2.devices["/dev/video0"].writes.empty());
}

}  // namespace
}  // namespace tessora::camera
