#pragma once
// The decisions of keeping the camera's input format: the capture session asks once a second
// (and on every device change) with what the camera runs now; the keeper says whether to note
// that another program holds the camera, to put the format back, or to give up because something
// keeps switching it. Thread: the capture's session queue; a plain value, no platform calls.
// Nothing fails.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessora {

struct FormatKeeper {
    // Not StreamFormatSpec: a rate of 0 means any rate, and the text leaves it out then.
    struct Shape {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t fps = 0;

        // "1280x720@30", or "640x480" when fps is 0.
        std::string text() const;

        friend bool operator==(const Shape&, const Shape&) = default;
    };

    enum class Action { report, restore, giveUp };

    struct Outcome {
        Action action = Action::report;
        std::string text;

        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // Restores within this window count toward giving up.
    static constexpr double window = 60;
    static constexpr int maxRestores = 5;
    // A restore comes at least this long after the previous one.
    static constexpr double minSpacing = 2;

    std::optional<Shape> wanted;
    bool waitReported = false;
    bool gaveUp = false;
    // Uptime seconds of recent restores, oldest first.
    std::vector<double> restores;

    // Nothing to do, or what to log and do; `now` in seconds of uptime.
    std::optional<Outcome> check(std::int64_t width, std::int64_t height, std::int64_t fps,
                                 bool inUseByAnotherApplication, double now);
};

}  // namespace tessora
