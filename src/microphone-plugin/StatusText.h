#pragma once
// The device's diagnostic status text ('wzms'): one JSON object in a fixed key order, cut to
// what a 352-byte buffer holds. Numbers are written without the locale, so a decimal comma in
// the server's LC_NUMERIC cannot break the JSON. Thread: any.

#include <cstdint>
#include <string>

namespace tessora::microphone {

struct StatusValues {
    bool published = false;
    bool ringAttached = false;
    bool writerAlive = false;
    std::uint64_t ioRunning = 0;
    std::int64_t fillFrames = 0;
    std::uint64_t underruns = 0;
    std::uint64_t resyncs = 0;
    std::uint64_t framesRead = 0;
    double rateDeviationPpm = 0;
};

// The buffer the text is built in; the text keeps at most one byte less (its terminator).
constexpr std::size_t statusTextBufferBytes = 352;

std::string statusText(const StatusValues& values);

}  // namespace tessora::microphone
