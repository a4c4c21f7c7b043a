#include "support/panel/PanelViews.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QQuickItem>
#include <QQuickWindow>
#include <QThread>
#include <QTimer>

#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/camera/FrameView.h"
#include "NorvKamera/camera/PreviewHub.h"
#include "NorvKamera/interpreter/TestVerzeichnis.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/panel/HintList.h"
#include "NorvKamera/panel/MenuBarPanel.h"
#include "NorvKamera/panel/PanelMirror.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"
#include "base/Paths.h"
#include "base/PixelBufferViews.h"
#include "platform/FakePipeWireGraph.h"
#include "platform/ui/QmlHost.h"
#include "platform/ui/UiClock.h"
#include "support/interpreter/SteuerungsProbe.h"
#include "support/panel/PanelShotModel.h"
#include "support/ui/ViewCatalogue.h"

namespace tessora::test {

namespace {

QString panelType(const char* name) { return QStringLiteral("Tessora/") + QLatin1String(name); }

using Art = ZudadavizerLage::Art;

// [x, y, width, height] in source pixels.
std::optional<cv::Rect2d> rectOf(FixtureObject& object, const QString& key) {
    const QJsonArray values = object.array(key);
    if (values.size() != 4) {
        object.fail(key, QStringLiteral("erwartet [x, y, Breite, Höhe]"));
        return std::nullopt;
    }
    return cv::Rect2d(values[0].toDouble(), values[1].toDouble(), values[2].toDouble(),
                      values[3].toDouble());
}

// "stats": the pipeline's measurements, as far as a fixture gives them.
PipelineStats statsOf(FixtureObject& object) {
    PipelineStats stats;
    if (object.has(QStringLiteral("sourceSize"))) {
        const QJsonArray size = object.array(QStringLiteral("sourceSize"));
        if (size.size() == 2) {
            stats.sourceSize = cv::Size2d(size[0].toDouble(), size[1].toDouble());
        } else {
            object.fail(QStringLiteral("sourceSize"), QStringLiteral("erwartet [Breite, Höhe]"));
        }
    }
    const std::pair<const char*, cv::Rect2d PipelineStats::*> rects[] = {
        {"crop", &PipelineStats::crop},
        {"framedCrop", &PipelineStats::framedCrop},
        {"fullCrop", &PipelineStats::fullCrop},
    };
    for (const auto& [key, field] : rects) {
        if (!object.has(QLatin1String(key))) continue;
        if (const auto rect = rectOf(object, QLatin1String(key))) stats.*field = *rect;
    }
    if (object.has(QStringLiteral("face"))) stats.face = rectOf(object, QStringLiteral("face"));
    const std::pair<const char*, std::optional<double> PipelineStats::*> lumas[] = {
        {"faceLuma", &PipelineStats::faceLuma},
        {"frameLuma", &PipelineStats::frameLuma},
    };
    for (const auto& [key, field] : lumas) {
        if (object.has(QLatin1String(key))) stats.*field = object.number(QLatin1String(key));
    }
    if (object.has(QStringLiteral("quality"))) {
        const QJsonArray quality = object.array(QStringLiteral("quality"));
        if (quality.size() == 2) {
            stats.quality = CropQuality{quality[0].toInteger(), quality[1].toInteger()};
        } else {
            object.fail(QStringLiteral("quality"),
                        QStringLiteral("erwartet [wirksame Höhe, Ausgabehöhe]"));
        }
    }
    stats.fps = object.number(QStringLiteral("fps"), 0);
    stats.tracking = object.boolean(QStringLiteral("tracking"), false);
    stats.figure = object.boolean(QStringLiteral("figure"), false);
    stats.autoAway = object.boolean(QStringLiteral("autoAway"), false);
    return stats;
}

// "interpreter": a ZudadavizerLage::Art by name, reached by the model's own choice over the
// scripted controller. `entwickler` has no way in through the controller.
std::optional<Art> interpreterArtOf(FixtureObject& state) {
    if (!state.has(QStringLiteral("interpreter"))) return std::nullopt;
    const QString name = state.text(QStringLiteral("interpreter"));
    bool known = false;
    const int value = QMetaEnum::fromType<Art>().keyToValue(name.toLatin1().constData(), &known);
    if (!known) {
        state.fail(QStringLiteral("interpreter"), QStringLiteral("unbekannte Lage „%1“").arg(name));
        return std::nullopt;
    }
    const auto art = static_cast<Art>(value);
    if (art == Art::entwickler) {
        state.fail(QStringLiteral("interpreter"),
                   QStringLiteral("„entwickler“ erreicht keine Bedienung der Steuerung"));
        return std::nullopt;
    }
    return art;
}

void reachInterpreter(PanelShotModel& shot, Art art, FixtureObject& state) {
    AppModel& model = shot.model();
    ZudadavizerEinstellungen einstellungen = testEinstellungen();
    switch (art) {
    case Art::aus:
        return;
    case Art::fehler:
        shot.interpreterRuns().scheitern = "Die Übersetzung ließ sich nicht starten.";
        break;
    case Art::paarFehlt:
        einstellungen.wahl.fremd = "ja";  // no pair in the catalogue
        break;
    case Art::nichts:
        einstellungen.wahl.hoerenUebersetzt = false;
        einstellungen.wahl.sprechenUebersetzt = false;
        break;
    case Art::laeuft:
    case Art::paketeFehlen:
    case Art::entwickler:
        break;
    }
    AppSettings settings = model.settings();
    settings.setZudadavizerEinstellungen(einstellungen);
    model.setSettings(std::move(settings));
    shot.settle();
    if (model.zudadavizer().lage().art != art) {
        state.fail(QStringLiteral("interpreter"),
                   QStringLiteral("die Steuerung kam nicht in diese Lage, sondern in „%1“")
                       .arg(QLatin1String(QMetaEnum::fromType<Art>().valueToKey(
                           static_cast<int>(model.zudadavizer().lage().art)))));
    }
}

// "clip": {"kind": "recording" | "saving" | "saved" | "failed", "seconds": ..., "text": ...}.
// A recording started `seconds` before the fixture's clock; a saved clip that long.
void reachClip(PanelShotModel& shot, FixtureObject& clip, const QDateTime& now) {
    AppModel& model = shot.model();
    const QString kind = clip.text(QStringLiteral("kind"));
    const double seconds = clip.number(QStringLiteral("seconds"), 0);
    const std::string text = clip.text(QStringLiteral("text")).toStdString();
    if (kind == QLatin1String("recording") || kind == QLatin1String("saving")) {
        shot.clock().setWallTime(static_cast<double>(now.toMSecsSinceEpoch()) / 1000.0 - seconds);
        model.startClip();
        // The finish waits for a delayed call, which never runs in a shot.
        if (kind == QLatin1String("saving")) model.stopClip();
    } else if (kind == QLatin1String("saved")) {
        ClipRecorder::Result result;
        result.url = base::Paths::videos() / "Tessora" / "Tessora 2026-02-01 09.05.03.mp4";
        result.seconds = seconds;
        model.finishClip(result);
    } else if (kind == QLatin1String("failed")) {
        model.finishClip(ClipRecorder::Failure::writer(text));
    } else {
        clip.fail(QStringLiteral("kind"), QStringLiteral("unbekannter Zustand „%1“").arg(kind));
    }
}

using MicrophoneKind = MicrophonePipeline::Status::Kind;
using DriverKind = MicrophoneDriverInstaller::State::Kind;

// The statuses a fixture can name. `running` needs a capture from a real PipeWire daemon, which
// a shot never reaches.
constexpr std::pair<const char*, MicrophoneKind> microphoneKinds[] = {
    {"idle", MicrophoneKind::idle},
    {"failed", MicrophoneKind::failed},
    {"noInput", MicrophoneKind::noInput},
    {"mutedByHand", MicrophoneKind::mutedByHand},
    {"muted", MicrophoneKind::muted},
};

const char* microphoneKindName(MicrophoneKind kind) {
    for (const auto& [name, value] : microphoneKinds) {
        if (value == kind) return name;
    }
    return kind == MicrophoneKind::running ? "running" : "?";
}

// A source node as the session manager publishes it; `running` while a program pulls from it.
std::uint32_t addSource(platform::FakePipeWireGraph& graph, const std::string& mediaClass,
                        const std::string& uid, const std::string& name, bool running) {
    platform::GraphNode node;
    node.props = {{"media.class", mediaClass},
                  {"node.name", uid},
                  {"node.description", name},
                  {"audio.channels", "1"},
                  {"audio.rate", "48000"}};
    node.state = running ? platform::GraphNodeState::running : platform::GraphNodeState::suspended;
    node.outputPorts = 1;
    return graph.addNode(std::move(node));
}

// A meeting program's recording stream, running and linked to `source`.
void addRecorder(platform::FakePipeWireGraph& graph, const std::string& app,
                 std::uint32_t source) {
    platform::GraphNode node;
    node.props = {{"media.class", "Stream/Input/Audio"}, {"application.id", app}};
    node.client = graph.addClient({});
    node.state = platform::GraphNodeState::running;
    node.inputPorts = 1;
    const std::uint32_t stream = graph.addNode(std::move(node));
    graph.addLink(platform::GraphLink{.outputNode = source,
                                      .inputNode = stream,
                                      .state = platform::GraphLinkState::active});
}

// "microphone": {"driver": "installed" | "missingInApp", "lastError": true, "status": ...,
// "muted": ..., "inputs": [{"uid", "name"}], "viaTessora": [app, ...],
// "bypassing": [{"app", "device"}]}. The devices and programs go into the scripted graph, the
// plug-in onto the disk where the installer looks, and the pipeline starts as the model starts
// it; the reached driver state and status are checked against the fixture's.
void reachMicrophone(PanelShotModel& shot, FixtureObject& microphone) {
    AppModel& model = shot.model();
    MicrophonePipeline& pipeline = model.microphone();
    platform::FakePipeWireGraph& graph = shot.microphoneGraph();
    if (microphone.has(QStringLiteral("muted")))
        pipeline.setMuted(microphone.boolean(QStringLiteral("muted")));
    // Only the mute is a setting of its own; every other key needs the pipeline started.
    constexpr const char* startKeys[] = {"driver", "lastError", "status",
                                         "inputs", "viaTessora", "bypassing"};
    const auto given = [&](const char* key) { return microphone.has(QLatin1String(key)); };
    if (std::none_of(std::begin(startKeys), std::end(startKeys), given)) return;

    // The app carries no plug-in in a shot, so only these two states have a way in.
    const QString driver = microphone.text(QStringLiteral("driver"), QStringLiteral("installed"));
    std::optional<DriverKind> driverKind;
    if (driver == QLatin1String("installed")) {
        driverKind = DriverKind::installed;
        const std::filesystem::path folder =
            shot.dataHome() / "software.ombrelon.tessora" / "pipewire-0.3" / "TessoraMicrophone";
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "version") << "4\n";
    } else if (driver == QLatin1String("missingInApp")) {
        driverKind = DriverKind::missingInApp;
    } else {
        microphone.fail(QStringLiteral("driver"),
                        QStringLiteral("kein Weg in den Zustand „%1“").arg(driver));
    }

