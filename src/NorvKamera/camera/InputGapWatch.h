#pragma once
// Watches camera frames arriving and words what is worth a log line: a changed input format, a
// gap in the input (with the frames dropped meanwhile) and a slow frame. The frame pipeline
// feeds it every arrival, drop and processing time and writes the lines with log().
// Thread: pipeline queue (one instance per queue, no lock). Nothing fails; no line means nothing
// to report. A plain value that owns its texts.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessora {

// A pipeline stage that ended, at seconds since the frame's start.
struct StageMark {
    std::string name;
    double seconds = 0;
};

struct InputGapWatch {
    // Host-clock seconds the previous frame arrived.
    std::optional<double> lastArrival;
    // Presentation time in seconds of the previous frame.
    std::optional<double> lastPTS;
    double lastProcessingMs = 0;
    // Frames dropped since the previous arrival, by reason text.
    std::map<std::string, std::int64_t> dropped;
    // The previous frame's format text.
    std::optional<std::string> format;

    // A format line when the format changed, then a gap line when 0.25 s ≤ gap < 5 s; the drop
    // counts start again either way.
    std::vector<std::string> noteArrival(std::string_view formatText, double arrival,
                                         double presentationTime);
    // Remembers the time for the next gap line; a line from 100 ms on. Marks in the order the
    // stages ended.
    std::optional<std::string> noteProcessing(double milliseconds,
                                              const std::vector<StageMark>& marks);
    void noteDrop(std::string_view reason);

    // Writes the lines to the log's "pipeline" category at the default level.
    static void log(const std::vector<std::string>& lines);
    static void log(const std::optional<std::string>& line);
};

}  // namespace tessora
