// Every module's registered views and the modules they need loaded: the one place a module adds
// its registration call, its QML plugin import and what the host must set up for it.

#include <QtQml/qqmlextensionplugin.h>

#include "NorvDesign/NorvFont.h"
#include "platform/ui/QmlHost.h"
#include "support/NorvUI/NorvUiViews.h"
#include "support/NorvUpdateKit/UpdateKitViews.h"
#include "support/panel/PanelViews.h"
#include "support/panel/TranskriptViews.h"
#include "support/ui/UiTestModel.h"
#include "support/ui/ViewCatalogue.h"

Q_IMPORT_QML_PLUGIN(Tessora_PlatformPlugin)
Q_IMPORT_QML_PLUGIN(Tessora_NorvDesignPlugin)
Q_IMPORT_QML_PLUGIN(Tessora_NorvUIPlugin)
Q_IMPORT_QML_PLUGIN(Tessora_NorvUpdateKitPlugin)

namespace tessora::test {

const ViewCatalogue& ViewCatalogue::all() {
    static const ViewCatalogue* const catalogue = [] {
        auto* made = new ViewCatalogue();
        registerUiTestViews(*made);
        registerNorvUiViews(*made);
        registerUpdateKitViews(*made);
        registerPanelViews(*made);
        registerTranskriptViews(*made);
        return made;
    }();
    return *catalogue;
}

std::unique_ptr<platform::QmlHost> ViewCatalogue::makeHost(int& argc, char** argv) {
    platform::QmlHost::Options options;
    options.testEnvironment = true;
    options.registerBrandFaces = &NorvFont::registerFaces;
    return std::make_unique<platform::QmlHost>(argc, argv, std::move(options));
}

}  // namespace tessora::test
