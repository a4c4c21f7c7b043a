/*
 * Decides which picture the source output gets: an app frame as soon as it arrives, or the
 * placeholder from a timer when no app frame came for 500 ms. The public methods forward to one
 * State, which holds the demand, the client names, the active format and the counters. The first
 * startSource sets the timer going and the last stopSource ends it, so the two calls must come in
 * pairs. Changes to demand, format or names end in announceNow with a fresh snapshot.
 */
#include "camera-extension/KameraDevice.h"

#include <set>
#include <utility>

#include "base/Log.h"
#include "camera-extension/Placeholder.h"

namespace tessora::camera {

namespace {

constexpr base::Log log{"software.ombrelon.tessora.extension", "provider"};

// App frames younger than this keep the placeholder away.
constexpr std::uint64_t sinkFreshNs = 500'000'000;
// The statistics line comes once a minute, or after 5 s when something went wrong.
constexpr std::uint64_t statisticsSpanNs = 60'000'000'000;
constexpr std::uint64_t troubledStatisticsSpanNs = 5'000'000'000;

// Whole nanoseconds, rounded down: 30 fps gives 33,333,333 and 60 fps gives 16,666,666. A format
// with fps 0 would divide by zero; the offered ones have 30 or 60.
std::uint64_t framePeriodNs(const StreamFormatSpec& format) {
    return 1'000'000'000ull / static_cast<std::uint64_t>(format.fps);
}

}  // namespace

// The timer callback holds this object's address, so it stays in one place behind the unique_ptr.
// The loop and the output are only referenced and must outlive the device.
struct KameraDevice::State {
    DeviceLoop& loop;
    SourceOutput& output;
    std::function<void(const PropsMessage&)> announce;

    std::int64_t sourceClients = 0;  // the demand, never below 0
    std::map<std::string, std::string> sourceApps;
    DeviceLoop::Handle timer = 0;
    // Starts at 0, which counts as stale once the clock is past 500 ms, so placeholders run until
    // the app sends.
    std::uint64_t lastSinkFrameAt = 0;
    // Empty while nothing was sent since the last idle time; then neither comparison below holds,
    // and the first picture is not marked as a discontinuity.
    std::optional<bool> lastSentFromSink;  // true: an app frame, false: a placeholder
    struct Counts {
        std::int64_t fromSink = 0;
        std::int64_t sent = 0;
        std::int64_t failed = 0;
        std::int64_t placeholders = 0;
    } counts;
    // 0 means that no span is open; the next call of statistics() opens one.
    std::uint64_t countsSince = 0;
    int activeIndex = 0;
    std::unordered_map<StreamFormatSpec, std::vector<std::byte>> placeholders;
    std::filesystem::path font = placeholderFont();

    State(DeviceLoop& deviceLoop, SourceOutput& sourceOutput,
          std::function<void(const PropsMessage&)> onAnnounce)
        : loop(deviceLoop), output(sourceOutput), announce(std::move(onAnnounce)) {}

    const StreamFormatSpec& active() const { return formats()[static_cast<std::size_t>(activeIndex)]; }

    void announceNow(const PropsMessage& props) const {
        if (announce) {
            announce(props);
        }
    }

    // The handle goes back to 0 with the cancel, because changeFormat reads a non-zero timer as
    // "running".
    void cancelTimer() {
        if (timer != 0) {
            loop.cancelTimer(std::exchange(timer, 0));
        }
    }

    // The interval is fixed when a timer is added, so a new format needs a new timer. The delay of
    // 0 brings the first tick on the next loop turn instead of one period later.
    void restartTimer() {
        cancelTimer();
        timer = loop.addTimer(0, framePeriodNs(active()), [this] { tick(); });
    }

    void tick() {
        // Before a consumer streams there is nowhere to send, and nothing to count or report.
        if (!output.streaming()) {
            return;
        }
        const std::uint64_t now = loop.nowNs();
        statistics(now);
        // The app is still sending: at 30 fps the limit allows a gap of about 15 frames before a
        // placeholder steps in.
        if (now - lastSinkFrameAt < sinkFreshNs) {
            return;
        }
        const StreamFormatSpec& format = active();
        const bool discontinuity = lastSentFromSink == true;
        // Only a picture that was really sent changes lastSentFromSink, so the discontinuity mark
        // is repeated until one gets through.
        if (output.send(placeholder(), format, loop.nowNs(), discontinuity) == SendOutcome::sent) {
            ++counts.placeholders;
            lastSentFromSink = false;
        }
    }

    // The active format's placeholder, drawn the first time it is needed.
    BgraFrame placeholder() {
        // The returned frame points into the cached bytes. Entries are not erased, and
        // unordered_map keeps its elements in place when it grows, so the pointer holds as long as
        // the State.
        const StreamFormatSpec& format = active();
        auto picture = placeholders.find(format);
        if (picture == placeholders.end()) {
            picture = placeholders.emplace(format, renderPlaceholder(format, font)).first;
        }
        return {picture->second.data(), static_cast<int>(format.width),
                static_cast<int>(format.height), static_cast<int>(format.width) * 4};
    }

    void statistics(std::uint64_t now) {
        if (countsSince == 0) {
            countsSince = now;
            counts = {};
            return;
        }
        // Placeholders count as trouble too: with the app silent, a line comes about every 5 s, at
        // 30 fps with some 150 of them.
        const std::uint64_t span = now - countsSince;
        if (span >= statisticsSpanNs ||
            (span >= troubledStatisticsSpanNs && (counts.failed > 0 || counts.placeholders > 0))) {
            log.notice("%llu s: %ld von der App, %ld weitergegeben, %ld nicht skalierbar, %ld "
                       "Hinweisbilder; %{public}s, Bedarf %ld",
                       span / 1'000'000'000ull, counts.fromSink, counts.sent, counts.failed,
                       counts.placeholders, active().text(), sourceClients);
            counts = {};
            countsSince = now;
        }
    }

