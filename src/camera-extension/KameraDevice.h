#pragma once
// The one virtual camera: its identity and four formats, the properties through which the app
// learns who watches and in which format, the relay of the app's frames to the source stream,
// the placeholder while the app sends nothing, and the statistics line.
// Thread: the device loop (DeviceLoop); every member is called there.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "camera-extension/DeviceLoop.h"
#include "camera-extension/SourceOutput.h"
#include "camera-extension/protocol/CameraProtocol.h"
#include "camera-extension/protocol/StreamFormatSpec.h"

namespace tessora::camera {

struct DeviceIdentity {
    static constexpr const char* uid = "BEC37271-CD2F-4A80-A87A-4C331EAC48A8";
    static constexpr const char* model = "Tessora Virtual Camera";
    static constexpr const char* name = "Tessora";
    static constexpr const char* sourceStreamName = "Tessora Video";
    static constexpr const char* manufacturer = "Ombrelon Software";
};

class KameraDevice {
public:
    // The offered formats in index order: 1280x720@30, 1920x1080@30, 1280x720@60, 1920x1080@60.
    static const std::array<StreamFormatSpec, 4>& formats();

    // The device message sent to every client on connect.
    static DeviceMessage deviceMessage();

    // announce is called with the current properties after every change that the app must see.
    KameraDevice(DeviceLoop& loop, SourceOutput& output,
                 std::function<void(const PropsMessage&)> announce);
    ~KameraDevice();
    KameraDevice(const KameraDevice&) = delete;
    KameraDevice& operator=(const KameraDevice&) = delete;

    // Source stream side, driven by the PipeWire registry and the loopback reader count.
    void startSource();
    void stopSource();
    void changeFormat(int index);
    // A consumer under its link id (or another stable id); name is already cleaned.
    void recordClient(const std::string& id, const std::string& name);
    void removeClient(const std::string& id);

    // Sink stream side: one frame from the app, relayed when somebody watches.
    void relay(const BgraFrame& frame);

    // The three property texts: demand, active format, client names.
    PropsMessage snapshot() const;
    const StreamFormatSpec& activeFormat() const;
    int activeIndex() const;
    std::int64_t demand() const;

    // The placeholder in the active format, drawn once and kept by the device.
    BgraFrame placeholder();
    // The font of the placeholder; placeholderFont() unless set. Pictures drawn before stay.
    void setPlaceholderFont(std::filesystem::path font);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace tessora::camera
