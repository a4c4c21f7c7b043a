#pragma once
// A V4L2 driver played from a script, behind the camera's system-call seam: video nodes with
// their capabilities and format lists, S_FMT/S_PARM that remember what was asked (or fail),
// 4 mmap buffers in plain memory, and pictures the test delivers in batches, which the reader
// then finds ready all at once. Every call that matters is written to `calls`.
// Thread: the test and the camera's reader; guarded by sperre.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <linux/videodev2.h>

#include "NorvKamera/camera/V4l2System.h"

namespace tessora::testing {

struct ScriptedFormat {
    std::uint32_t pixelformat = V4L2_PIX_FMT_YUYV;
    std::vector<v4l2_frmsizeenum> sizes;  // as ENUM_FRAMESIZES gives them, index set here
    // ENUM_FRAMEINTERVALS by size; a size not named has none
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<v4l2_frmivalenum>> intervals;
};

struct ScriptedNode {
    V4l2Node node;
    std::uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::string card;
    std::string busInfo;
    std::vector<ScriptedFormat> formats;
    int setFormatError = 0;  // -EBUSY: another program streams
    bool listingThrows = false;  // ENUM_FMT throws, as a failed allocation while listing would
};

// One picture for a queued buffer: every byte `fill`, the driver's sequence number and flags.
struct Arrival {
    std::uint32_t sequence = 0;
    std::uint8_t fill = 0;
    std::uint32_t flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
    double timestamp = 0;  // seconds
};

v4l2_frmsizeenum discreteSize(std::uint32_t width, std::uint32_t height);
v4l2_frmsizeenum stepwiseSize(std::uint32_t minWidth, std::uint32_t maxWidth, std::uint32_t stepWidth,
                              std::uint32_t minHeight, std::uint32_t maxHeight,
                              std::uint32_t stepHeight);
v4l2_frmivalenum discreteInterval(std::uint32_t numerator, std::uint32_t denominator);
v4l2_frmivalenum stepwiseInterval(std::uint32_t minNumerator, std::uint32_t minDenominator,
                                  std::uint32_t maxNumerator, std::uint32_t maxDenominator);

class ScriptedV4l2 final : public V4l2System {
public:
    ScriptedV4l2();
    ~ScriptedV4l2() override;

    void add(ScriptedNode node);
    // Fills queued buffers with the arrivals and marks them ready together; false when fewer
    // buffers are queued than arrivals.
    bool deliver(const std::vector<Arrival>& arrivals);
    std::vector<std::string> calls() const;
    // The last S_FMT and S_PARM a node was given.
    v4l2_pix_format format(const std::string& devnode) const;
    v4l2_fract timePerFrame(const std::string& devnode) const;
    // Fds open now.
    int openFds() const;

    std::vector<V4l2Node> nodes() override;
    int open(const std::string& devnode) override;
    void close(int fd) override;
    int ioctl(int fd, unsigned long request, void* argument) override;
    int map(int fd, std::size_t length, std::uint32_t offset, void** address) override;
    void unmap(void* address, std::size_t length) override;
    int wait(int fd, int wakeFd) override;

private:
    struct State {
        ScriptedNode script;
        v4l2_pix_format format{};
        v4l2_fract timePerFrame{0, 0};
        std::vector<std::vector<std::uint8_t>> memory;
        std::vector<std::uint32_t> queued;  // in the driver's hands, oldest first
        std::vector<v4l2_buffer> done;      // ready for DQBUF
        bool streaming = false;
    };

    State* stateFor(int fd);
    int enumerate(State& state, unsigned long request, void* argument);

    mutable std::mutex sperre;
    std::vector<State> m_states;
    std::map<int, std::size_t> m_fds;  // fd → index into m_states
    int m_nextFd = 1000;
    int m_readyFd = -1;  // readable while a delivered picture waits
    std::vector<std::string> m_calls;
};

}  // namespace tessora::testing
