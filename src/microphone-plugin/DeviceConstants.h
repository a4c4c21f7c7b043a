#pragma once
// The microphone device's fixed facts and the numbers its clock, input and watch work with.
// Thread: any; constants.

#include <cstdint>

#include "base/Log.h"

namespace tessora::microphone {

namespace device {
constexpr const char* uid = "3FE82EB7-ABF5-498D-A08F-932A025039DE";
constexpr const char* modelUid = "3FE82EB7-ABF5-498D-A08F-932A025039DE.model";
constexpr const char* manufacturer = "Ombrelon Software";
constexpr const char* name = "Tessora Mikrofon";
constexpr const char* identifier = "software.ombrelon.tessora.microphone";
constexpr double sampleRate = 48000.0;
constexpr std::uint32_t channels = 1;
constexpr std::uint32_t zeroTimeStampPeriod = 4800;  // frames, 100 ms
}  // namespace device

namespace timing {
// 30 ms at 48 kHz: how far reading stays behind the writer.
constexpr std::int64_t targetFillFrames = 1440;
// Largest clock trim: 1000 parts per million either way.
constexpr double maxTrim = 0.001;
// A fill above this jumps the read position back to the target.
constexpr std::int64_t resyncFillFrames = 4800;
// The writer counts as stalled after this long without a new frame count (IO side).
constexpr double stallSeconds = 0.5;
// A heartbeat younger than this means the application is alive (watch side).
constexpr std::uint64_t heartbeatFreshNs = 5'000'000'000ull;
constexpr std::uint64_t watchIntervalNs = 1'000'000'000ull;
// The ring's capacity as the reader validated it at open; never taken from the header again.
constexpr std::uint64_t ringFrames = 48000;
}  // namespace timing

inline constexpr base::Log driverLog{"software.ombrelon.tessora.microphone", "driver"};

}  // namespace tessora::microphone
