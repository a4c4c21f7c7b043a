#pragma once
// The state of an empty-state placeholder (QML: `NorvEmptyStateModel`): its action button exists
// only with both a non-empty title and a callable action, which trigger() runs. Thread: main.

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tessora {

class NorvEmptyState : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(NorvEmptyStateModel)
    Q_PROPERTY(QString actionTitle READ actionTitle WRITE setActionTitle NOTIFY hasActionChanged)
    Q_PROPERTY(QJSValue action READ action WRITE setAction NOTIFY hasActionChanged)
    Q_PROPERTY(bool hasAction READ hasAction NOTIFY hasActionChanged)
public:
    explicit NorvEmptyState(QObject* parent = nullptr);

    static bool showsAction(const QString& actionTitle, const QJSValue& action);

    QString actionTitle() const { return m_actionTitle; }
    void setActionTitle(const QString& title);
    QJSValue action() const { return m_action; }
    void setAction(const QJSValue& action);
    bool hasAction() const { return showsAction(m_actionTitle, m_action); }

    Q_INVOKABLE void trigger();

Q_SIGNALS:
    void hasActionChanged();

private:
    QString m_actionTitle;
    QJSValue m_action;
};

}  // namespace tessora
