/*
 * Provides two small views for testing the probe itself, one that counts clicks and one for the
 * QML error path, and registers them with their binders in a catalogue.
 */
#include "support/ui/UiTestModel.h"

#include <utility>

#include "support/ui/ViewCatalogue.h"

namespace tessora::test {

UiTestModel::UiTestModel(QString buttonText, int clicks, QObject* parent)
    : QObject(parent), m_buttonText(std::move(buttonText)), m_clicks(clicks) {}

QString UiTestModel::clicksText() const { return QStringLiteral("%1 Klicks").arg(m_clicks); }

void UiTestModel::click() {
    ++m_clicks;
    // Both clicks and clicksText notify through this signal, so it follows the increment: bindings
    // read the new count.
    Q_EMIT clicksChanged();
}

void registerUiTestViews(ViewCatalogue& catalogue) {
    catalogue.registerView({
        .name = QStringLiteral("UiTestButtons"),
        .qmlType = QStringLiteral("Tessora.UiTest/UiTestButtons"),
        .bind = [](FixtureObject& model, ViewContext& context) -> QVariantMap {
            QString text = QStringLiteral("Los");
            if (FixtureObject* button = model.object(QStringLiteral("button"))) {
                text = button->text(QStringLiteral("text"), text);
            }
            const int clicks = model.integer(QStringLiteral("clicks"));
            // fail() only records the error, so the model is still made; ViewRun::load() checks
            // the error after the binder returns and drops everything.
            if (clicks < 0) model.fail(QStringLiteral("clicks"), QStringLiteral("erwartet ab 0"));
            auto* made = new UiTestModel(text, clicks, &context.owner);
            return {{QStringLiteral("model"), QVariant::fromValue<QObject*>(made)}};
        },
    });
    // Without a binder the root gets no initial properties, and any key in the fixture's "model"
    // counts as unread.
    catalogue.registerView({
        .name = QStringLiteral("UiTestBroken"),
        .qmlType = QStringLiteral("Tessora.UiTest/UiTestBroken"),
        .bind = {},
    });
}

}  // namespace tessora::test
