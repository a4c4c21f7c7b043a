#include "NorvUI/NorvAboutView.h"

#include <QDesktopServices>
#include <QGuiApplication>

#include "NorvUI/NorvStrings.h"

namespace tessora {

namespace {

std::optional<QString> textOf(const QVariant& value) {
    if (value.metaType() != QMetaType::fromType<QString>()) return std::nullopt;
    QString text = value.toString();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

QVariant nonEmpty(const QString& text) { return text.isEmpty() ? QVariant() : QVariant(text); }

}  // namespace

NorvAboutView::Info NorvAboutView::Info::ofApplication() {
    Info info;
    // Qt answers the name for an unset display name; then there is no display name
    const QString name = QCoreApplication::applicationName();
    const QString displayName = QGuiApplication::applicationDisplayName();
    if (displayName != name) info.displayName = nonEmpty(displayName);
    info.name = nonEmpty(name);
    info.version = nonEmpty(QCoreApplication::applicationVersion());
    if (auto* app = QCoreApplication::instance()) {
        const QVariant build = app->property("tessoraBuild");
        if (build.isValid()) info.build = nonEmpty(build.toString());
    }
    return info;
}

NorvAboutView::Fields NorvAboutView::fromInfo(const Info& info, Extras extras, int copyrightYear) {
    Fields fields;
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

NorvAboutView::NorvAboutView(Fields fields, QObject* parent)
    : QObject(parent),
      onOpenLink([](const QUrl& url) { QDesktopServices::openUrl(url); }),
      m_fields(std::move(fields)),
      m_links(new NorvAboutLinks(m_fields.links, this)) {}

QString NorvAboutView::versionLine(const QString& version, const QString& build) {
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
    if (row < 0 || size_t(row) >= links.size() || !onOpenLink) return;
    onOpenLink(links[size_t(row)].url);
}

}  // namespace tessora
