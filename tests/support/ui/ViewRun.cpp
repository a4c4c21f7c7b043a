/*
 * Builds a view from a fixture, shows it in a window and drives it with synthetic input. load()
 * runs the binder first, then creates the QML root with the binder's properties, sizes and shows
 * the window, and applies the fixture's actions in order; the first error ends it and the
 * half-built run cleans up after itself. Actions find their item by objectName, send the event to
 * the window and then call settle(), so the caller sees the finished effect. The clock and the QML
 * error log belong to the host, which outlives the run.
 */
#include "support/ui/ViewRun.h"

#include <utility>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QWheelEvent>

#include "platform/ui/Appearance.h"
#include "platform/ui/AppearanceState.h"
#include "platform/ui/QmlHost.h"
#include "support/ui/FixtureObject.h"
#include "support/ui/ViewCatalogue.h"

namespace tessora::test {

// Tests the item itself before its children, so with duplicate names an outer item wins over one
// nested in it. Visibility plays no part: hidden items are found too.
QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (item == nullptr) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

namespace {

QString qmlErrorText(const QList<QQmlError>& errors) {
    QStringList lines;
    for (const QQmlError& error : errors) lines.append(error.toString());
    return lines.join(QLatin1Char('\n'));
}

QString missing(const QString& name) {
    return QStringLiteral("kein Objekt mit dem objectName „%1“").arg(name);
}

}  // namespace

ViewRun::ViewRun(platform::QmlHost& host, std::optional<QSize> size)
    : m_host(host), m_size(size), m_models(std::make_unique<QObject>()) {}

// An item root is deleted by hand because setParentItem() sets only the visual parent, not the
// owner. A root that is itself the window is left to m_window, which avoids a double delete. After
// an early error both are null and nothing happens here.
ViewRun::~ViewRun() {
    // The view goes before the models its bindings read.
    if (m_root != m_window.get()) delete m_root;
    m_window.reset();
    m_models.reset();
    // Objects that called deleteLater() during teardown go now, not in the middle of the next run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

std::variant<std::unique_ptr<ViewRun>, ViewRun::Error> ViewRun::load(
    platform::QmlHost& host, const ViewCatalogue& catalogue, const Fixture& fixture) {
    using Kind = Error::Kind;
    const ViewEntry* entry = catalogue.find(fixture.view);
    if (entry == nullptr) {
        return Error{Kind::fixture, QStringLiteral("view: unbekannte Ansicht „%1“").arg(fixture.view)};
    }
    // "Tessora.UiTest/UiTestButtons" has its slash at 14, giving the module "Tessora.UiTest" and
    // the type "UiTestButtons". No slash (-1) and a leading slash (0) both leave no module name.
    const qsizetype slash = entry->qmlType.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) {
        return Error{Kind::qml, QStringLiteral("%1: der QML-Typ „%2“ nennt kein Modul")
                                    .arg(entry->name, entry->qmlType)};
    }
    // Set before any model or binding exists, so they start from the fixture's time. Clearing the
    // log keeps an earlier run's warnings out of the check at the end of this load.
    host.setClock(fixture.clock);
    host.clearQmlErrors();

    std::unique_ptr<ViewRun> run(new ViewRun(host, fixture.size));
    FixtureObject model(fixture.model, QStringLiteral("model"));
    ViewContext context{.owner = *run->m_models, .host = host};
    const QVariantMap properties = entry->bind ? entry->bind(model, context) : QVariantMap();
    // Must follow the binder, since a key counts as unknown until it is read. A fixture mistake
    // thus ends the load before any QML is created.
    model.finish();
    if (const auto error = model.error()) return Error{Kind::fixture, *error};

    // The window exists before the view, so the first bindings see its appearance.
    run->m_window = std::make_unique<QQuickWindow>();
    run->m_window->setObjectName(entry->name);
    // Where the view paints nothing, the grab keeps its alpha instead of showing a window colour.
    run->m_window->setColor(Qt::transparent);
    const auto appearance = fixture.dark ? platform::Appearance::dark : platform::Appearance::light;
    platform::Appearance::forWindow(run->m_window.get())->force(appearance);

    QQmlComponent component(&host.engine());
    component.setData(QStringLiteral("import %1\n%2 {}\n")
                          .arg(entry->qmlType.left(slash), entry->qmlType.mid(slash + 1))
                          .toUtf8(),
                      QUrl(QStringLiteral("qrc:/tessora-views/%1.qml").arg(entry->name)));
    if (component.isError()) return Error{Kind::qml, qmlErrorText(component.errors())};
    // Creation is split in two so that initial properties, required ones included, and the parent
    // window are in place before completeCreate() evaluates bindings and runs
    // Component.onCompleted.
    QObject* made = component.beginCreate(host.engine().rootContext());
    if (made == nullptr) return Error{Kind::qml, qmlErrorText(component.errors())};
    component.setInitialProperties(made, properties);
    if (auto* item = qobject_cast<QQuickItem*>(made)) {
        item->setParentItem(run->m_window->contentItem());
        run->m_root = item;
    } else if (auto* window = qobject_cast<QQuickWindow*>(made)) {
        // A view that is a window of its own replaces the prepared one.
        run->m_window.reset(window);
        run->m_window->setObjectName(entry->name);
        // The appearance was forced on the prepared window, which is gone now, so the new one
        // needs it again.
        platform::Appearance::forWindow(window)->force(appearance);
        run->m_root = window;
    } else {
        // A creation that was begun has to be completed, even for an object that is deleted at
        // once.
        component.completeCreate();
        delete made;
        return Error{Kind::qml, QStringLiteral("%1: die Wurzel ist weder Item noch Fenster")
                                    .arg(entry->qmlType)};
    }
    component.completeCreate();
    // Catches what shows only on completion, such as a required property the binder did not
    // supply.
    if (component.isError()) return Error{Kind::qml, qmlErrorText(component.errors())};

    run->fitSize();
    run->m_window->show();
    run->m_window->requestActivate();
    // A generous bound for a broken platform, not a measurement.
    if (!QTest::qWaitForWindowExposed(run->m_window.get())) {
        return Error{Kind::qml, QStringLiteral("das Fenster wurde nicht gezeigt")};
    }
    run->settle();
    // Showing the window and settling may have changed the implicit sizes, so the fit is repeated
    // before the actions aim at item centres.
    run->fitSize();

    for (const FixtureAction& action : fixture.actions) {
        if (const auto error = run->apply(action)) return Error{Kind::fixture, *error};
    }
    // A warning alone fails the load, even if the view came up and all its actions worked.
    if (host.qmlErrorsSeen()) return Error{Kind::qml, host.qmlErrors().join(QLatin1Char('\n'))};
    return run;
}

QQuickItem* ViewRun::find(const QString& objectName) const {
    return findItem(m_window->contentItem(), objectName);
}

void ViewRun::fitSize() {
    auto* item = qobject_cast<QQuickItem*>(m_root);
    // A size from the fixture wins over the root's own. The item is resized as well, because it
    // does not follow its window by itself.
    if (m_size) {
        m_window->resize(*m_size);
        if (item != nullptr) item->setSize(QSizeF(*m_size));
        return;
    }
    if (item == nullptr) return;  // a window keeps its own size
    // Layouts settle their implicit sizes in polish, which may change them again.
    for (int round = 0; round < 4; ++round) {
        // Rounded up so nothing is cut off, and at least 1 so the window is never empty: an
        // implicit size of 119.2 × 0 gives 120 × 1. The loop ends once window and item both match;
        // the limit of four rounds stops a view whose implicit size keeps changing with its size.
        const QSize implicit(qMax(1, qCeil(item->implicitWidth())),
                             qMax(1, qCeil(item->implicitHeight())));
        if (implicit == m_window->size() && item->size() == QSizeF(implicit)) return;
        m_window->resize(implicit);
        item->setSize(QSizeF(implicit));
        settle();
    }
}

void ViewRun::settle() {
    // The basic render loop polishes and renders on the window's update request.
    QCoreApplication::processEvents();
    // processEvents() alone does not carry out deleteLater() here, so these deletions are sent
    // explicitly. The second pass then handles what they set off.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

std::optional<QString> ViewRun::apply(const FixtureAction& action) {
    std::optional<QString> error;
    switch (action.kind) {
    case FixtureAction::Kind::click: error = click(action.name, action.button, action.modifiers); break;
    case FixtureAction::Kind::press: error = press(action.name, action.button, action.modifiers); break;
    case FixtureAction::Kind::hover: error = hover(action.name); break;
    case FixtureAction::Kind::key: key(action.key, action.modifiers); break;
    case FixtureAction::Kind::wheel: error = wheel(action.name, action.angleY); break;
    case FixtureAction::Kind::set: error = set(action.name, action.property, action.value.toVariant()); break;
    case FixtureAction::Kind::advance: advance(action.seconds); break;
    }
    // The action's path goes in front, so the message names the place in the fixture. Keys and
    // advances cannot fail and never get here.
    if (error) return action.path + QStringLiteral(": ") + *error;
    return std::nullopt;
}

std::optional<QPoint> ViewRun::centre(const QString& name) const {
    QQuickItem* item = find(name);
    if (item == nullptr) return std::nullopt;
    // An item of 100 × 40 whose top left is at (10, 20) in the window gives (60, 40).
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

std::optional<QString> ViewRun::click(const QString& name, Qt::MouseButton button,
                                      Qt::KeyboardModifiers modifiers) {
    const auto at = centre(name);
    if (!at) return missing(name);
    // The event goes to the window at that point, not to the item, so something lying over the
    // centre receives it instead, as with a real mouse.
    QTest::mouseClick(m_window.get(), button, modifiers, *at);
    settle();
    return std::nullopt;
}

std::optional<QString> ViewRun::press(const QString& name, Qt::MouseButton button,
                                      Qt::KeyboardModifiers modifiers) {
    const auto at = centre(name);
    if (!at) return missing(name);
    QTest::mousePress(m_window.get(), button, modifiers, *at);
    settle();
    return std::nullopt;
}

std::optional<QString> ViewRun::hover(const QString& name) {
    const auto at = centre(name);
    if (!at) return missing(name);
    QTest::mouseMove(m_window.get(), *at);
    settle();
    return std::nullopt;
}

std::optional<QString> ViewRun::wheel(const QString& name, int angleY) {
    const auto at = centre(name);
    if (!at) return missing(name);
    // Only the angle delta is set, in Qt's eighths of a degree: 120 is one notch of a common mouse
    // wheel.
    QWheelEvent event(QPointF(*at), m_window->mapToGlobal(QPointF(*at)), QPoint(), QPoint(0, angleY),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QGuiApplication::sendEvent(m_window.get(), &event);
    settle();
    return std::nullopt;
}

void ViewRun::key(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    // No item is named: the window passes the key to whichever item has active focus.
    QTest::keyClick(m_window.get(), key, modifiers);
    settle();
}

std::optional<QString> ViewRun::set(const QString& name, const QString& property,
                                    const QVariant& value) {
    QQuickItem* item = find(name);
    if (item == nullptr) return missing(name);
    const QMetaObject* meta = item->metaObject();
    const int index = meta->indexOfProperty(property.toUtf8().constData());
    // Looked up first because QObject::setProperty() would quietly add a dynamic property for a
    // misspelt name.
    if (index < 0 || !meta->property(index).isWritable()) {
        return QStringLiteral("„%1“ hat keine schreibbare Eigenschaft „%2“").arg(name, property);
    }
    if (!meta->property(index).write(item, value)) {
        return QStringLiteral("„%1“.%2 nimmt den Wert nicht an").arg(name, property);
    }
    settle();
    return std::nullopt;
}

void ViewRun::advance(double seconds) {
    m_host.advance(seconds);
    settle();
}

QImage ViewRun::grab() {
    // Actions may have changed the implicit size since the last fit. The ratio of 1 set below
    // makes the image's logical size equal its pixel count.
    fitSize();
    QImage image = m_window->grabWindow().convertToFormat(QImage::Format_RGBA8888);
    image.setDevicePixelRatio(1);
    return image;
}

}  // namespace tessora::test
