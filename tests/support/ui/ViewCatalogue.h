#pragma once
// The views that tools/shot renders and UiProbe loads, by name. Thread: main.
//
// How a module registers its views: it writes one function in tests/support/<module>/, e.g.
//
//     void registerNorvUiViews(ViewCatalogue& catalogue) {
//         catalogue.registerView({
//             .name = QStringLiteral("NorvRetryCountdownBanner"),
//             .qmlType = QStringLiteral("Tessora.NorvUI/NorvRetryCountdownBanner"),
//             .bind = [](FixtureObject& model, ViewContext& context) -> QVariantMap {
//                 auto* banner = new FakeRetrySource(&context.owner);   // the view test's fake
//                 banner->setSeconds(model.number(QStringLiteral("seconds"), 119));
//                 return {{QStringLiteral("source"), QVariant::fromValue(banner)}};
//             },
//         });
//     }
//
// and adds the call to ViewCatalogue::all() (tests/support/ui/AllViews.cpp), where the module's
// QML plugin is imported too (Q_IMPORT_QML_PLUGIN), and its support library to ui-support's
// links (tests/support/ui/CMakeLists.txt). The binder gets the fixture's "model" object (an empty one when
// the fixture has none) and builds the view's models from it with the fakes of the view's own
// tests; it parents them to `context.owner`, which lives exactly as long as the view, and
// returns the root's initial properties (required properties included). Every key of "model"
// must be read (FixtureObject marks what was read): a key nobody read, a wrong type or a
// model.fail(...) ends the load with that key's path, and shot exits 1.
// `qmlType` is "<module URI>/<type>"; the root is an Item (drawn into a window of the probe) or a
// Window of its own.

#include <functional>
#include <map>
#include <memory>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "support/ui/FixtureObject.h"

namespace tessora::platform {
class QmlHost;
}

namespace tessora::test {

// What a binder may use besides the model object.
struct ViewContext {
    // Parent of the models: destroyed right after the view.
    QObject& owner;
    // The engine, clock, style and motion every view sees.
    platform::QmlHost& host;
};

struct ViewEntry {
    QString name;
    QString qmlType;
    std::function<QVariantMap(FixtureObject& model, ViewContext& context)> bind;
};

class ViewCatalogue {
public:
    ViewCatalogue() = default;
    ViewCatalogue(const ViewCatalogue&) = delete;
    ViewCatalogue& operator=(const ViewCatalogue&) = delete;

    // A name registered twice keeps the first entry and is a programming error (asserted).
    void registerView(ViewEntry entry);
    const ViewEntry* find(const QString& name) const;
    // Sorted.
    QStringList names() const;

    // Every module's views, and a host in the test environment with everything they need (the
    // modules' QML plugins, the brand faces): AllViews.cpp, in the ui-support library.
    static const ViewCatalogue& all();
    static std::unique_ptr<platform::QmlHost> makeHost(int& argc, char** argv);

private:
    std::map<QString, ViewEntry> m_entries;
};

}  // namespace tessora::test