    void relay(const BgraFrame& frame) {
        const std::uint64_t now = loop.nowNs();
        // Even unwatched, so that no placeholder follows at once while the app sends.
        lastSinkFrameAt = now;
        if (sourceClients <= 0 || frame.data == nullptr) {
            return;
        }
        const bool discontinuity = lastSentFromSink == false;
        const SendOutcome outcome = output.send(frame, active(), now, discontinuity);
        // Not counted, as in tick(): the numbers cover only frames that had somewhere to go.
        // Outcomes other than sent and conversionFailed raise fromSink alone, so fromSink can
        // exceed sent plus failed.
        if (outcome == SendOutcome::notStreaming) {
            return;
        }
        ++counts.fromSink;
        if (outcome == SendOutcome::conversionFailed) {
            ++counts.failed;
        } else if (outcome == SendOutcome::sent) {
            ++counts.sent;
            lastSentFromSink = true;
        }
    }

    // The set sorts the names and drops duplicates: two ids both named "firefox" are listed once,
    // while the demand is counted apart from the names. Without clients the text is empty.
    PropsMessage snapshot() const {
        const std::set<std::string> names = [this] {
            std::set<std::string> distinct;
            for (const auto& entry : sourceApps) {
                distinct.insert(entry.second);
            }
            return distinct;
        }();
        std::string clients;
        for (const std::string& name : names) {
            if (!clients.empty()) {
                clients += ',';
            }
            clients += name;
        }
        return {std::to_string(sourceClients), active().text(), std::move(clients)};
    }
};

// The position is the index that changeFormat takes, and index 0 is active at the start, so
// reordering the entries changes both.
const std::array<StreamFormatSpec, 4>& KameraDevice::formats() {
    static const std::array<StreamFormatSpec, 4> offered{{
        {1280, 720, 30},
        {1920, 1080, 30},
        {1280, 720, 60},
        {1920, 1080, 60},
    }};
    return offered;
}

DeviceMessage KameraDevice::deviceMessage() {
    DeviceMessage message{DeviceIdentity::uid, DeviceIdentity::model, DeviceIdentity::name, {}};
    for (const StreamFormatSpec& format : formats()) {
        message.formats.push_back(format.text());
    }
    return message;
}

KameraDevice::KameraDevice(DeviceLoop& loop, SourceOutput& output,
                           std::function<void(const PropsMessage&)> announce)
    : m_state(std::make_unique<State>(loop, output, std::move(announce))) {}

// A timer left in the loop would call tick() on a destroyed State.
KameraDevice::~KameraDevice() {
    m_state->cancelTimer();
}

// Called once per consumer. A further start replaces the running timer too, so the new reader can
// get a placeholder on the next turn if no app frame is fresh.
void KameraDevice::startSource() {
    State& s = *m_state;
    ++s.sourceClients;
    // Drawn now, while a reader connects, rather than at the first tick: the first draw of a
    // large picture takes longer than a frame, and app frames arriving meanwhile wait.
    s.placeholder();
    s.restartTimer();
    log.notice("Quelle läuft, Bedarf %ld", s.sourceClients);
    s.announceNow(s.snapshot());
}

// Going from 2 to 1 leaves the timer and the names alone; going from 1 to 0 clears them. A stop
// without a start stays at 0 and clears again, which does no harm.
void KameraDevice::stopSource() {
    State& s = *m_state;
    const std::int64_t old = s.sourceClients;
    s.sourceClients = old - 1 < 0 ? 0 : old - 1;
    if (old <= 1) {
        // Back to idle: the format, the placeholders and the time of the last app frame stay.
        s.cancelTimer();
        s.countsSince = 0;
        s.counts = {};
        s.lastSentFromSink.reset();
        s.sourceApps.clear();
    }
    log.notice("Quelle steht, Bedarf %ld", s.sourceClients);
    s.announceNow(s.snapshot());
}

void KameraDevice::changeFormat(int index) {
    State& s = *m_state;
    // An index out of range or already active changes nothing and announces nothing.
    if (index < 0 || index >= static_cast<int>(formats().size()) || index == s.activeIndex) {
        return;
    }
    s.activeIndex = index;
    // Without a timer nobody watches; the new index is enough, and the next startSource draws and
    // times by it.
    if (s.timer != 0) {
        s.placeholder();  // as in startSource, before the app hears of the format
        s.restartTimer();
    }
    log.notice("Format %{public}s", s.active().text());
    s.announceNow(s.snapshot());
}

void KameraDevice::recordClient(const std::string& id, const std::string& name) {
    State& s = *m_state;
    s.sourceApps[id] = name;
    s.announceNow(s.snapshot());
}

void KameraDevice::removeClient(const std::string& id) {
    State& s = *m_state;
    // The last stopSource may have cleared the id already; its later removal then stays silent.
    if (s.sourceApps.erase(id) > 0) {
        s.announceNow(s.snapshot());
    }
}

void KameraDevice::relay(const BgraFrame& frame) {
    m_state->relay(frame);
}

BgraFrame KameraDevice::placeholder() {
    return m_state->placeholder();
}

PropsMessage KameraDevice::snapshot() const {
    return m_state->snapshot();
}

const StreamFormatSpec& KameraDevice::activeFormat() const {
    return m_state->active();
}

int KameraDevice::activeIndex() const {
    return m_state->activeIndex;
}

std::int64_t KameraDevice::demand() const {
    return m_state->sourceClients;
}

void KameraDevice::setPlaceholderFont(std::filesystem::path font) {
    m_state->font = std::move(font);
}

}  // namespace tessora::camera
