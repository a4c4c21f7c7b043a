#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/Log.h"
#include "camera-extension/BufferShortage.h"

namespace tessora::camera {
namespace {

constexpr std::uint64_t ms = 1'000'000;
const std::string empty = "error provider kein Pixelpuffer frei: 11";

std::string freeAgain(int dropped) {
    return "notice provider Pixelpuffer wieder frei: " + std::to_string(dropped) +
           " Bilder ohne Puffer verworfen";
}

// Guards the flood of one error line per frame while a reader was slow: a full pool logs once
// when it runs dry and once with the count when the reader keeps up again.
TEST(BufferShortage, AnEpisodeLogsItsStartAndItsCountNotEveryFrame) {
    struct Event {
        enum { drop, send, stop } kind;
        std::uint64_t atNs = 0;
    };
    struct Case {
        const char* what;
        std::vector<Event> events;
        std::vector<std::string> lines;
    };
    // A 30 fps stream: a frame every 33 ms.
    const auto frames = [](auto kind, std::uint64_t fromMs, int count) {
        std::vector<Event> events;
        for (int i = 0; i < count; ++i) {
            events.push_back({kind, (fromMs + 33 * static_cast<std::uint64_t>(i)) * ms});
        }
        return events;
    };
    const auto join = [](std::vector<std::vector<Event>> parts) {
        std::vector<Event> all;
        for (auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    // A slow reader that frees a buffer for every third frame, for two seconds.
    std::vector<Event> slow;
    for (int i = 0; i < 60; ++i) {
        slow.push_back({i % 3 == 0 ? Event::send : Event::drop, 33 * static_cast<std::uint64_t>(i) * ms});
    }
    const Case cases[] = {
        {"frames that all go out", frames(Event::send, 0, 90), {}},
        {"a stalled reader, then a second of frames",
         join({frames(Event::drop, 0, 200), frames(Event::send, 6600, 31)}),
         {empty, freeAgain(200)}},
        {"frames out again, but not for a second yet",
         join({frames(Event::drop, 0, 10), frames(Event::send, 330, 20)}), {empty}},
        {"a slow reader stays one episode", join({slow, frames(Event::send, 2000, 40)}),
         {empty, freeAgain(40)}},
        {"the stream stops in an episode", join({frames(Event::drop, 0, 5), {{Event::stop}}}),
         {empty, freeAgain(5)}},
        {"a stop without an episode", {{Event::stop}, {Event::stop}}, {}},
        {"two episodes",
         join({frames(Event::drop, 0, 3), frames(Event::send, 100, 40),
               frames(Event::drop, 2000, 2), {{Event::stop}}}),
         {empty, freeAgain(3), empty, freeAgain(2)}},
    };
    for (const Case& c : cases) {
        base::LogCapture capture;
        BufferShortage shortage;
        for (const Event& event : c.events) {
            switch (event.kind) {
                case Event::drop: shortage.dropped(event.atNs, 11); break;
                case Event::send: shortage.sent(event.atNs); break;
                case Event::stop: shortage.stopped(); break;
            }
        }
        EXPECT_EQ(capture.lines(), c.lines) << c.what;
    }
}

}  // namespace
}  // namespace tessora::camera
