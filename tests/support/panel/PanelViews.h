#pragma once
// The tray panel's and the mirror's views for shot and UiProbe. Thread: main.

namespace tessora::test {

class ViewCatalogue;

// MenuBarPanel, PanelMirror, MirrorPanelContent and CropEditor, each over a PanelShotModel.
void registerPanelViews(ViewCatalogue& catalogue);

}  // namespace tessora::test
