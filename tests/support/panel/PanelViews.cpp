#include "support/panel/PanelViews.h"

#include <optional>
#include <string>

#include <QJsonDocument>

#include "NorvKamera/panel/HintList.h"
#include "NorvKamera/panel/MenuBarPanel.h"
#include "NorvKamera/panel/PanelMirror.h"
#include "platform/ui/QmlHost.h"
#include "support/panel/PanelShotModel.h"
#include "support/ui/ViewCatalogue.h"

namespace tessora::test {

namespace {

QString panelType(const char* name) { return QStringLiteral("Tessora/") + QLatin1String(name); }

// "model": {"settings": {...}, "state": {...}}; the model's own operations set the state.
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
    } else {
        options.sink = camera::PropsMessage{"0", "1280x720@30", ""};
    }
    auto* made = new PanelShotModel(std::move(options), &context.owner);
    if (privacy) made->model().setPrivacy(*privacy);
    if (cameraError) made->model().onCameraAccess(false);
    made->settle();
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
