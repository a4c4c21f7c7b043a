#pragma once
// An AppModel over fakes for the model's tests: FakeCameraBackend under the real CameraCapture,
// in-memory user defaults, a ManualClock, an empty socket folder for the sink (useExtension()
// puts a FakeExtension there), recorded delayed calls and camera-access requests, and the
// interpreter controller waiting on recorded delays; XDG_CONFIG_HOME and XDG_DATA_HOME point
// into a private folder. Nothing starts until a test calls start().
// Thread: the test's, which is Qt's main thread (qtTestApp()).

#include <gtest/gtest.h>

#include <QCoroTask>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <string>
#include <vector>

#include "NorvFeedbackKit/FeedbackConnectivity.h"
#include "NorvFeedbackKit/FixedConnectivity.h"
#include "NorvFeedbackKit/InMemoryFeedbackTokenStore.h"
#include "NorvKamera/camera/CameraCapture.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/SettingsWriter.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/packs/Sprachpakete.h"
#include "base/HostClock.h"
#include "base/MainQueue.h"
#include "base/QtTestApp.h"
#include "base/UserDefaults.h"
#include "NorvKamera/camera/capture/FakeCameraBackend.h"
#include "NorvKamera/camera/vcam/FakeExtension.h"
#include "microphone-ring/TestRing.h"

namespace tessora::test {

class AppModelFixture : public ::testing::Test {
protected:
    // A delayed call the model asked the main queue for; runDelayed() runs the due ones.
    struct Delayed {
        double due = 0;  // seconds on `clock`'s monotonic time
        std::function<void()> task;
        base::CancelToken token;
        double seconds = 0;
    };

    AppModelFixture() {
        qtTestApp();
        char pattern[] = "/tmp/appmodel-XXXXXX";
        m_folder = ::mkdtemp(pattern);
        m_emptyFolder = m_folder + "/sink";
        std::filesystem::create_directory(m_emptyFolder);
        // An installed program: <prefix>/bin/Tessora.
        std::filesystem::create_directories(m_folder + "/prefix/bin");
        std::ofstream(m_folder + "/prefix/bin/Tessora").put('\n');
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
            const char* value = std::getenv(name);
            m_savedEnvironment.emplace_back(name, value ? std::optional<std::string>(value)
                                                        : std::nullopt);
            ::setenv(name, (m_folder + "/" + name).c_str(), 1);
        }
        // Clips and transcripts go into private folders, never the user's.
        std::filesystem::create_directories(m_folder + "/XDG_CONFIG_HOME");
        std::ofstream(m_folder + "/XDG_CONFIG_HOME/user-dirs.dirs")
            << "XDG_VIDEOS_DIR=\"" << videosFolder().string() << "\"\n"
            << "XDG_DOCUMENTS_DIR=\"" << m_folder << "/Documents\"\n";
    }

    // Where the model's clips go.
    std::filesystem::path videosFolder() const { return m_folder + "/Videos"; }

