#pragma once
// The v4l2loopback mirror for programs that only read V4L2: every frame the source sends goes
// out in YUYV at the active format. Readers are counted through the module's client-usage
// event; a count above 0 is one watcher (onWatched(true)), back to 0 its end. A module without
// the event only mirrors. Thread: the device loop. open() fails with a LoopbackFailure.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Expected.h"
#include "camera-extension/DeviceLoop.h"
#include "camera-extension/FrameScaler.h"
#include "camera-extension/SourceOutput.h"
#include "camera-extension/V4l2Calls.h"

namespace tessora::camera {

// --loopback: auto (the device whose card is the camera's model), none, or a /dev/videoN path.
struct LoopbackChoice {
    enum class Kind { automatic, none, path };
    Kind kind = Kind::automatic;
    std::string path;

    static std::optional<LoopbackChoice> parse(std::string_view text);
};

enum class LoopbackError {
    openFailed,   // the given device cannot be opened
    notOutput,    // the given device takes no output
};

std::string describe(LoopbackError error);

struct LoopbackFailure {
    LoopbackError error = LoopbackError::openFailed;
    std::string path;
    int errnoValue = 0;
    std::string logText() const;
};

class LoopbackOutput final : public SourceOutput {
public:
    // v4l2loopback's client-usage event; its payload is the count of streaming readers.
    static constexpr std::uint32_t clientUsageEvent = 0x08000000u + 0x08E00000u + 1u;
    static constexpr const char* card = "Tessora Virtual Camera";

    // none for Kind::none, and for Kind::automatic when no device carries our card.
    static base::Expected<std::unique_ptr<LoopbackOutput>, LoopbackFailure> open(
        const LoopbackChoice& choice, DeviceLoop& loop, V4l2Calls calls = V4l2Calls::real());
    ~LoopbackOutput() override;
    LoopbackOutput(const LoopbackOutput&) = delete;
    LoopbackOutput& operator=(const LoopbackOutput&) = delete;

    // Called on a change between no reader and some.
    std::function<void(bool watched)> onWatched;

    const std::string& path() const { return m_path; }
    bool counting() const { return m_io != 0; }
    bool streaming() const override { return m_readers > 0; }
    // Writes whether or not anybody reads, so a reader that comes sees a current picture.
    SendOutcome send(const BgraFrame& frame, const StreamFormatSpec& active, std::uint64_t ptsNs,
                     bool discontinuity) override;

private:
    LoopbackOutput(DeviceLoop& loop, V4l2Calls calls, int fd, std::string path);
    void subscribe();
    void readEvents();
    bool setFormat(const StreamFormatSpec& format);

    DeviceLoop& m_loop;
    V4l2Calls m_calls;
    int m_fd = -1;
    std::string m_path;
    DeviceLoop::Handle m_io = 0;
    std::uint32_t m_readers = 0;
    std::optional<StreamFormatSpec> m_format;  // set on the device
    std::optional<StreamFormatSpec> m_refused;  // refused by the device, tried again on a change
    bool m_writeFailed = false;                 // logged once until a write succeeds
    std::vector<std::byte> m_yuyv;
    FrameScaler m_scaler{FrameScaler::Target::yuyv};
};

}  // namespace tessora::camera
