/*
 * Turns frame arrivals, drops and processing times into German log lines. Each arrival is compared
 * with the state the previous one left, then replaces that state and empties the drop counts. A
 * drop or processing time noted between two arrivals therefore appears in the gap line of the
 * later one. The note functions only build text or update state; the log overloads write it out.
 */
#include "NorvKamera/camera/InputGapWatch.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "base/Log.h"

namespace tessora {

namespace {

constexpr base::Log pipelineLog{"software.ombrelon.tessora", "pipeline"};

// Shorter pauses are ordinary jitter; longer ones are a stopped camera, not a gap.
constexpr double minimumGap = 0.25;
constexpr double maximumGap = 5;
constexpr double slowFrameMs = 100;

// Halves away from zero, as std::round does; no "-0" for a small negative value.
std::string roundedText(double value) {
    double rounded = std::round(value);
    if (rounded == 0) rounded = 0;
    // Casting a double outside the range of long long is undefined, so the limit stays below 2^63
    // (about 9.22e18). Larger values, infinities and NaN are printed by snprintf instead.
    if (std::isfinite(rounded) && std::fabs(rounded) < 9.0e18) {
        return std::to_string(static_cast<long long>(rounded));
    }
    // The largest double has 309 digits before the point, so sign and terminator fit as well.
    char text[512];
    std::snprintf(text, sizeof text, "%.0f", rounded);
    return text;
}

std::string millisecondsText(double seconds) { return roundedText(seconds * 1000) + " ms"; }

}  // namespace

std::vector<std::string> InputGapWatch::noteArrival(std::string_view formatText, double arrival,
                                                    double presentationTime) {
    std::vector<std::string> lines;
    if (format && *format != formatText) {
        lines.push_back("Eingangsformat geändert: " + *format + " → " + std::string(formatText));
    }
    format = std::string(formatText);

    if (lastArrival) {
        const double gap = arrival - *lastArrival;
        // Arrivals at 10.0 and 10.4 report 400 ms; a clock running backwards gives a negative gap
        // and no line.
        if (gap >= minimumGap && gap < maximumGap) {
            std::string line = "Bildlücke am Eingang: " + millisecondsText(gap);
            if (lastPTS) {
                line += " (Zeitstempel " + millisecondsText(presentationTime - *lastPTS) + ")";
            }
            line += ", Bild davor " + roundedText(lastProcessingMs) + " ms in Arbeit";
            std::int64_t total = 0;
            for (const auto& [reason, count] : dropped) total += count;
            if (total > 0) {
                line += ", " + std::to_string(total) + " verworfen (";
                bool first = true;
                for (const auto& [reason, count] : dropped) {
                    if (!first) line += ", ";
                    first = false;
                    line += reason + " " + std::to_string(count);
                }
                line += ")";
            } else {
                line += ", nichts verworfen";
            }
            lines.push_back(std::move(line));
        }
    }

    // Stored only now, because the gap line above needs the previous frame's values.
    lastArrival = arrival;
    lastPTS = presentationTime;
    dropped.clear();
    return lines;
}

std::optional<std::string> InputGapWatch::noteProcessing(double milliseconds,
                                                         const std::vector<StageMark>& marks) {
    lastProcessingMs = milliseconds;
    // Negated so that NaN also returns without a line.
    if (!(milliseconds >= slowFrameMs)) return std::nullopt;
    std::string line = "Langsames Bild: " + roundedText(milliseconds) + " ms (";
    double previous = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        if (i > 0) line += ", ";
        // Marks count from the frame's start, so the difference is the stage's own time: marks at
        // 0.03 and 0.12 print 30 and 90.
        line += marks[i].name + " " + roundedText((marks[i].seconds - previous) * 1000);
        previous = marks[i].seconds;
    }
    line += " ms)";
    return line;
}

void InputGapWatch::noteDrop(std::string_view reason) {
    // std::map's operator[] starts a new reason at 0.
    ++dropped[std::string(reason)];
}

void InputGapWatch::log(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) pipelineLog.notice("%{public}s", line);
}

void InputGapWatch::log(const std::optional<std::string>& line) {
    if (line) pipelineLog.notice("%{public}s", *line);
}

}  // namespace tessora