    std::vector<std::pair<std::string, std::uint32_t>> inputs;
    for (FixtureObject* input : microphone.objects(QStringLiteral("inputs"))) {
        const std::string name = input->text(QStringLiteral("name")).toStdString();
        inputs.emplace_back(name, addSource(graph, "Audio/Source",
                                            input->text(QStringLiteral("uid")).toStdString(),
                                            name, false));
    }
    const QJsonArray via = microphone.array(QStringLiteral("viaTessora"));
    const std::vector<FixtureObject*> bypassing = microphone.objects(QStringLiteral("bypassing"));
    std::optional<MicrophoneKind> status;
    if (microphone.has(QStringLiteral("status"))) {
        const QString name = microphone.text(QStringLiteral("status"));
        for (const auto& [key, kind] : microphoneKinds) {
            if (name == QLatin1String(key)) status = kind;
        }
        if (!status) {
            microphone.fail(QStringLiteral("status"),
                            QStringLiteral("kein Weg in den Zustand „%1“").arg(name));
        }
    }
    // The plug-in publishes the virtual microphone while it is installed; it runs while a
    // program records from it, or while the fixture asks for a status that only a use reaches.
    if (driverKind == DriverKind::installed) {
        const bool used = !via.isEmpty() || (status && *status != MicrophoneKind::idle);
        const std::uint32_t virtualMicrophone = addSource(
            graph, "Audio/Source/Virtual", virtualMicrophoneUID, "Tessora Mikrofon", used);
        for (const QJsonValue& app : via)
            addRecorder(graph, app.toString().toStdString(), virtualMicrophone);
    } else if (!via.isEmpty()) {
        microphone.fail(QStringLiteral("viaTessora"),
                        QStringLiteral("ohne Plug-in gibt es kein virtuelles Mikrofon"));
    }
    for (FixtureObject* use : bypassing) {
        const std::string device = use->text(QStringLiteral("device")).toStdString();
        const auto input = std::find_if(inputs.begin(), inputs.end(),
                                        [&](const auto& known) { return known.first == device; });
        if (input == inputs.end()) {
            use->fail(QStringLiteral("device"), QStringLiteral("kein Eingang „%1“ in „inputs“")
                                                    .arg(QString::fromStdString(device)));
            continue;
        }
        addRecorder(graph, use->text(QStringLiteral("app")).toStdString(), input->second);
    }

