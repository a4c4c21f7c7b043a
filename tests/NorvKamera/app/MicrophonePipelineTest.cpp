// The microphone pipeline as the application uses it: the ring it opens at start once the plug-in
// is installed, with a heartbeat that makes the plug-in's own watch publish the device, the
// pipeline without a daemon that other parts are handed, and the flags the model sets. Each test
// has a ring and plug-in places of its own, never the user's; the graph has no daemon.

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppModelFixture.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/microphone/MicrophoneAccess.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/microphone/MicrophoneRingWriter.h"
#include "NorvKamera/microphone/PrivacyModeQuelle.h"
#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/SprechAnschluss.h"
#include "ScratchFolder.h"
#include "WaitUntil.h"
#include "base/Log.h"
#include "base/UserDefaults.h"
#include "microphone-plugin/MicrophoneInput.h"
#include "microphone-plugin/RingWatch.h"
#include "microphone-ring/TestRing.h"
#include "platform/FakePipeWireGraph.h"
#include "platform/pipewire/PipeWireGraph.h"

namespace tessora {
namespace {

using namespace std::chrono_literals;

class FixedPrivacy final : public PrivacyModeQuelle {
public:
    PrivacyMode privacyMode() const override { return PrivacyMode::live; }
    void observePrivacyMode(std::function<void(PrivacyMode)> onChange) override {
        observer = std::move(onChange);
    }
    std::function<void(PrivacyMode)> observer;
};

// The heartbeat the ring's header holds, read as the plug-in reads it.
class RingLook {
public:
    explicit RingLook(const testing::TestRingName& name) { m_status = KameraMicReaderOpen(&m_reader, name.c_str()); }
    ~RingLook() { KameraMicReaderClose(&m_reader); }
    RingLook(const RingLook&) = delete;
    RingLook& operator=(const RingLook&) = delete;

    int status() const { return m_status; }
    std::uint64_t heartbeat() const { return KameraMicReaderHeartbeat(&m_reader); }

private:
    KameraMicReader m_reader;
    int m_status = -1;
};

int countLines(const base::LogCapture& log, const std::string& line) {
    int count = 0;
    for (const std::string& entry : log.lines()) count += entry == line ? 1 : 0;
    return count;
}

bool ringOpened(MicrophonePipeline& pipeline) {
    std::lock_guard lock(pipeline.ringWriter().lifecycle);
    return pipeline.ringWriter().opened();
}

class AppMicrophoneTest : public ::testing::Test {
protected:
    AppMicrophoneTest() {
        // An installed plug-in: start opens the ring before any program records.
        scratch.write("data/software.ombrelon.tessora/pipewire-0.3/TessoraMicrophone/version", "4\n");
    }

    MicrophonePipeline::Services services(std::string ringName, double interval = 1.0) {
        return MicrophonePipeline::Services{
            .defaults = defaults,
            .graph = MicrophonePipeline::detachedGraph(),
            .access = MicrophoneAccess::production(),
            .ringName = std::move(ringName),
            .places = {.bundle = (scratch.path() / "kein-bundle").string(),
                       .dataHome = (scratch.path() / "data").string(),
                       .configHome = (scratch.path() / "config").string(),
                       .runtimeDir = (scratch.path() / "runtime").string()},
            .heartbeatInterval = interval};
    }
    std::unique_ptr<MicrophonePipeline> make(double interval = 1.0) {
        return std::make_unique<MicrophonePipeline>(services(ring.str(), interval));
    }

