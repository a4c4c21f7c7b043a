// mic-probe: the microphone pipeline of the application on the live PipeWire graph, without the
// rest of the application, for development and the session tests:
//   mic-probe [--effect E] [--delay-ms MS] [--input UID] [--test] [--no-default] [--private]
//             [--ring NAME] [--seconds S] [--recorders]
//   mic-probe install|remove|state [--bundle DIR] [--restart PROGRAM]
// The run prints every status text ("status <text>"), the levels every 0.5 s ("levels in <peak>
// out <peak>", the largest since the previous line), the usage watch's lists as JSON lines
// ({"viaTessora":[…]}, {"bypassing":[…]}, with --recorders {"recorders":[…]} whenever the
// streams the watch examined change) on stdout, and
// the pipeline's log on stderr. SIGINT, SIGTERM and the end of --seconds quit as the
// application does: the default input goes back to a real microphone first.
// Thread: main (Qt's event loop); signals arrive through a pipe it watches.

#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "InstallCommand.h"
#include "NorvKamera/microphone/LoginSession.h"
#include "NorvKamera/microphone/MicrophoneAccess.h"
#include "NorvKamera/microphone/MicrophoneLevels.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/microphone/MicrophoneSettings.h"
#include "NorvKamera/microphone/MicrophoneUsageWatch.h"
#include "NorvKamera/microphone/PrivacyModeQuelle.h"
#include "ProbeOptions.h"
#include "base/UserDefaults.h"
#include "platform/pipewire/LivePipeWireGraph.h"

namespace {

using namespace tessora;
using tessora::tools::ProbeOptions;

// The camera's privacy mode for the pipeline: one value for the whole run.
class FixedPrivacy final : public PrivacyModeQuelle {
public:
    explicit FixedPrivacy(PrivacyMode mode) : m_mode(mode) {}
    PrivacyMode privacyMode() const override { return m_mode; }
    void observePrivacyMode(std::function<void(PrivacyMode)>) override {}

private:
    PrivacyMode m_mode;
};

void printLine(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
}

nlohmann::ordered_json useJson(const std::vector<MicrophoneUse>& uses) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& use : uses) {
        nlohmann::ordered_json entry{{"app", use.app}, {"viaTessora", use.viaTessora}};
        entry["directDevice"] = use.directDevice ? nlohmann::ordered_json(*use.directDevice)
                                                 : nlohmann::ordered_json(nullptr);
        list.push_back(entry);
    }
    return list;
}

nlohmann::ordered_json recordersJson(const std::vector<MicrophoneUsageWatch::Recorder>& found) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& recorder : found) {
        list.push_back(nlohmann::ordered_json{{"name", recorder.name},
                                              {"pid", recorder.pid},
                                              {"identifiers", recorder.identifiers},
                                              {"devices", recorder.devices}});
    }
    return list;
}

// SIGINT and SIGTERM as readable events on the main thread: the handler only writes a byte
// into a pipe, whichever thread the signal lands on (libraries start threads of their own
// before main, so blocking the signals in every thread cannot be relied on).
int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const int saved = errno;
    const char byte = 1;
    (void)!::write(quitPipe[1], &byte, 1);
    errno = saved;
}