    // A direct recording is published after a settling delay; a shot lets it pass at once.
    pipeline.usage().delay = 0;
    pipeline.start(model);
    shot.settle();
    const QDeadlineTimer deadline(10'000);  // a bound for a broken run, not a measurement
    while (pipeline.usage().findChild<QTimer*>() != nullptr && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        base::MainQueue::drain();
    }
    if (pipeline.usage().bypassing().size() != bypassing.size()) {
        microphone.fail(QStringLiteral("bypassing"),
                        QStringLiteral("die Nutzung zeigt %1 direkte Aufnahmen")
                            .arg(pipeline.usage().bypassing().size()));
    }
    if (pipeline.usage().viaTessora().size() != static_cast<std::size_t>(via.size())) {
        microphone.fail(QStringLiteral("viaTessora"),
                        QStringLiteral("die Nutzung zeigt %1 Programme über Tessora")
                            .arg(pipeline.usage().viaTessora().size()));
    }
    // The installer's own error: a shot's app carries no plug-in to install.
    if (microphone.boolean(QStringLiteral("lastError"), false)) {
        (void)pipeline.installPlugin();
        shot.settle();
        if (!pipeline.driver().lastError()) {
            microphone.fail(QStringLiteral("lastError"),
                            QStringLiteral("die Einrichtung meldete keinen Fehler"));
        }
    }
    if (driverKind && pipeline.driver().state().kind != *driverKind) {
        microphone.fail(QStringLiteral("driver"),
                        QStringLiteral("der Installer kam in einen anderen Zustand"));
    }
    if (status && pipeline.status().kind != *status) {
        microphone.fail(QStringLiteral("status"),
                        QStringLiteral("das Mikrofon kam nicht in diesen Zustand, sondern in „%1“")
                            .arg(QLatin1String(microphoneKindName(pipeline.status().kind))));
    }
}

FrameView* findFrameView(QQuickItem* item) {
    if (item == nullptr) return nullptr;
    if (auto* view = qobject_cast<FrameView*>(item); view && item->isVisible()) return view;
    for (QQuickItem* child : item->childItems()) {
        if (FrameView* found = findFrameView(child)) return found;
    }
    return nullptr;
}

// "frame": a picture of tests/fixtures/ui/frames, as the pipeline hands its output to the hub.
// A bare file name only: the fixture names a picture, never a path.
std::optional<QImage> frameOf(FixtureObject& model) {
    if (!model.has(QStringLiteral("frame"))) return std::nullopt;
    const QString name = model.text(QStringLiteral("frame"));
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.'))) {
        model.fail(QStringLiteral("frame"), QStringLiteral("kein Dateiname „%1“").arg(name));
        return std::nullopt;
    }
    QImage picture(QStringLiteral(TESSORA_FRAMES_DIR "/") + name);
    if (picture.isNull()) {
        model.fail(QStringLiteral("frame"), QStringLiteral("kein lesbares Bild „%1“").arg(name));
        return std::nullopt;
    }
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Hands the frame to the hub, as output and as source picture, until the mirror has drawn it or
// the crop editor's source picture holds it, so that the grab shows it. The hub delivers only to
// a mirror that is shown and renders the source picture only for a viewer, each on a queue of its
// own. Until the view's window is shown, it asks again on the next turn of the event loop.
void drawFrame(PanelShotModel& shot, const base::PixelBuffer& frame, QDeadlineTimer deadline) {
    QQuickWindow* window = nullptr;
    for (QWindow* candidate : QGuiApplication::topLevelWindows()) {
        auto* quick = qobject_cast<QQuickWindow*>(candidate);
        if (quick && quick->isExposed()) window = quick;
    }
    if (window == nullptr) {
        if (deadline.hasExpired()) return;
        QMetaObject::invokeMethod(
            &shot, [&shot, frame, deadline] { drawFrame(shot, frame, deadline); },
            Qt::QueuedConnection);
        return;
    }
    AppModel& model = shot.model();
    FrameView* view = findFrameView(window->contentItem());
    // The mirror paints black when it comes on screen; the frame is there once the picture's
    // middle row shows more than black.
    const auto drawn = [&] {
        if (view == nullptr) return !model.preview().source().image().isNull();
        const QImage& shown = view->shown();
        if (shown.isNull()) return false;
        const auto* row = reinterpret_cast<const QRgb*>(shown.constScanLine(shown.height() / 2));
        return std::any_of(row, row + shown.width(),
                           [](QRgb pixel) { return (pixel & 0xffffff) != 0; });
    };
    const PipelineStats& stats = model.stats();
    const cv::Rect2d crop =
        stats.crop.width > 0 ? stats.crop : cv::Rect2d(0, 0, frame.width(), frame.height());
    SampleBuffer sample;
    sample.buffer = frame;
    while (!drawn() && !deadline.hasExpired()) {
        sample.presentationTime = shot.clock().monotonicSeconds();
        model.pipeline().queue().sync([&] {
            model.preview().publish(sample);
            model.preview().offerSource(frame, crop, stats.face);
        });
        QThread::msleep(5);
        base::MainQueue::drain();
        QCoreApplication::processEvents();
        window->update();
        QCoreApplication::processEvents();
    }
}

void publishWhenShown(PanelShotModel& shot, const QImage& picture) {
    auto buffer = base::PixelBuffer::create(base::PixelFormat::bgra, picture.width(),
                                            picture.height());
    if (!buffer) return;
    QImage target = base::imageView(*buffer);
    for (int row = 0; row < picture.height(); ++row) {
        std::memcpy(target.scanLine(row), picture.constScanLine(row),
                    static_cast<std::size_t>(picture.width()) * 4);
    }
    // A generous bound for a broken run, not a measurement.
    const QDeadlineTimer deadline(10'000);
    QMetaObject::invokeMethod(
        &shot, [&shot, frame = *buffer, deadline] { drawFrame(shot, frame, deadline); },
        Qt::QueuedConnection);
}

// "model": {"settings": {...}, "state": {...}, "microphone": {...}, "frame": "x.png"}; the
// model's own operations set the state.
PanelShotModel& shotModel(FixtureObject& fixture, ViewContext& context) {
    PanelShotModel::Options options;
    if (fixture.has(QStringLiteral("settings"))) {
        const QJsonValue document = fixture.value(QStringLiteral("settings"));
        if (!document.isObject()) {
            fixture.fail(QStringLiteral("settings"), QStringLiteral("kein Objekt"));
        } else {
            options.settings =
                QJsonDocument(document.toObject()).toJson(QJsonDocument::Compact).toStdString();
        }
    }
    FixtureObject* state = fixture.object(QStringLiteral("state"));
    std::optional<PrivacyMode> privacy;
    std::optional<Art> interpreter;
    bool cameraError = false;
    // The virtual camera is there unless a fixture says otherwise: most states are set up.
    bool sinkConnected = true;
    if (state) {
        sinkConnected = state->boolean(QStringLiteral("sinkConnected"), true);
        const int demand = state->integer(QStringLiteral("demand"), 0);
        std::string clients;
        for (const QJsonValue& consumer : state->array(QStringLiteral("consumers"))) {
            if (!clients.empty()) clients += ",";
            clients += consumer.toString().toStdString();
        }
        if (sinkConnected) {
            options.sink = camera::PropsMessage{std::to_string(demand), "1280x720@30", clients};
        }
        for (FixtureObject* camera : state->objects(QStringLiteral("cameras"))) {
            options.cameras.push_back({camera->text(QStringLiteral("id")).toStdString(),
                                       camera->text(QStringLiteral("name")).toStdString()});
        }
        if (state->has(QStringLiteral("privacy"))) {
            const QString name = state->text(QStringLiteral("privacy"));
            privacy = privacyModeFromText(name.toStdString());
            if (!privacy) {
                state->fail(QStringLiteral("privacy"),
                            QStringLiteral("unbekannter Modus „%1“").arg(name));
            }
        }
        cameraError = state->boolean(QStringLiteral("cameraError"), false);
        interpreter = interpreterArtOf(*state);
        if (interpreter) options.interpreterPacks = interpreter != Art::paketeFehlen;
        if (state->has(QStringLiteral("figureActive"))) {
            // The model's figure session is not built yet: nothing could switch it on.
            state->fail(QStringLiteral("figureActive"),
                        QStringLiteral("das Modell hat noch keine Figur-Sitzung"));
        }
    } else {
        options.sink = camera::PropsMessage{"0", "1280x720@30", ""};
    }
    auto* made = new PanelShotModel(std::move(options), &context.owner);
    AppModel& model = made->model();
    if (privacy) model.setPrivacy(*privacy);
    if (cameraError) model.onCameraAccess(false);
    if (state) {
        if (interpreter) reachInterpreter(*made, *interpreter, *state);
        if (FixtureObject* clip = state->object(QStringLiteral("clip")))
            reachClip(*made, *clip, context.host.clock().now());
        if (FixtureObject* stats = state->object(QStringLiteral("stats"))) {
            const PipelineStats measured = statsOf(*stats);
            // As the pipeline pushes them: from its queue, at most four times a second.
            FramePipeline& pipeline = model.pipeline();
            pipeline.queue().sync([&] {
                if (pipeline.onStats) pipeline.onStats(measured);
            });
        }
    }
    if (FixtureObject* microphone = fixture.object(QStringLiteral("microphone")))
        reachMicrophone(*made, *microphone);
    made->settle();
    if (const auto frame = frameOf(fixture)) publishWhenShown(*made, *frame);
    return *made;
}

QVariantMap bindMenuBarPanel(FixtureObject& fixture, ViewContext& context) {
    AppModel& model = shotModel(fixture, context).model();
    auto* panel = new MenuBarPanel(model, context.host.clock(), {}, &context.owner);
    return {{QStringLiteral("panel"), QVariant::fromValue<QObject*>(panel)}};
}

QVariantMap bindPanelMirror(FixtureObject& fixture, ViewContext& context) {
    AppModel& model = shotModel(fixture, context).model();
    auto* mirror = new PanelMirror(model, &context.owner);
    return {{QStringLiteral("mirror"), QVariant::fromValue<QObject*>(mirror)}};
}

QVariantMap bindMirrorPanelContent(FixtureObject& fixture, ViewContext& context) {
    AppModel& model = shotModel(fixture, context).model();
    // The window's hints have no fix buttons.
    auto* hints = new HintList(model, {}, &context.owner);
    return {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)},
            {QStringLiteral("hints"), QVariant::fromValue<QObject*>(hints)},
            {QStringLiteral("flipped"), model.settings().mirrorFlipped}};
}

QVariantMap bindCropEditor(FixtureObject& fixture, ViewContext& context) {
    AppModel& model = shotModel(fixture, context).model();
    return {{QStringLiteral("model"), QVariant::fromValue<QObject*>(&model)}};
}

}  // namespace

void registerPanelViews(ViewCatalogue& catalogue) {
    catalogue.registerView({.name = QStringLiteral("MenuBarPanel"),
                            .qmlType = panelType("MenuBarPanel"),
                            .bind = bindMenuBarPanel});
    catalogue.registerView({.name = QStringLiteral("PanelMirror"),
                            .qmlType = panelType("PanelMirror"),
                            .bind = bindPanelMirror});
    catalogue.registerView({.name = QStringLiteral("MirrorPanelContent"),
                            .qmlType = panelType("MirrorPanelContent"),
                            .bind = bindMirrorPanelContent});
    catalogue.registerView({.name = QStringLiteral("CropEditor"),
                            .qmlType = panelType("CropEditor"),
                            .bind = bindCropEditor});
}

}  // namespace tessora::test