    base::UserDefaults defaults = base::UserDefaults::inMemory();
    test::ScratchFolder scratch;
    testing::TestRingName ring;
    FixedPrivacy privacy;
};

TEST_F(AppMicrophoneTest, BeforeStartNothingRunsAndTheRingStaysClosed) {
    auto pipeline = make();
    EXPECT_FALSE(pipeline->started());
    EXPECT_FALSE(ringOpened(*pipeline));
    EXPECT_FALSE(testing::objectStatus(ring).exists);
    EXPECT_EQ(pipeline->effect(), MicrophoneEffect::original);
    EXPECT_FALSE(pipeline->inUse());
    EXPECT_TRUE(pipeline->inputs().empty());
    EXPECT_TRUE(pipeline->usage().bypassing().empty());
    EXPECT_EQ(pipeline->outputLatency(), 0);
    EXPECT_EQ(pipeline->statusText().toStdString(),
              "Bereit – kein Programm nutzt das Mikrofon, das echte ist aus");
}

TEST_F(AppMicrophoneTest, StartOpensTheRingAndBeatsAtOnce) {
    auto pipeline = make();
    int startedSignals = 0;
    QObject::connect(pipeline.get(), &MicrophonePipeline::startedChanged, [&] { ++startedSignals; });

    pipeline->start(privacy);
    EXPECT_TRUE(pipeline->started());
    EXPECT_EQ(startedSignals, 1);
    EXPECT_TRUE(ringOpened(*pipeline));
    const testing::ObjectStatus object = testing::objectStatus(ring);
    ASSERT_TRUE(object.exists);
    EXPECT_EQ(object.mode, 0600u);

    RingLook look(ring);
    ASSERT_EQ(look.status(), 0);
    // The first beat comes at once, not a second later.
    EXPECT_TRUE(test::waitUntil([&] { return look.heartbeat() != 0; }, 30s));

    // A second start changes nothing: the same mapping, no second signal.
    KameraMicSharedHeader* header = pipeline->ringWriter().state()->header;
    pipeline->start(privacy);
    EXPECT_EQ(pipeline->ringWriter().state()->header, header);
    EXPECT_EQ(startedSignals, 1);
    // Without a daemon nothing is found and nothing needs the microphone.
    EXPECT_EQ(pipeline->status(), MicrophonePipeline::Status::of(MicrophonePipeline::Status::Kind::idle));
    EXPECT_FALSE(pipeline->deviceFound());
}

TEST_F(AppMicrophoneTest, WithoutAnInstalledPluginStartLeavesTheRingClosed) {
    std::filesystem::remove_all(scratch.path() / "data");
    auto pipeline = make();
    pipeline->start(privacy);
    EXPECT_TRUE(pipeline->started());
    EXPECT_FALSE(ringOpened(*pipeline));
    EXPECT_FALSE(testing::objectStatus(ring).exists);
}

TEST_F(AppMicrophoneTest, TheHeartbeatKeepsBeating) {
    auto pipeline = make(0.005);
    pipeline->start(privacy);
    RingLook look(ring);
    ASSERT_EQ(look.status(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return look.heartbeat() != 0; }, 30s));
    const std::uint64_t first = look.heartbeat();
    EXPECT_TRUE(test::waitUntil([&] { return look.heartbeat() > first; }, 30s));
}

// What the app's heartbeat is for: the plug-in's watch publishes "Tessora Mikrofon" while the
// app beats, with the clock the plug-in runs on.
TEST_F(AppMicrophoneTest, ThePlugInsWatchPublishesTheDeviceWhileTheAppBeats) {
    base::LogCapture log;
    auto pipeline = make();
    pipeline->start(privacy);
    RingLook look(ring);
    ASSERT_EQ(look.status(), 0);
    ASSERT_TRUE(test::waitUntil([&] { return look.heartbeat() != 0; }, 30s));

    microphone::MicrophoneInput input([] { return std::uint64_t{0}; });
    std::vector<bool> published;
    microphone::RingWatch watch(input, KameraMicNowNs, [&](bool shown) { published.push_back(shown); });
    watch.setRingName(ring.str());
    watch.run();
    EXPECT_TRUE(input.attached());
    ASSERT_FALSE(published.empty());
    EXPECT_TRUE(published.back());
}

TEST_F(AppMicrophoneTest, ARingThatCannotBeOpenedIsLoggedWithItsCode) {
    base::LogCapture log;
    MicrophonePipeline pipeline(services("/qtz.tessora.mic-test/nested"));
    pipeline.start(privacy);
    EXPECT_TRUE(pipeline.started());
    EXPECT_FALSE(ringOpened(pipeline));
    EXPECT_EQ(countLines(log, "error microphone Ring nicht offen: errno 22"), 1);
}

// The beat holds the writer, which goes with the pipeline: destroying it mid-beat must stop the
// beat first (the sanitizer builds catch a beat into a freed writer).
TEST_F(AppMicrophoneTest, DestroyingAStartedPipelineStopsTheBeatAndKeepsTheRing) {
    for (int round = 0; round < 20; ++round) {
        auto pipeline = make(0.001);
        pipeline->start(privacy);
        pipeline.reset();
    }
    EXPECT_TRUE(testing::objectStatus(ring).exists);
    EXPECT_FALSE(testing::mapped(ring));
}

// The views follow the published fields: every assignment notifies, also of the same value.
TEST_F(AppMicrophoneTest, TheModelsFieldsNotifyOnEveryAssignment) {
    auto pipeline = make();
    int effects = 0;
    int clips = 0;
    QObject::connect(pipeline.get(), &MicrophonePipeline::effectChanged, [&] { ++effects; });
    QObject::connect(pipeline.get(), &MicrophonePipeline::recordingClipChanged, [&] { ++clips; });

    pipeline->setEffect(MicrophoneEffect::kobold);
    pipeline->setEffect(MicrophoneEffect::kobold);
    EXPECT_EQ(pipeline->effect(), MicrophoneEffect::kobold);
    EXPECT_EQ(effects, 2);

    pipeline->setRecordingClip(true);
    pipeline->setRecordingClip(true);
    EXPECT_TRUE(pipeline->recordingClip());
    EXPECT_EQ(clips, 2);
}

TEST_F(AppMicrophoneTest, KeepsTheSpeakingConnection) {
    auto pipeline = make();
    SprechAnschlussZiel& ziel = *pipeline;
    EXPECT_EQ(ziel.zudadavizer(), nullptr);
    auto anschluss = std::make_shared<SprechAnschluss>(std::make_shared<TonRing>(16), nullptr,
                                                       VoiceOverMischer::Werte{});
    ziel.setZudadavizer(anschluss);
    EXPECT_EQ(ziel.zudadavizer(), anschluss);
    ziel.setZudadavizer(nullptr);
    EXPECT_EQ(ziel.zudadavizer(), nullptr);
}

// What the transcript and the other parts are handed where no microphone is wanted: nothing is
// opened, found or stored on its behalf.
TEST_F(AppMicrophoneTest, APipelineWithoutADaemonOpensAndStoresNothing) {
    MicrophonePipeline pipeline(defaults);
    EXPECT_FALSE(pipeline.started());
    EXPECT_TRUE(pipeline.inputs().empty());
    EXPECT_FALSE(pipeline.deviceFound());
    EXPECT_FALSE(pipeline.automaticInput());
    EXPECT_EQ(pipeline.outputLatency(), 0);
    pipeline.setEffect(MicrophoneEffect::cyborg);
    pipeline.setRecordingClip(true);
    EXPECT_EQ(MicrophonePipeline::detachedGraph().setMetadata(0, "default.configured.audio.source",
                                                             "Spa:String:JSON", "{}"),
              -ENOTCONN);
    EXPECT_FALSE(MicrophonePipeline::detachedGraph().snapshot()->connected);
    EXPECT_TRUE(defaults.keys().empty());
}

// The model hands its pipeline the graph it was given, so the app's tests script the devices and
// never depend on a daemon.
class AppMicrophoneModelTest : public test::AppModelFixture {};

TEST_F(AppMicrophoneModelTest, TheModelsPipelineWorksOnTheGraphItWasGiven) {
    auto graph = std::make_shared<platform::FakePipeWireGraph>();
    platform::GraphNode input;
    input.props = {{"media.class", "Audio/Source"}, {"node.name", "usb-mic"},
                   {"node.description", "USB-Mikrofon"}, {"audio.channels", "1"}};
    input.outputPorts = 1;
    graph->addNode(std::move(input));
    AppModel::Bauteile teile = bauteile();
    teile.microphoneGraph = graph;
    makeModel(std::move(teile));
    model->start();
    base::MainQueue::drain();
    MicrophonePipeline& microphone = model->microphone();
    ASSERT_TRUE(microphone.started());
    ASSERT_EQ(microphone.inputs().size(), 1u);
    EXPECT_EQ(microphone.inputs().front().name, "USB-Mikrofon");
    EXPECT_EQ(microphone.status(), MicrophonePipeline::Status::of(MicrophonePipeline::Status::Kind::idle));
}

}  // namespace
}  // namespace tessora
