/*
 * Supplies the content of an about view: fromInfo() turns loosely typed application values and the
 * caller's extras into display fields with fallbacks, the constructor wraps their links in a
 * model, and openLink() passes a clicked row's address to a replaceable callback.
 */
#include "NorvUI/NorvAboutView.h"

#include <QDesktopServices>
#include <QGuiApplication>

#include "NorvUI/NorvStrings.h"
#include "base/ApplicationValues.h"

namespace tessora {

namespace {

std::optional<QString> textOf(const QVariant& value) {
    // Compares the exact type, because toString() would also convert numbers. Empty strings count
    // as missing too, so the callers' fallbacks apply to both.
    if (value.metaType() != QMetaType::fromType<QString>()) return std::nullopt;
    QString text = value.toString();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace

NorvAboutView::Info NorvAboutView::Info::ofApplication() {
    const base::ApplicationValues values = base::ApplicationValues::current();
    // An absent value becomes an invalid QVariant, which textOf() rejects.
    const auto variant = [](const std::optional<std::string>& text) {
        return text ? QVariant(QString::fromStdString(*text)) : QVariant();
    };
    return {variant(values.displayName), variant(values.name), variant(values.version),
            variant(values.build)};
}

NorvAboutView::Fields NorvAboutView::fromInfo(const Info& info, Extras extras, int copyrightYear) {
    Fields fields;
    // With an empty display name and the name "Foo" the product is "Foo"; with neither it is
    // "App".
    fields.productName =
        textOf(info.displayName).value_or(textOf(info.name).value_or(QStringLiteral("App")));
    fields.version = textOf(info.version).value_or(QStringLiteral("?"));
    fields.build = textOf(info.build).value_or(QStringLiteral("?"));
    fields.channel = std::move(extras.channel);
    fields.tagline = std::move(extras.tagline);
    fields.developer = std::move(extras.developer);
    fields.icon = std::move(extras.icon);
    fields.links = std::move(extras.links);
    fields.copyrightYear = copyrightYear;
    return fields;
}

// The model is built from m_fields.links, so m_fields must be declared before m_links. As a child
// of this object the model is deleted with it.
NorvAboutView::NorvAboutView(Fields fields, QObject* parent)
    : QObject(parent),
      onOpenLink([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      m_fields(std::move(fields)),
      m_links(new NorvAboutLinks(m_fields.links, this)) {}

QString NorvAboutView::versionLine(const QString& version, const QString& build) {
    // Both values go into a single arg() call, so a "%2" inside the version text is not replaced
    // by the build.
    return NorvStrings::lookup(QT_TRANSLATE_NOOP("NorvUI", "Version %1 (%2)")).arg(version, build);
}

QString NorvAboutView::copyrightLine(int year, const QString& developer) {
    return QStringLiteral("© %1 %2").arg(QString::number(year), developer);
}

QString NorvAboutView::developedByText() {
    return NorvStrings::lookup(QT_TRANSLATE_NOOP("NorvUI", "Developed by"));
}

QString NorvAboutView::rightsText() {
    return NorvStrings::lookup(QT_TRANSLATE_NOOP("NorvUI", "All rights reserved."));
}

void NorvAboutView::openLink(int row) {
    const auto& links = m_links->links();
    // The row refers to the model's filtered list, not to m_fields.links: for addresses A, A, B
    // row 1 is B. An empty callback makes the call do nothing.
    if (row < 0 || size_t(row) >= links.size() || !onOpenLink) return;
    onOpenLink(links[size_t(row)].url);
}

}  // namespace tessora
