#pragma once
// What the real-PipeWire tests of the extension run: the built service, pw-grab and gst-launch
// as children whose output lines are collected on a reader thread, and a minimal app-side sink
// client on the camera protocol. Thread: the test's own; lines arrive on each child's reader.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/LineReader.h"
#include "base/Process.h"
#include "camera-extension/protocol/CameraProtocol.h"

namespace tessora::camera::testing {

using namespace std::chrono_literals;

// Generous: a loaded 2-core machine may be slow, and a healthy run never waits this long.
constexpr auto patience = 30s;

// A child with one of its outputs (stdout or stderr) read line by line.
class Child {
public:
    enum class Read { standardOutput, standardError };

    static std::unique_ptr<Child> spawn(const std::string& executable,
                                        const std::vector<std::string>& arguments, Read read);
    ~Child();

    // The lines so far.
    std::vector<std::string> lines() const;
    // Waits until a line contains text, or patience passed.
    bool waitForLine(const std::string& text, std::chrono::milliseconds limit = patience);
    bool saw(const std::string& text) const;
    // Waits for the exit; none when it did not exit in time.
    std::optional<base::ExitStatus> waitExit(std::chrono::milliseconds limit = patience);
    base::ChildProcess& process() { return m_process; }

private:
    Child() = default;
    // Whether a line so far contains text; the caller holds sperre.
    bool hasLineWith(const std::string& text) const;

    base::ChildProcess m_process;
    mutable std::mutex sperre;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    bool m_ended = false;
    // Last, so that it stops first: its thread writes the members above.
    std::unique_ptr<base::LineReader> m_reader;
};

// The environment the tests' children get: ours, with the session's PipeWire variables.
std::vector<std::string> childEnvironment();

// The app's end of the socket, just enough to see the properties and feed frames.
class SinkClient {
public:
    bool connect(const std::string& socketPath);
    // Reads every waiting message, the first one waited for up to timeout.
    void pump(std::chrono::milliseconds timeout);
    // Pumps until the last props message satisfies test, or patience passed.
    bool waitForProps(const std::function<bool(const PropsMessage&)>& test,
                      std::chrono::milliseconds limit = patience);
    // pool (six slots of width x height) and start.
    bool start(int width, int height);
    // One solid frame into a free slot once the previous frame was released; false when the
    // extension still holds it.
    bool sendFrame(std::uint8_t b, std::uint8_t g, std::uint8_t r);

    const std::vector<PropsMessage>& props() const { return m_props; }
    const std::optional<RefusedMessage>& refused() const { return m_refused; }

private:
    base::UniqueFd m_fd;
    std::optional<FrameSlotWriter> m_slots;
    std::vector<bool> m_held;
    bool m_frameOutstanding = false;
    std::int64_t m_sequence = 0;
    std::vector<PropsMessage> m_props;
    std::optional<RefusedMessage> m_refused;
};

// One line of pw-grab.
struct GrabbedFrame {
    std::uint64_t seq = 0;
    std::int64_t ptsNs = 0;
    bool discontinuity = false;
    int bgra[4] = {0, 0, 0, 0};
    std::uint64_t receivedNs = 0;
};
std::optional<GrabbedFrame> parseGrabbedFrame(const std::string& line);

// Width and height from a PNG file's header, or none.
std::optional<std::pair<int, int>> pngSize(const std::string& path);

}  // namespace tessora::camera::testing
