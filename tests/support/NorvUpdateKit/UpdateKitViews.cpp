/*
 * Turns the fixtures of the update window into the objects its two views show. Each bind function
 * reads its fixture with a default for the texts it cannot do without, fills a record, and makes a
 * new object that belongs to the context's owner. That object goes back in a map under "offer" or
 * "status". The registration at the end ties each bind function to its QML type.
 */
#include "support/NorvUpdateKit/UpdateKitViews.h"

#include <QIcon>

#include "NorvUpdateKit/LatestVersionResponse.h"
#include "NorvUpdateKit/UpdateAlertStrings.h"
#include "NorvUpdateKit/UpdateKitStrings.h"
#include "NorvUpdateKit/views/UpdateOffer.h"
#include "NorvUpdateKit/views/UpdateStatus.h"
#include "support/ui/ViewCatalogue.h"

namespace tessora::test {

namespace {

using update::LatestVersionResponse;
using update::UpdateAlertStrings;
using update::UpdateOffer;
using update::UpdateStatus;

// Keeps a missing key apart from a key with empty text: missing gives nullopt, so no default hides
// the difference from the strings and views.
std::optional<std::string> optionalText(FixtureObject& object, const QString& key) {
    if (!object.has(key)) return std::nullopt;
    return object.text(key).toStdString();
}

// "response": the service's answer as the window reads it.
LatestVersionResponse responseFrom(FixtureObject* object) {
    LatestVersionResponse response;
    // Without a "response" object the answer stays default-constructed. The defaults 1.5.0 and 420
    // below apply only to an object that is there but lacks those keys.
    if (object == nullptr) return response;
    response.version = object->text(QStringLiteral("version"), QStringLiteral("1.5.0")).toStdString();
    response.build = object->integer(QStringLiteral("build"), 420);
    response.releaseNotes = optionalText(*object, QStringLiteral("releaseNotes"));
    response.releaseDate = optionalText(*object, QStringLiteral("releaseDate"));
    response.minOsVersion = optionalText(*object, QStringLiteral("minOsVersion"));
    if (object->has(QStringLiteral("downloadSizeBytes"))) {
        // The 64-bit cast leaves room for sizes above 2147483647 bytes, where a 32-bit integer
        // ends.
        response.downloadSizeBytes = std::int64_t(object->number(QStringLiteral("downloadSizeBytes")));
    }
    return response;
}

// "icon": a file of the source tree; none: the place stays empty.
QIcon iconFrom(FixtureObject& model) {
    if (!model.has(QStringLiteral("icon"))) return {};
    // The fixture's path is relative to the source root: "a/b.png" becomes
    // TESSORA_SOURCE_DIR/a/b.png.
    return QIcon(QStringLiteral(TESSORA_SOURCE_DIR "/") + model.text(QStringLiteral("icon")));
}

QVariantMap bindOffer(FixtureObject& model, ViewContext& context) {
    UpdateOffer::Record record{
        .response = responseFrom(model.object(QStringLiteral("response"))),
        .installedVersion = model.text(QStringLiteral("installedVersion"), QStringLiteral("1.4.0")).toStdString(),
        .installedBuild = optionalText(model, QStringLiteral("installedBuild")),
        .appName = model.text(QStringLiteral("appName"), QStringLiteral("Tessora")).toStdString(),
        .quitsAfterDownload = model.boolean(QStringLiteral("quitsAfterDownload"), true),
        .strings = UpdateAlertStrings::packageDefault(),
    };
    // The icon comes from the fixture, not from the record, so moving the record in the same call
    // does not disturb it.
    auto* offer = new UpdateOffer(std::move(record), iconFrom(model), update::updateKitStrings(),
                                  &context.owner);
    return {{QStringLiteral("offer"), QVariant::fromValue<QObject*>(offer)}};
}

// Picks the notice by "kind", upToDate if none is named. Every input is read before the choice,
// but version and build enter only the upToDate message, response and system only the incompatible
// one. An empty fixture thus reports version 1.4.0 without a build as up to date.
QVariantMap bindStatus(FixtureObject& model, ViewContext& context) {
    const UpdateAlertStrings strings = UpdateAlertStrings::packageDefault();
    const QString kind = model.text(QStringLiteral("kind"), QStringLiteral("upToDate"));
    const std::string version =
        model.text(QStringLiteral("installedVersion"), QStringLiteral("1.4.0")).toStdString();
    const auto build = optionalText(model, QStringLiteral("installedBuild"));
    const LatestVersionResponse response = responseFrom(model.object(QStringLiteral("response")));
    const std::string system =
        model.text(QStringLiteral("systemVersion"), QStringLiteral("2.36")).toStdString();
    UpdateStatus::Record record;
    if (kind == QLatin1String("upToDate")) {
        record = {.kind = UpdateStatus::UpToDate, .title = strings.noUpdateTitle,
                  .message = strings.noUpdateMessage(version, build), .okTitle = strings.okButton};
    } else if (kind == QLatin1String("incompatible")) {
        record = {.kind = UpdateStatus::Incompatible, .title = strings.incompatibleTitle,
                  .message = strings.incompatibleMessage(response, system), .okTitle = strings.okButton};
    } else if (kind == QLatin1String("checkFailed")) {
        record = {.kind = UpdateStatus::CheckFailed, .title = strings.checkFailedTitle,
                  .message = strings.checkFailedBody, .okTitle = strings.okButton};
    } else {
        // The unknown kind is reported at its key. The record keeps its defaults and a status
        // object is still made, so the map has its entry.
        model.fail(QStringLiteral("kind"), QStringLiteral("unbekannte Art „%1“").arg(kind));
    }
    auto* status = new UpdateStatus(std::move(record), iconFrom(model), &context.owner);
    return {{QStringLiteral("status"), QVariant::fromValue<QObject*>(status)}};
}

}  // namespace

// The bind functions keep no state between calls, so every call gives the view a record and an
// object of its own.
void registerUpdateKitViews(ViewCatalogue& catalogue) {
    catalogue.registerView({.name = QStringLiteral("UpdateOfferView"),
                            .qmlType = QStringLiteral("Tessora.NorvUpdateKit/UpdateOfferView"),
                            .bind = bindOffer});
    catalogue.registerView({.name = QStringLiteral("UpdateStatusView"),
                            .qmlType = QStringLiteral("Tessora.NorvUpdateKit/UpdateStatusView"),
                            .bind = bindStatus});
}

}  // namespace tessora::test
