/*
 * Registers the NorvUI views in a ViewCatalogue, so that a fixture can ask for one by name. Each
 * entry pairs that name with a QML type and, where the view takes data, a bind function that turns
 * the fixture's model into the view's initial properties. The bind functions share no state; what
 * they need from outside comes through the ViewContext, namely the host's clock and an owner for
 * objects they create. Times and years are taken from that clock, not from the system.
 */
#include "support/NorvUI/NorvUiViews.h"

#include "NorvUI/NorvAboutView.h"
#include "platform/ui/QmlHost.h"
#include "platform/ui/UiClock.h"
#include "support/ui/ViewCatalogue.h"

namespace tessora::test {

namespace {

// Gives module and type joined by a slash: "NorvBannersView" becomes
// "Tessora.NorvUIViews/NorvBannersView". Use this for types of the views module and kitType for
// those of the kit itself.
QString viewType(const char* name) { return QStringLiteral("Tessora.NorvUIViews/") + QLatin1String(name); }
QString kitType(const char* name) { return QStringLiteral("Tessora.NorvUI/") + QLatin1String(name); }

// Keeps a missing key apart from an empty text: only a missing one gives nullopt.
std::optional<QString> optionalText(FixtureObject& object, const QString& key) {
    if (!object.has(key)) return std::nullopt;
    return object.text(key);
}

// "info": the information dictionary, each value as the fixture gives it (a number is no text
// and so falls back like a missing one).
NorvAboutView::Info infoFrom(FixtureObject* info) {
    NorvAboutView::Info read;
    // A fixture without "info" is allowed and leaves every field at its default.
    if (!info) return read;
    const auto value = [info](const char* key) {
        const QString name = QLatin1String(key);
        // toVariant keeps the JSON type, so a number stays a number, and a missing key gives an
        // invalid QVariant.
        return info->has(name) ? info->value(name).toVariant() : QVariant();
    };
    read.displayName = value("displayName");
    read.name = value("name");
    read.version = value("version");
    read.build = value("build");
    return read;
}

QVariantMap bindAbout(FixtureObject& model, ViewContext& context) {
    NorvAboutView::Extras extras;
    extras.channel = optionalText(model, QStringLiteral("channel"));
    extras.tagline = optionalText(model, QStringLiteral("tagline"));
    // Unlike channel and tagline, the developer is not optional here, so a fallback text stands in
    // for a missing key.
    extras.developer = model.text(QStringLiteral("developer"), QStringLiteral("Ombrelon"));
    if (model.has(QStringLiteral("icon"))) {
        // a file of the source tree, so the fixture stays small
        extras.icon = QUrl::fromLocalFile(QStringLiteral(TESSORA_SOURCE_DIR "/") +
                                          model.text(QStringLiteral("icon")));
    }
    for (FixtureObject* link : model.objects(QStringLiteral("links"))) {
        extras.links.push_back({
            .title = link->text(QStringLiteral("title")),
            .url = QUrl(link->text(QStringLiteral("url"))),
            .symbol = optionalText(*link, QStringLiteral("symbol")),
        });
    }
    // A fixture may fix the year. Otherwise it comes from the host's clock, so with a fixed clock
    // the view does not change at the turn of the year.
    const int year = model.integer(QStringLiteral("copyrightYear"),
                                   context.host.clock().now().date().year());
    // The view's property map below holds only a bare pointer, so the object is given to
    // context.owner, which must outlive its use by the view. extras is moved from here and must
    // not be read afterwards.
    auto* about = new NorvAboutView(
        NorvAboutView::fromInfo(infoFrom(model.object(QStringLiteral("info"))), std::move(extras), year),
        &context.owner);
    // a shot never opens the desktop's handler
    about->onOpenLink = [](const QUrl&) {};
    // Stored as QObject* so that QML receives the object itself under the property "model".
    return {{QStringLiteral("model"), QVariant::fromValue<QObject*>(about)}};
}

QVariantMap bindRetry(FixtureObject& model, ViewContext& context) {
    const double seconds = model.number(QStringLiteral("seconds"), 8);
    const QDateTime now = context.host.clock().now();
    // The banner gets a point in time, not a duration. Fractions of a second count: 2.5 becomes
    // 2500 ms, and anything below a millisecond is cut off by the cast.
    return {
        {QStringLiteral("retryAt"), now.addMSecs(qint64(seconds * 1000))},
        {QStringLiteral("message"),
         model.text(QStringLiteral("message"), QStringLiteral("Jetzt erneut möglich."))},
    };
}

QVariantMap bindSheet(FixtureObject& model, ViewContext&) {
    QVariantMap properties{
        {QStringLiteral("contentHeight"), model.number(QStringLiteral("contentHeight"), 2000)},
        {QStringLiteral("subtitle"), model.text(QStringLiteral("subtitle"))},
    };
    // Inserted only when the fixture has it, as a value passed here would replace the QML type's
    // own default.
    if (model.has(QStringLiteral("maxHeight"))) {
        properties.insert(QStringLiteral("maxHeight"), model.number(QStringLiteral("maxHeight")));
    }
    return properties;
}

QVariantMap bindEmptyState(FixtureObject& model, ViewContext&) {
    return {
        {QStringLiteral("title"), model.text(QStringLiteral("title"), QStringLiteral("Noch kein Feedback"))},
        {QStringLiteral("message"), model.text(QStringLiteral("message"))},
        {QStringLiteral("actionTitle"), model.text(QStringLiteral("actionTitle"))},
        {QStringLiteral("withAction"), model.boolean(QStringLiteral("action"))},
    };
}

QVariantMap bindProgress(FixtureObject& model, ViewContext&) {
    QVariantList rows;
    for (FixtureObject* row : model.objects(QStringLiteral("rows"))) {
        QVariantMap entry{
            {QStringLiteral("title"), row->text(QStringLiteral("title"))},
            {QStringLiteral("detail"), row->text(QStringLiteral("detail"))},
        };
        // A row without "progress" gets no such entry, so the view can tell it from a row at 0.
        if (row->has(QStringLiteral("progress"))) {
            entry.insert(QStringLiteral("progress"), row->number(QStringLiteral("progress")));
        }
        rows.append(entry);
    }
    return {{QStringLiteral("rows"), rows}};
}

}  // namespace

void registerNorvUiViews(ViewCatalogue& catalogue) {
    // Shorthand for views that take nothing from the fixture's model: the bind function stays
    // empty. It always uses the views module.
    const auto page = [&catalogue](const char* name, const char* type) {
        catalogue.registerView({.name = QLatin1String(name), .qmlType = viewType(type), .bind = {}});
    };
    // Has no bind function either, but its type is in the kit's module, so page() would build the
    // wrong type name.
    catalogue.registerView({.name = QStringLiteral("NorvGallery"), .qmlType = kitType("NorvGallery"), .bind = {}});
    catalogue.registerView({.name = QStringLiteral("NorvAboutView"), .qmlType = kitType("NorvAboutView"), .bind = bindAbout});
    // The fixture uses the kit's name while the type loaded is the one ending in "View" from the
    // views module. The three entries below do the same.
    catalogue.registerView({.name = QStringLiteral("NorvRetryCountdownBanner"),
                            .qmlType = viewType("NorvRetryCountdownBannerView"), .bind = bindRetry});
    catalogue.registerView({.name = QStringLiteral("NorvSheetFrame"),
                            .qmlType = viewType("NorvSheetFrameView"), .bind = bindSheet});
    catalogue.registerView({.name = QStringLiteral("NorvEmptyState"),
                            .qmlType = viewType("NorvEmptyStateView"), .bind = bindEmptyState});
    catalogue.registerView({.name = QStringLiteral("NorvProgressRow"),
                            .qmlType = viewType("NorvProgressRowView"), .bind = bindProgress});
    page("NorvTextRoles", "NorvTextRolesView");
    page("NorvBanners", "NorvBannersView");
    page("NorvButtons", "NorvButtonsView");
    page("NorvFormSection", "NorvFormSectionView");
    page("NorvStatusBadges", "NorvStatusBadgesView");
}

}  // namespace tessora::test
