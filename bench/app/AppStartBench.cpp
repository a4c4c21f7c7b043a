// The application as a user starts it, with the camera extension and a meeting program's reader:
//   - launch to picture: from starting Tessora until a reader of the virtual camera gets the
//     camera's picture instead of the placeholder; median of 5 launches. Target: at most 2 s.
//   - idle CPU: the app's share of one core over 10 s with nobody reading the virtual camera.
//     Target: at most 2 %. The camera must stay off meanwhile: "Kamera läuft" in the app's log
//     fails the run.
//   - streaming CPU: the same with one reader at 1280x720@30.
// The extension and the app are our children, the app offscreen over a file camera showing a
// plain colour we made, with its settings in a private folder. Needs PipeWire: run it as
// tests/session/run build-bench/bench/app_start_bench; without the session it measures nothing.

#include <pipewire/pipewire.h>

#include <QColor>
#include <QImage>
#include <QString>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include "../Median.h"
#include "VideoReader.h"
#include "base/HostClock.h"
#include "base/Process.h"

namespace {

using namespace std::chrono_literals;
using namespace tessora;

constexpr int width = 1280, height = 720, fps = 30;
constexpr int launches = 5;
constexpr double measureSeconds = 10;
// Start-up work (windows, first camera list) is not the idle cost we are after.
constexpr double settleSeconds = 3;
// Generous bounds for a broken run, not measurements.
constexpr double pictureTimeout = 30;
constexpr double connectTimeout = 20;
// The file camera's colour, #2040C0, as BGRA bytes; a processed frame keeps it within a few steps.
constexpr std::array<int, 3> pictureBgr = {192, 64, 32};
constexpr int colourTolerance = 24;

double now() { return base::HostClock::monotonicSeconds(); }

bool waitUntil(double seconds, const auto& done) {
    const double giveUp = now() + seconds;
    while (!done()) {
        if (now() >= giveUp)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The camera's picture, told apart from the extension's placeholder (a dark fill with text) by
// the colour at two points away from the placeholder's text.
bool showsPicture(const bench::VideoReader::Frame& frame) {
    const std::size_t stride = frame.stride > 0 ? std::size_t(frame.stride) : std::size_t(width) * 4;
    for (const auto& [x, y] : {std::pair{width / 4, height / 4}, std::pair{3 * width / 4, height / 4}}) {
        const std::size_t at = std::size_t(y) * stride + std::size_t(x) * 4;
        if (at + 4 > frame.size)
            return false;
        for (int channel = 0; channel < 3; ++channel) {
            if (std::abs(int(frame.pixels[at + channel]) - pictureBgr[channel]) > colourTolerance)
                return false;
        }
    }
    return true;
}

// A meeting program's view of the virtual camera: when the picture first came since the last
// reset, and how many frames of each kind arrived. Thread: the counts are written on the
// reader's thread and read on ours.
class PictureReader {
public:
    PictureReader()
        : m_reader({.name = "app_start_bench", .width = width, .height = height, .fps = fps},
                   [this](const bench::VideoReader::Frame& frame) { note(frame); }) {}

    void reset() { m_firstPicture.store(0); }
    // Monotonic seconds of the first picture since reset(), 0 before it.
    double firstPicture() const { return m_firstPicture.load(); }
    std::uint64_t pictures() const { return m_pictures.load(); }
    std::uint64_t placeholders() const { return m_placeholders.load(); }

private:
    void note(const bench::VideoReader::Frame& frame) {
        if (!showsPicture(frame)) {
            ++m_placeholders;
            return;
        }
        ++m_pictures;
        double none = 0;
        m_firstPicture.compare_exchange_strong(none, frame.arrived);
    }

    std::atomic<double> m_firstPicture = 0;
    std::atomic<std::uint64_t> m_pictures = 0;
    std::atomic<std::uint64_t> m_placeholders = 0;
    // Last: it stops delivering before the counts go.
    bench::VideoReader m_reader;
};

// A child's stderr as it arrives: copied to a file for a look afterwards, and searched.
// Thread: a reader thread of its own; the queries from any.
class LogWatch {
public:
    LogWatch(base::UniqueFd fd, const std::filesystem::path& file)
        : m_fd(std::move(fd)), m_file(file), m_thread([this] { read(); }) {}
    ~LogWatch() {
        m_stop = true;
        m_thread.join();
    }
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;

    bool contains(std::string_view text) const {
        const std::lock_guard lock(sperre);
        return m_text.find(text) != std::string::npos;
    }
    bool waitFor(std::string_view text, double seconds) const {
        return waitUntil(seconds, [&] { return contains(text); });
    }

private:
    void read() {
        std::array<char, 4096> buffer{};
        while (!m_stop) {
            pollfd item{m_fd.get(), POLLIN, 0};
            if (::poll(&item, 1, 100) != 1)
                continue;
            const ssize_t got = ::read(m_fd.get(), buffer.data(), buffer.size());
            if (got <= 0)
                return;
            m_file.write(buffer.data(), got);
            m_file.flush();
            const std::lock_guard lock(sperre);
            m_text.append(buffer.data(), std::size_t(got));
        }
    }

    base::UniqueFd m_fd;
    std::ofstream m_file;
    mutable std::mutex sperre;
    std::string m_text;
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

struct Child {
    base::ChildProcess process;
    std::unique_ptr<LogWatch> log;
};

// What the children may see of ours: the session's PipeWire and D-Bus, no display.
constexpr std::array<std::string_view, 13> passedOn = {
    "PATH", "HOME", "USER", "LOGNAME", "LANG", "LC_*", "TZ", "TMPDIR", "XDG_*",
    "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_*", "WIREPLUMBER_*", "SPA_*"};

void setVariable(std::vector<std::string>& environment, const std::string& name,
                 const std::string& value) {
    const std::string prefix = name + "=";
    std::erase_if(environment, [&](const std::string& entry) { return entry.starts_with(prefix); });
    environment.push_back(prefix + value);
}

std::optional<Child> spawn(const std::string& executable, std::vector<std::string> arguments,
                           std::vector<std::string> environment, const std::filesystem::path& log) {
    auto spawned = base::ChildProcess::spawn({
        .executable = executable,
        .arguments = std::move(arguments),
        .environment = std::move(environment),
        .stdoutMode = base::StreamMode::null,
        .stderrMode = base::StreamMode::pipe,
        .terminateGrace = std::chrono::milliseconds(8000),
    });
    if (!spawned) {
        std::fprintf(stderr, "app_start_bench: %s startet nicht: %s\n", executable.c_str(),
                     base::describe(spawned.error()).c_str());
        return std::nullopt;
    }
    Child child;
    child.process = std::move(*spawned);
    child.log = std::make_unique<LogWatch>(child.process.takeStderr(), log);
    return child;
}

// Ends the app as the desktop does at logout, and waits for it.
bool stop(Child& child) {
    (void)child.process.terminate();
    const auto status = child.process.waitFor(10s);
    child.log.reset();
    return status.hasValue();
}

// User and system CPU seconds of the whole process, from /proc/<pid>/stat.
std::optional<double> cpuSeconds(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The name in parentheses may hold spaces; the fields after it start with the state.
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14)
            user = std::stoull(field);
        else if (index == 15)
            system = std::stoull(field);
    }
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

// Percent of one core over measureSeconds.
std::optional<double> cpuPercent(pid_t pid) {
    const auto before = cpuSeconds(pid);
    const double start = now();
    std::this_thread::sleep_for(std::chrono::duration<double>(measureSeconds));
    const auto after = cpuSeconds(pid);
    if (!before || !after)
        return std::nullopt;
    return 100 * (*after - *before) / (now() - start);
}

// The three measurements in a row, over one extension and one settings folder. Thread: main.
class Bench {
public:
    Bench(std::filesystem::path folder, std::string app, std::string extension)
        : m_folder(std::move(folder)), m_app(std::move(app)), m_extension(std::move(extension)) {}
    // The folder stays where a run failed, for its logs.
    ~Bench() {
        std::error_code ignored;
        if (!m_keepFolder)
            std::filesystem::remove_all(m_folder, ignored);
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    int run() {
        const std::filesystem::path picture = m_folder / "farbe.png";
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(0x20, 0x40, 0xC0));
        if (!image.save(QString::fromStdString(picture.string()), "PNG")) {
            std::fprintf(stderr, "app_start_bench: %s nicht geschrieben\n", picture.c_str());
            return 1;
        }
        m_appEnvironment = base::copyEnvironment(passedOn);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            setVariable(m_appEnvironment, name, (m_folder / name).string());
        setVariable(m_appEnvironment, "QT_QPA_PLATFORM", "offscreen");
        setVariable(m_appEnvironment, "QT_QUICK_BACKEND", "software");
        setVariable(m_appEnvironment, "TESSORA_CAMERA", "file:" + picture.string());
        setVariable(m_appEnvironment, "TESSORA_LOG", "stderr");

        std::error_code error;
        const std::string appPath = std::filesystem::canonical(m_app, error).string();
        auto extension = spawn(m_extension, {"--app-path", appPath, "--loopback", "none"},
                               base::copyEnvironment(passedOn), m_folder / "extension.log");
        if (!extension)
            return 1;
        const int status = measure();
        (void)stop(*extension);
        return status;
    }

private:
    std::optional<Child> launchApp() {
        return spawn(m_app, {"--panel-window"}, m_appEnvironment,
                     m_folder / ("app-" + std::to_string(++m_launches) + ".log"));
    }

    int fail(const std::string& text) {
        std::fprintf(stderr, "app_start_bench: %s (Logs in %s)\n", text.c_str(), m_folder.c_str());
        m_keepFolder = true;
        return 1;
    }

    int measure() {
        std::vector<double> seconds;
        {
            PictureReader reader;
            if (!waitUntil(connectTimeout, [&] { return reader.placeholders() > 0; }))
                return fail("der Leser bekommt kein Bild der Erweiterung (PipeWire erreichbar?)");
            for (int launch = 0; launch < launches; ++launch) {
                // The previous app is gone once the placeholder shows again.
                const auto placeholders = reader.placeholders();
                if (!waitUntil(connectTimeout, [&] { return reader.placeholders() > placeholders; }))
                    return fail("der Platzhalter kommt nicht zurück");
                reader.reset();
                const double launched = now();
                auto app = launchApp();
                if (!app)
                    return 1;
                if (!waitUntil(pictureTimeout, [&] { return reader.firstPicture() > 0; }))
                    return fail("kein Kamerabild beim Leser nach " +
                                std::to_string(int(pictureTimeout)) + " s");
                seconds.push_back(reader.firstPicture() - launched);
                std::printf("Start %d: erstes Kamerabild nach %.2f s\n", launch + 1, seconds.back());
                if (!stop(*app))
                    return fail("die App endet nicht auf SIGTERM");
            }
        }
        std::printf("Start bis zum ersten Kamerabild: Median %.2f s über %d Starts (Ziel: ≤ 2 s)\n",
                    tessora::bench::medianOf(seconds), launches);
        std::fflush(stdout);

        auto app = launchApp();
        if (!app)
            return 1;
        if (!app->log->waitFor("Mit der Tessora verbunden (", connectTimeout))
            return fail("die App verbindet sich nicht mit der Erweiterung");
        std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
        const auto idle = cpuPercent(app->process.pid());
        if (!idle)
            return fail("/proc/<pid>/stat der App nicht lesbar");
        if (app->log->contains("Kamera läuft"))
            return fail("„Kamera läuft“ ohne Leser: die Kamera muss aus bleiben");
        std::printf("CPU der App ohne Leser: %.2f %% eines Kerns über %.0f s (Ziel: ≤ 2 %%)\n",
                    *idle, measureSeconds);
        std::fflush(stdout);

        PictureReader reader;
        if (!waitUntil(pictureTimeout, [&] { return reader.firstPicture() > 0; }))
            return fail("kein Kamerabild beim Leser");
        std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
        const auto pictures = reader.pictures();
        const auto streaming = cpuPercent(app->process.pid());
        if (!streaming)
            return fail("/proc/<pid>/stat der App nicht lesbar");
        std::printf("CPU der App mit einem Leser bei %dx%d@%d: %.2f %% eines Kerns über %.0f s "
                    "(%.1f Bilder/s beim Leser)\n",
                    width, height, fps, *streaming, measureSeconds,
                    double(reader.pictures() - pictures) / measureSeconds);
        if (!stop(*app))
            return fail("die App endet nicht auf SIGTERM");
        return 0;
    }

    std::filesystem::path m_folder;
    std::string m_app;
    std::string m_extension;
    std::vector<std::string> m_appEnvironment;
    int m_launches = 0;
    bool m_keepFolder = false;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string app = std::string(TESSORA_BINARY_DIR) + "/bin/Tessora";
    const std::string extension =
        std::string(TESSORA_BINARY_DIR) + "/src/camera-extension/camera-extension";
    for (const std::string& path : {app, extension}) {
        if (::access(path.c_str(), X_OK) != 0) {
            std::printf("app_start_bench: %s fehlt; misst nichts\n", path.c_str());
            return 0;
        }
    }
    if (std::getenv("TESSORA_SESSION_DIR") == nullptr) {
        std::printf("app_start_bench: braucht PipeWire; aufzurufen als tests/session/run "
                    "build-bench/bench/app_start_bench. Misst nichts.\n");
        return 0;
    }
    char pattern[] = "/tmp/app-start-bench-XXXXXX";
    const char* folder = ::mkdtemp(pattern);
    if (folder == nullptr) {
        std::perror("app_start_bench: mkdtemp");
        return 1;
    }
    pw_init(&argc, &argv);
    int status = 0;
    {
        Bench bench(folder, app, extension);
        status = bench.run();
    }
    pw_deinit();
    return status;
}
