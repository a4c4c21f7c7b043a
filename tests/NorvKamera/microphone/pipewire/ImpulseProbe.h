#pragma once
// Measures how long sound takes from a source node to a capture: a source node of our own
// ("Audio/Source", named `sourceName`) sends a one-sample impulse every `period` seconds and
// notes its time, a capture stream on `captureTarget` (the virtual microphone) notes when each
// impulse arrives. Times are the graph's own (pw_stream_get_time_n's `now` plus the sample's
// place in its buffer), so both ends count on the one clock of the driver that paces them, and
// the difference is exact to the sample, not to the moment a callback happened to run.
// The process joins the PipeWire of its environment (PIPEWIRE_RUNTIME_DIR, PIPEWIRE_REMOTE):
// apply a private session's environment first. pw_init must have run.
// Thread: the caller's for construction, latencies() and destruction; both process callbacks
// run on the loop "impulse-probe" and only write fixed arrays and atomics.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessora::microphone::testing {

class ImpulseProbe {
public:
    struct Params {
        std::string sourceName = "tessora-test-impulse";
        std::string sourceDescription = "Tessora Testimpuls";
        std::string captureTarget;
        double period = 0.5;
        std::uint32_t rate = 48000;
        // An impulse is one sample of this height; the capture counts a sample above
        // `threshold` once per half period.
        float height = 0.9f;
        float threshold = 0.3f;
    };

    // Makes the source node; the capture waits for startCapture(), so that it can target a
    // node that appears only once a pipeline uses the source.
    explicit ImpulseProbe(Params params);
    ~ImpulseProbe();
    ImpulseProbe(const ImpulseProbe&) = delete;
    ImpulseProbe& operator=(const ImpulseProbe&) = delete;

    // Empty when the source was made, else what failed.
    const std::string& error() const;
    // Connects the capture to `captureTarget`; empty on success, else what failed.
    std::string startCapture();
    std::size_t sent() const;
    std::size_t arrived() const;
    // Milliseconds from each impulse sent to its arrival, in arrival order; each arrival
    // belongs to the latest impulse sent before it.
    std::vector<double> latencies() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The value below which `fraction` of `values` lie (0.5 the median, 1 the largest); NaN when
// there is none.
double percentile(std::vector<double> values, double fraction);

}  // namespace tessora::microphone::testing
