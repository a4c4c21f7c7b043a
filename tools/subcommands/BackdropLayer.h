#pragma once
// The background layer a tool hands the frame pipeline for a backdrop, built as the app does when
// it applies one: the picture rendered at the output size, for a video fill with videos also the
// logo and titles on a transparent overlay and a started player. Thread: main, with a
// QGuiApplication (the title block's text) and a running main queue (the player reports there).

#include <filesystem>
#include <optional>

#include "NorvKamera/backgrounds/Backdrop.h"
#include "NorvKamera/backgrounds/BackgroundLayer.h"

namespace tessora::base {
class MainQueue;
}

namespace tessora::tools {

struct LayerRequest {
    int width = 1280;
    int height = 720;
    // Where the backdrop's picture files lie; empty: the working folder.
    std::filesystem::path folder{};
    // Marks the layer as AI-made also when its picture is not one by the backdrop's own rule.
    bool ai = false;
    // Where a video fill's player reports; must outlive the layer.
    base::MainQueue* mainQueue = nullptr;
};

// None when the picture cannot be drawn at that size.
std::optional<BackgroundLayer> backdropLayer(const Backdrop& backdrop, const LayerRequest& request);

}  // namespace tessora::tools
