#pragma once
// The transcript's consent dialog for shot and UiProbe. Thread: main.

namespace tessora::test {

class ViewCatalogue;

// TranskriptHinweis: the dialog as the application shows it, the box unticked; a fixture's
// actions tick it.
void registerTranskriptViews(ViewCatalogue& catalogue);

}  // namespace tessora::test
