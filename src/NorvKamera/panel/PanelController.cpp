/*
 * Hides the panel when the focus moves to an unrelated window, and queues actions so that they run
 * after the hide request. `m_closingPanel` is set before the hide and cleared by the guard timer;
 * until then further closes are dropped, while queued actions still run.
 */
#include "NorvKamera/panel/PanelController.h"

#include <utility>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTimer>

// The application's QML types (the panel's own among them) register when this module's
// generated registration is linked; every program with a model links this file.
void qml_register_types_Tessora();
// Taking the function's address makes the linker keep the registration; the attribute keeps this
// otherwise unread pointer.
[[gnu::used]] static void (*const keepQmlTypes)() = &qml_register_types_Tessora;

namespace tessora {

namespace {

constexpr int guardMilliseconds = 500;

}  // namespace

PanelController::PanelController(std::unique_ptr<QTimer> guard, QObject* parent)
    : QObject(parent), m_guard(std::move(guard)) {
    if (!m_guard) {
        m_guard = std::make_unique<QTimer>();
        m_guard->setInterval(guardMilliseconds);
    }
    // An injected guard keeps its own interval but is made single-shot too.
    m_guard->setSingleShot(true);
    connect(m_guard.get(), &QTimer::timeout, this, [this] { m_closingPanel = false; });
}

PanelController::~PanelController() { disconnect(m_focusWatch); }

QQuickWindow* PanelController::panelWindow() const { return m_panelWindow; }

void PanelController::setHidePanel(std::function<void()> hide) { m_hide = std::move(hide); }

void PanelController::watch(QQuickWindow* window) {
    disconnect(m_focusWatch);
    m_focusWatch = {};
    if (window == nullptr) return;
    m_panelWindow = window;
    // The handler keeps its own weak hold of this window, whatever the panel does later.
    m_focusWatch = connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
                           [this, watched = QPointer<QQuickWindow>(window)](QWindow* focus) {
                               // A null focus means no window of this application has it; the
                               // panel stays open then.
                               if (watched == nullptr || focus == nullptr) return;
                               if (belongsTo(focus, watched)) return;
                               closePanel(watched);
                           });
}

bool PanelController::belongsTo(const QWindow* focus, const QWindow* panel) {
    // Walks up from the focused window, so a menu whose transient parent is the panel counts as
    // the panel's own.
    for (const QWindow* window = focus; window != nullptr; window = window->transientParent()) {
        if (window == panel) return true;
    }
    return false;
}

void PanelController::closePanel(QQuickWindow* window) {
    if (window == nullptr || !window->isVisible() || m_closingPanel) return;
    // Set before hiding, because the hide can itself move the focus and lead back here.
    m_closingPanel = true;
    if (m_hide) m_hide();
    m_guard->start();
}

void PanelController::closePanelThen(std::function<void()> action) {
    if (m_panelWindow) closePanel(m_panelWindow);
    QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
}

void PanelController::asyncOnMain(std::function<void()> action) {
    // Two queued turns: the caller finishes first, then the panel closes, then the action runs.
    QMetaObject::invokeMethod(
        this, [this, action = std::move(action)]() mutable { closePanelThen(std::move(action)); },
        Qt::QueuedConnection);
}

}  // namespace tessora
