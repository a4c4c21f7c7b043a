/*
 * Opens a QML view by type name in its own application-modal window and keeps that window at the
 * view's implicit size. open() builds the window, creates the view in two steps so that the model
 * arrives before the bindings run, wires the signals and shows the result. Size changes run
 * through fitToContent() to place(). A close event and end() meet in finish(), which emits
 * finished() a single time.
 */
#include "NorvUpdateKit/views/UpdateModalWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QtMath>

#include "NorvUpdateKit/UpdateTermination.h"
#include "base/Log.h"

namespace tessora::update {

namespace {

constexpr base::Log log{"software.ombrelon.tessora", "update"};

QString errorText(const QQmlComponent& component) {
    QStringList lines;
    for (const QQmlError& error : component.errors()) lines.append(error.toString());
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

std::unique_ptr<UpdateModalWindow> UpdateModalWindow::open(QQmlEngine& engine, Params params) {
    std::unique_ptr<UpdateModalWindow> made(new UpdateModalWindow());
    // Taken over before anything can fail, so each early return below frees the model together
    // with the half-made object.
    if (params.model != nullptr) params.model->setParent(made.get());

    // The window exists before the view, so the view's first bindings see its appearance.
    made->m_window = std::make_unique<QQuickWindow>();
    QQuickWindow& window = *made->m_window;
    window.setObjectName(QStringLiteral("updateWindow"));
    window.setTitle(params.title);
    window.setFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                    Qt::WindowCloseButtonHint);
    window.setModality(Qt::ApplicationModal);

    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import Tessora.NorvUpdateKit\n%1 {}\n").arg(params.viewType).toUtf8(),
                      QUrl(QStringLiteral("qrc:/norv-update-window/%1.qml").arg(params.viewType)));
    QObject* created = component.isError() ? nullptr : component.beginCreate(engine.rootContext());
    if (created == nullptr) {
        log.error("Update-Fenster nicht geladen: %{public}s", errorText(component).toStdString());
        return nullptr;
    }
    // Has to stand between beginCreate and completeCreate: a required property still unset at
    // completion is an error.
    component.setInitialProperties(created, {{params.modelProperty, QVariant::fromValue(params.model)}});
    auto* root = qobject_cast<QQuickItem*>(created);
    if (root == nullptr) {
        // A begun creation is completed even for an object that is thrown away; nothing owns it
        // yet, so it is deleted by hand.
        component.completeCreate();
        delete created;
        log.error("Update-Fenster: %{public}s ist kein Item", params.viewType.toStdString());
        return nullptr;
    }
    root->setParentItem(window.contentItem());
    // From here on the destructor deletes the view, so the failure return below needs no cleanup
    // of its own.
    made->m_root = root;
    component.completeCreate();
    if (component.isError()) {
        log.error("Update-Fenster nicht geladen: %{public}s", errorText(component).toStdString());
        return nullptr;
    }

    UpdateModalWindow* self = made.get();
    // Layouts settle their implicit sizes later; the window follows, always fixed to them.
    QObject::connect(root, &QQuickItem::implicitWidthChanged, self, &UpdateModalWindow::fitToContent);
    QObject::connect(root, &QQuickItem::implicitHeightChanged, self, &UpdateModalWindow::fitToContent);
    // The close button: the window closes itself, the answer stays as it is.
    window.installEventFilter(self);
    // The callback keeps a bare pointer to this object, so the registration must not outlive it;
    // finish() and the destructor both drop it.
    made->m_registration = registerUpdateModal([self](int) { self->end(); });
    made->fitToContent();

    if (QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen()) {
        made->m_centre = screen->availableGeometry().center();
        made->m_placed = true;
        made->place();
    }
    window.show();
    window.requestActivate();
    return made;
}

UpdateModalWindow::~UpdateModalWindow() {
    m_registration.reset();
    // The view goes before its model (a child of this object) and its window.
    delete m_root;
    m_window.reset();
}

bool UpdateModalWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only observed: the base call returns false, so the close event still reaches the window.
    if (watched == m_window.get() && event->type() == QEvent::Close) finish();
    return QObject::eventFilter(watched, event);
}

void UpdateModalWindow::fitToContent() {
    if (m_root == nullptr || !m_window) return;
    // Rounded up so that no content is cut off, and at least 1 while a layout has no size yet:
    // 320.2 by 0 gives 321 by 1.
    const QSize size(qMax(1, qCeil(m_root->implicitWidth())), qMax(1, qCeil(m_root->implicitHeight())));
    m_root->setSize(QSizeF(size));
    // The minimum is compared too, because a window that merely happens to have this size is not
    // fixed to it yet.
    if (size == m_window->size() && m_window->minimumSize() == size) return;
    // a view that settles after the window was placed grows about the same centre, unless the
    // user has moved the window since
    if (m_placed && m_window->position() != m_placedAt) {
        // Read before the resize below, while position and size still belong together.
        m_centre = m_window->position() + QPoint(m_window->width() / 2, m_window->height() / 2);
    }
    m_window->setMinimumSize(size);
    m_window->setMaximumSize(size);
    m_window->resize(size);
    if (m_placed) place();
}

void UpdateModalWindow::place() {
    // Centre (300, 250) puts a 400 by 300 window at (100, 100); grown to 500 by 400 it moves to
    // (50, 50).
    m_placedAt = m_centre - QPoint(m_window->width() / 2, m_window->height() / 2);
    m_window->setPosition(m_placedAt);
}

void UpdateModalWindow::end() {
    if (m_ended) return;
    if (m_window) m_window->hide();
    finish();
}

void UpdateModalWindow::finish() {
    if (m_ended) return;
    // Set before the signal, so a receiver that calls end() returns at once instead of reporting
    // again.
    m_ended = true;
    m_registration.reset();
    Q_EMIT finished();
}

}  // namespace tessora::update
