/*
 * Holds a placeholder's action title and callable, and runs the callable only while both are
 * usable.
 */
#include "NorvUI/NorvEmptyState.h"

namespace tessora {

NorvEmptyState::NorvEmptyState(QObject* parent) : QObject(parent) {}

bool NorvEmptyState::showsAction(const QString& actionTitle, const QJSValue& action) {
    return !actionTitle.isEmpty() && action.isCallable();
}

void NorvEmptyState::setActionTitle(const QString& title) {
    if (title == m_actionTitle) return;
    m_actionTitle = title;
    Q_EMIT hasActionChanged();
}

// Emits on every assignment without comparing, unlike the title's setter.
void NorvEmptyState::setAction(const QJSValue& action) {
    m_action = action;
    Q_EMIT hasActionChanged();
}

void NorvEmptyState::trigger() {
    if (hasAction()) m_action.call();
}

}  // namespace tessora
