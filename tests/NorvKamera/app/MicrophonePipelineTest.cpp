// The least microphone pipeline: the flags it publishes, and the ring it opens at start with a
// heartbeat that makes the plug-in's own watch publish the device. Each test has a ring of its
// own, never the user's.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/microphone/MicrophoneRingWriter.h"
#include "NorvKamera/microphone/PrivacyModeQuelle.h"
#include "NorvKamera/sharing/TonRing.h"
#include "NorvKamera/speech/SprechAnschluss.h"
#include "WaitUntil.h"
#include "base/Log.h"
#include "base/UserDefaults.h"
#include "microphone-plugin/MicrophoneInput.h"
#include "microphone-plugin/RingWatch.h"
#include "microphone-ring/TestRing.h"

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

class MicrophonePipelineTest : public ::testing::Test {
protected:
    std::unique_ptr<MicrophonePipeline> make(double interval = 1.0) {
        return std::make_unique<MicrophonePipeline>(
            defaults, MicrophonePipeline::Options{.ringName = ring.str(), .heartbeatInterval = interval});
    }

    base::UserDefaults defaults = base::UserDefaults::inMemory();
    testing::TestRingName ring;
    FixedPrivacy privacy;
};

TEST_F(MicrophonePipelineTest, BeforeStartNothingRunsAndTheRingStaysClosed) {
    auto pipeline = make();
    EXPECT_FALSE(pipeline->started());
    EXPECT_FALSE(ringOpened(*pipeline));
    EXPECT_FALSE(testing::objectStatus(ring).exists);
    EXPECT_EQ(pipeline->effect(), MicrophoneEffect::original);
    EXPECT_FALSE(pipeline->inUse());
    EXPECT_TRUE(pipeline->inputs().empty());
    EXPECT_TRUE(pipeline->usage().bypassing().empty());
    EXPECT_EQ(pipeline->outputLatency(), 0);
}

TEST_F(MicrophonePipelineTest, StartOpensTheRingAndBeatsAtOnce) {
    base::LogCapture log;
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

    // A second start changes nothing: the same mapping, no further log line.
    KameraMicSharedHeader* header = pipeline->ringWriter().state()->header;
    pipeline->start(privacy);
    EXPECT_EQ(pipeline->ringWriter().state()->header, header);
    EXPECT_EQ(startedSignals, 1);
    EXPECT_EQ(countLines(log, "info microphone Mikrofon-Aufnahme ist noch nicht verfügbar, das "
                              "virtuelle Mikrofon bleibt still"),
              1);
}

TEST_F(MicrophonePipelineTest, TheHeartbeatKeepsBeating) {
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
TEST_F(MicrophonePipelineTest, ThePlugInsWatchPublishesTheDeviceWhileTheAppBeats) {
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

TEST_F(MicrophonePipelineTest, ARingThatCannotBeOpenedIsLoggedWithItsCode) {
    base::LogCapture log;
    MicrophonePipeline pipeline(
        defaults, MicrophonePipeline::Options{.ringName = std::string("/qtz.tessora.mic-test/nested")});
    pipeline.start(privacy);
    EXPECT_TRUE(pipeline.started());
    EXPECT_FALSE(ringOpened(pipeline));
    EXPECT_EQ(countLines(log, "error microphone Ring nicht offen: errno 22"), 1);
}

// The beat holds the writer, which goes with the pipeline: destroying it mid-beat must stop the
// beat first (the sanitizer builds catch a beat into a freed writer).
TEST_F(MicrophonePipelineTest, DestroyingAStartedPipelineStopsTheBeatAndKeepsTheRing) {
    for (int round = 0; round < 20; ++round) {
        auto pipeline = make(0.001);
        pipeline->start(privacy);
        pipeline.reset();
    }
    EXPECT_TRUE(testing::objectStatus(ring).exists);
    EXPECT_FALSE(testing::mapped(ring));
}

TEST_F(MicrophonePipelineTest, SettersNotifyOnlyOnARealChange) {
    auto pipeline = make();
    int effects = 0;
    int clips = 0;
    QObject::connect(pipeline.get(), &MicrophonePipeline::effectChanged, [&] { ++effects; });
    QObject::connect(pipeline.get(), &MicrophonePipeline::recordingClipChanged, [&] { ++clips; });

    pipeline->setEffect(MicrophoneEffect::original);
    EXPECT_EQ(effects, 0);
    pipeline->setEffect(MicrophoneEffect::kobold);
    pipeline->setEffect(MicrophoneEffect::kobold);
    EXPECT_EQ(pipeline->effect(), MicrophoneEffect::kobold);
    EXPECT_EQ(effects, 1);

    pipeline->setRecordingClip(false);
    pipeline->setRecordingClip(true);
    pipeline->setRecordingClip(true);
    EXPECT_TRUE(pipeline->recordingClip());
    EXPECT_EQ(clips, 1);
}

TEST_F(MicrophonePipelineTest, KeepsTheSpeakingConnectionAndRefusesToRemoveTheDriver) {
    auto pipeline = make();
    SprechAnschlussZiel& ziel = *pipeline;
    EXPECT_EQ(ziel.zudadavizer(), nullptr);
    auto anschluss = std::make_shared<SprechAnschluss>(std::make_shared<TonRing>(16), nullptr,
                                                       VoiceOverMischer::Werte{});
    ziel.setZudadavizer(anschluss);
    EXPECT_EQ(ziel.zudadavizer(), anschluss);
    ziel.setZudadavizer(nullptr);
    EXPECT_EQ(ziel.zudadavizer(), nullptr);

    pipeline->setRemoving(true);
    EXPECT_FALSE(pipeline->removeDriver());
    EXPECT_TRUE(pipeline->removing());
}

TEST_F(MicrophonePipelineTest, RestoringTheRealDefaultChangesNothingAndSaysSoOnce) {
    base::LogCapture log;
    auto pipeline = make();
    const std::vector<AudioInputDevice> inputs{{.uid = "alsa_input.usb", .name = "USB-Mikrofon"}};
    pipeline->defaultInput().restoreRealDefault(inputs);
    pipeline->defaultInput().restoreRealDefault({});
    EXPECT_EQ(countLines(log, "info microphone Standard-Eingabe wechseln ist noch nicht verfügbar"), 1);
    EXPECT_TRUE(defaults.keys().empty());
}

}  // namespace
}  // namespace tessora