    ~AppModelFixture() override {
        model.reset();
        base::MainQueue::drain();
        for (const auto& [name, value] : m_savedEnvironment) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    // The parts the model is built from; change them before makeModel().
    AppModel::Bauteile bauteile(std::vector<std::string> arguments = {}) {
        AppModel::Bauteile teile;
        teile.cameras = cameras;
        teile.defaults = defaults;
        teile.clock = &clock;
        if (extension) {
            teile.sink = extension->options();
        } else {
            teile.sink.socketDirectory = m_emptyFolder;
        }
        teile.zudadavizer = [this](Sprachpakete& pakete) {
            ZudadavizerSteuerung::Dienste dienste;
            dienste.warte = [this](double sekunden, base::CancelToken) -> QCoro::Task<bool> {
                interpreterDelays.push_back(sekunden);
                co_return false;
            };
            dienste.helfer = "/nirgends/helfer";
            return std::make_unique<ZudadavizerSteuerung>(pakete, std::move(dienste));
        };
        teile.cameraAccess = [this](std::function<void(bool)> answer) {
            accessRequests.push_back(std::move(answer));
        };
        teile.cameraAuthorised = [this] { return authorised; };
        teile.arguments = std::move(arguments);
        teile.installPrefix = m_folder + "/prefix";
        teile.executable = m_folder + "/prefix/bin/Tessora";
        teile.after = [this](double seconds, std::function<void()> task) {
            base::CancelToken token;
            delayed.push_back(
                {clock.monotonicSeconds() + seconds, std::move(task), token, seconds});
            return token;
        };
        teile.onStep = [this](const char* step) { steps.emplace_back(step); };
        teile.microphoneRing = micRing.str();
        // No model test starts an after-quit shell or reaches the user's Secret Service.
        teile.afterQuit = [this](const std::string& commands) { afterQuit.push_back(commands); };
        teile.clearTicketKeys = [this]() -> std::optional<std::string> {
            ++ticketKeysCleared;
            return std::nullopt;
        };
        teile.feedbackHistoryFile = m_folder + "/feedback/feedback-history.json";
        teile.feedbackTokens = std::make_shared<feedback::InMemoryFeedbackTokenStore>();
        teile.feedbackConnectivity = [] { return std::make_unique<feedback::FixedConnectivity>(true); };
        return teile;
    }

    AppModel& makeModel(std::vector<std::string> arguments = {}) {
        model = std::make_unique<AppModel>(bauteile(std::move(arguments)));
        return *model;
    }
    AppModel& makeModel(AppModel::Bauteile teile) {
        model = std::make_unique<AppModel>(std::move(teile));
        return *model;
    }

    // Puts a fake camera extension where the model looks for the virtual camera.
    FakeExtension& useExtension() {
        extension = std::make_unique<FakeExtension>();
        return *extension;
    }

    // Answers the model's next camera check as the camera extension with these properties
    // (demand, active format, clients), and runs that check.
    void connectExtension(camera::PropsMessage props = {"1", "1280x720@30", ""}) {
        if (!extension) throw std::logic_error("useExtension() before makeModel()");
        extension->greet({ourDevice(), std::move(props)});
        model->pruefeKamera("Test");
        extension->waitGreeted();
        settle();
    }

    // Adds a 1280x720 camera (up to 60 fps) to the fake backend.
    testing::FakeCamera& addCamera(const std::string& id, const std::string& name) {
        CameraDescription description;
        description.id = id;
        description.name = name;
        description.formats = {testing::fakeFormat(1280, 720, 60), testing::fakeFormat(640, 480, 30)};
        return cameras->add(description);
    }

    // Runs what the model posted: the main queue, the capture's session queue, the main queue
    // again for what the session answered, and the pipeline queue.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            base::MainQueue::drain();
            if (model) {
                model->capture().sessionQueue().sync([] {});
                model->pipeline().queue().sync([] {});
            }
        }
        base::MainQueue::drain();
    }

    // Moves the clock and runs the delayed calls that fell due and were not cancelled.
    void runDelayed(double seconds) {
        clock.advance(seconds);
        std::vector<Delayed> due;
        std::erase_if(delayed, [&](Delayed& entry) {
            if (entry.due > clock.monotonicSeconds()) return false;
            due.push_back(std::move(entry));
            return true;
        });
        for (auto& entry : due)
            if (!entry.token.isCancelled()) entry.task();
    }

    // The steps and pushes recorded since the last call.
    std::vector<std::string> takeSteps() {
        auto taken = std::move(steps);
        steps.clear();
        return taken;
    }

    // The document stored under "settings.v1" once the writer is done.
    std::optional<std::string> storedSettings() {
        model->settingsWriter().flush();
        auto value = defaults->data("settings.v1");
        if (!value) return std::nullopt;
        return std::string(value->begin(), value->end());
    }

    base::ManualClock clock;
    std::shared_ptr<testing::FakeCameraBackend> cameras =
        std::make_shared<testing::FakeCameraBackend>();
    std::shared_ptr<base::UserDefaults> defaults{
        new base::UserDefaults(base::UserDefaults::inMemory())};
    std::unique_ptr<FakeExtension> extension;
    std::vector<Delayed> delayed;
    std::vector<std::function<void(bool)>> accessRequests;
    std::vector<double> interpreterDelays;
    std::vector<std::string> steps;
    // What the model handed to the after-quit shell, and how often it cleared the ticket keys.
    std::vector<std::string> afterQuit;
    int ticketKeysCleared = 0;
    bool authorised = true;
    // Before the model, which keeps the ring open until it goes.
    testing::TestRingName micRing;
    std::unique_ptr<AppModel> model;

private:
    std::string m_folder;
    std::string m_emptyFolder;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_savedEnvironment;
};

}  // namespace tessora::test
