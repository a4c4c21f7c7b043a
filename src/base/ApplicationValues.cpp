/*
 * Takes a snapshot of the values Qt holds for the application, copied into standard strings, so
 * later changes show only in a new call to current().
 */
#include "base/ApplicationValues.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QVariant>

namespace tessora::base {
namespace {

std::optional<std::string> nonEmpty(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    return text.toStdString();
}

}  // namespace

ApplicationValues ApplicationValues::current() {
    ApplicationValues values;
    const QString name = QCoreApplication::applicationName();
    // Qt answers the name for an unset display name; then there is no display name
    const QString displayName = QGuiApplication::applicationDisplayName();
    if (displayName != name) values.displayName = nonEmpty(displayName);
    values.name = nonEmpty(name);
    values.version = nonEmpty(QCoreApplication::applicationVersion());
    // The build number is a dynamic property of the application object, so it stays absent without
    // that object. An invalid QVariant means the property was never set.
    if (auto* app = QCoreApplication::instance()) {
        const QVariant build = app->property("tessoraBuild");
        if (build.isValid()) values.build = nonEmpty(build.toString());
    }
    values.desktopFileName = nonEmpty(QGuiApplication::desktopFileName());
    return values;
}

}  // namespace tessora::base