int catchQuitSignals() {
    if (::pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction action {};
    action.sa_handler = &onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return quitPipe[0];
}

// Stores what the options change before the pipeline reads its settings, so it starts with
// them as the application starts with the stored ones.
void storeSettings(base::UserDefaults& defaults, const ProbeOptions& options) {
    MicrophoneSettings settings = MicrophoneSettingsStore::read(defaults);
    if (options.delayMs) settings.delayMs = *options.delayMs;
    if (options.inputUID) settings.inputUID = *options.inputUID;
    settings.systemDefault = !options.noDefault;
    if (!MicrophoneSettingsStore(defaults).save(settings)) {
        std::fprintf(stderr, "mic-probe: die Mikrofon-Einstellungen lassen sich nicht speichern\n");
    }
}

int runPipeline(const ProbeOptions& options, int quitSignals) {
    base::UserDefaults defaults(base::UserDefaults::standardFile());
    storeSettings(defaults, options);

    platform::LivePipeWireGraph graph;
    auto console = std::make_shared<LoginSession>(QDBusConnection::systemBus());
    MicrophonePipeline pipeline(MicrophonePipeline::Services{
        .defaults = defaults,
        .graph = graph,
        .access = MicrophoneAccess::production(),
        .console = console,
        .ringName = options.ringName,
    });
    FixedPrivacy privacy(options.privacy ? PrivacyMode::frozen : PrivacyMode::live);

    QString shownStatus;
    const auto showStatus = [&] {
        if (pipeline.statusText() == shownStatus) return;
        shownStatus = pipeline.statusText();
        printLine("status " + shownStatus.toStdString());
    };
    QObject::connect(&pipeline, &MicrophonePipeline::statusChanged, showStatus);

    // The meters are sampled ten times a second; the largest value between two lines is shown.
    float inputPeak = 0;
    float outputPeak = 0;
    MicrophoneLevels& levels = pipeline.levels();
    QObject::connect(&levels, &MicrophoneLevels::inputChanged,
                     [&] { inputPeak = std::max(inputPeak, levels.input()); });
    QObject::connect(&levels, &MicrophoneLevels::outputChanged,
                     [&] { outputPeak = std::max(outputPeak, levels.output()); });
    MicrophoneUsageWatch& usage = pipeline.usage();
    std::string shownRecorders;
    const auto showRecorders = [&] {
        if (!options.recorders) return;
        const std::string line =
            nlohmann::ordered_json{{"recorders", recordersJson(usage.examined())}}.dump();
        if (line == shownRecorders) return;
        shownRecorders = line;
        printLine(line);
    };
    QTimer levelLines;
    levelLines.setInterval(500);
    QObject::connect(&levelLines, &QTimer::timeout, [&] {
        char line[80];
        std::snprintf(line, sizeof line, "levels in %.4f out %.4f", double(inputPeak),
                      double(outputPeak));
        printLine(line);
        inputPeak = levels.input();
        outputPeak = levels.output();
        // an evaluation that changes neither list notifies nobody, so look here as well
        showRecorders();
    });

    QObject::connect(&usage, &MicrophoneUsageWatch::viaTessoraChanged, [&] {
        printLine(nlohmann::json{{"viaTessora", usage.viaTessora()}}.dump());
        showRecorders();
    });
    QObject::connect(&usage, &MicrophoneUsageWatch::bypassingChanged, [&] {
        printLine(nlohmann::ordered_json{{"bypassing", useJson(usage.bypassing())}}.dump());
        showRecorders();
    });

    bool quitting = false;
    const auto quit = [&] {
        if (quitting) return;
        quitting = true;
        // Inert from here on, as during a removal, so nothing takes the default back. The
        // graph's metadata write has reached the daemon when restoreRealDefault returns.
        pipeline.setRemoving(true);
        pipeline.defaultInput().restoreRealDefault(pipeline.inputs());
        QCoreApplication::quit();
    };
    QSocketNotifier quitNotifier(quitSignals, QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, [&] {
        char bytes[16];
        while (::read(quitSignals, bytes, sizeof bytes) > 0) {
        }
        quit();
    });
    if (options.seconds) {
        QTimer::singleShot(int(*options.seconds * 1000.0), quit);
    }

    pipeline.setEffect(options.effect);
    pipeline.start(privacy);
    if (options.test) pipeline.setTesting(true);
    showStatus();
    levelLines.start();
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 2) {
        const std::string command = argv[1];
        if (command == "install" || command == "remove" || command == "state") {
            QCoreApplication app(argc, argv);
            return tessora::runInstallCommand(std::vector<std::string>(argv + 1, argv + argc));
        }
    }
    const auto parsed = tessora::tools::parseProbeOptions(argc, argv);
    if (const auto* error = std::get_if<tessora::tools::ProbeOptionError>(&parsed)) {
        std::fprintf(stderr, "mic-probe: %s\n%s", error->message.c_str(), tessora::tools::probeUsage);
        return 2;
    }
    const auto& options = std::get<ProbeOptions>(parsed);
    if (options.help) {
        std::fputs(tessora::tools::probeUsage, stdout);
        return 0;
    }
    // The pipeline's log belongs beside its output, not in the journal.
    ::setenv("TESSORA_LOG", "stderr", 1);
    const int quitSignals = catchQuitSignals();
    if (quitSignals < 0) {
        std::perror("mic-probe: pipe");
        return 1;
    }
    QCoreApplication app(argc, argv);
    return runPipeline(options, quitSignals);
}
