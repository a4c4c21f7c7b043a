#pragma once
// The model fixture with what the camera and virtual-camera tests share: waiting for the real
// capture and sink threads, reading the model's log, and connecting the fake extension.
// Thread: the test's (Qt's main thread).

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "AppModelFixture.h"
#include "WaitUntil.h"
#include "base/Log.h"

namespace tessora::test {

class CameraModelFixture : public AppModelFixture {
protected:
    // Settles the model's queues until `condition` holds; the limit only ends a broken test.
    // Then once more: a log line from the session thread can come before the answer it posts.
    template <class Condition>
    bool settleUntil(Condition&& condition) {
        const bool held =
            waitUntil(std::forward<Condition>(condition), std::chrono::seconds(20), [this] {
                settle();
                Sleep{}();
            });
        settle();
        return held;
    }

    // How many log entries contain `text`.
    long logged(const std::string& text) const {
        const auto entries = logs.entries();
        return std::count_if(entries.begin(), entries.end(), [&](const base::LogEntry& entry) {
            return entry.message.find(text) != std::string::npos;
        });
    }

    // A 1280x720 camera, shown to the model by a list refresh.
    testing::FakeCamera& listCamera(const std::string& id, const std::string& name) {
        testing::FakeCamera& camera = addCamera(id, name);
        model->updateCameraList();
        settleUntil([&] {
            return std::any_of(model->cameras().begin(), model->cameras().end(),
                               [&](const CameraInfo& info) { return info.id == id; });
        });
        return camera;
    }

    // One camera check that finds the fake extension reporting `props`.
    void checkWithExtension(camera::PropsMessage props, const std::string& grund = "Takt") {
        extension->greet({ourDevice(), std::move(props)});
        model->pruefeKamera(grund);
        extension->waitGreeted();
    }

    // What the camera's stream is doing, read on the session queue.
    bool streaming(testing::FakeCamera& camera) {
        bool result = false;
        model->capture().sessionQueue().sync([&] { result = camera.streaming; });
        return result;
    }

    base::LogCapture logs;
};

}  // namespace tessora::test
