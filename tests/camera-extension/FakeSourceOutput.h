#pragma once
// A source output that records what the device sends and answers with a chosen outcome.
// Thread: the test's own.

#include <array>
#include <cstdint>
#include <vector>

#include "camera-extension/SourceOutput.h"

namespace tessora::camera {

class FakeSourceOutput final : public SourceOutput {
public:
    struct Sent {
        const std::byte* data = nullptr;
        int width = 0;
        int height = 0;
        StreamFormatSpec active;
        std::uint64_t ptsNs = 0;
        bool discontinuity = false;
        std::array<int, 4> pixel10{};  // BGRA at (10,10), -1 when the picture is smaller
        SendOutcome outcome = SendOutcome::sent;
    };

    bool isStreaming = true;
    SendOutcome outcome = SendOutcome::sent;
    std::vector<Sent> sent;  // every attempt while streaming, with its outcome

    bool streaming() const override { return isStreaming; }

    SendOutcome send(const BgraFrame& frame, const StreamFormatSpec& active, std::uint64_t ptsNs,
                     bool discontinuity) override {
        if (!isStreaming) {
            return SendOutcome::notStreaming;
        }
        Sent record{frame.data, frame.width, frame.height, active, ptsNs, discontinuity,
                    {-1, -1, -1, -1}, outcome};
        if (frame.data != nullptr && frame.width > 10 && frame.height > 10) {
            const std::byte* pixel = frame.data + 10 * frame.stride + 10 * 4;
            for (int c = 0; c < 4; ++c) {
                record.pixel10[static_cast<std::size_t>(c)] = std::to_integer<int>(pixel[c]);
            }
        }
        sent.push_back(record);
        return outcome;
    }

    // The attempts that went out.
    std::vector<Sent> delivered() const {
        std::vector<Sent> result;
        for (const Sent& s : sent) {
            if (s.outcome == SendOutcome::sent) {
                result.push_back(s);
            }
        }
        return result;
    }
};

}  // namespace tessora::camera
