#pragma once
// The application's modal questions as Qt Quick Controls dialogs (core/AlertWindow.qml): one
// window per question with the message as title and heading, the informative text, an optional
// text field that has the focus first, and the buttons in their order, the first the default
// (Return). Made by Bauteile::real on the host's engine; the model asks through Alerts. Thread:
// main. The answer comes once, when a button is chosen or the window is closed (-1).

#include <functional>
#include <memory>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "NorvKamera/core/Alerts.h"

class QQmlEngine;
class QQuickWindow;

namespace tessora {

// One question on screen; the view reads it and calls waehle() once.
class AlertFrage final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString nachricht READ nachricht CONSTANT)
    Q_PROPERTY(QString info READ info CONSTANT)
    Q_PROPERTY(QStringList knoepfe READ knoepfe CONSTANT)
    Q_PROPERTY(bool hatFeld READ hatFeld CONSTANT)
    Q_PROPERTY(QString platzhalter READ platzhalter CONSTANT)
    Q_PROPERTY(int feldBreite READ feldBreite CONSTANT)
    Q_PROPERTY(int feldHoehe READ feldHoehe CONSTANT)
    Q_PROPERTY(bool hatZusatz READ hatZusatz CONSTANT)
    Q_PROPERTY(QUrl zusatzQuelle READ zusatzQuelle CONSTANT)
    Q_PROPERTY(QVariantMap zusatzEigenschaften READ zusatzEigenschaften CONSTANT)

public:
    AlertFrage(Alerts::Frage frage, std::function<void(Alerts::Antwort)> antwort,
               QObject* parent = nullptr);

    QString nachricht() const { return m_frage.nachricht; }
    QString info() const { return m_frage.info; }
    QStringList knoepfe() const { return m_frage.knoepfe; }
    bool hatFeld() const { return m_frage.feld.has_value(); }
    QString platzhalter() const { return m_frage.feld ? m_frage.feld->platzhalter : QString(); }
    int feldBreite() const { return m_frage.feld ? m_frage.feld->breite : 0; }
    int feldHoehe() const { return m_frage.feld ? m_frage.feld->hoehe : 0; }
    bool hatZusatz() const { return m_frage.zusatz.has_value(); }
    QUrl zusatzQuelle() const { return m_frage.zusatz ? m_frage.zusatz->quelle : QUrl(); }
    QVariantMap zusatzEigenschaften() const {
        return m_frage.zusatz ? m_frage.zusatz->eigenschaften : QVariantMap();
    }
    bool beantwortet() const { return !m_antwort; }

    // The chosen button's index (-1: closed otherwise) and the field's text; later calls do
    // nothing.
    Q_INVOKABLE void waehle(int knopf, const QString& text);
    // Ends the question from outside with exactly `knopf` (closeAll); later calls do nothing.
    void beende(int knopf);

Q_SIGNALS:
    void beendet();

private:
    Alerts::Frage m_frage;
    std::function<void(Alerts::Antwort)> m_antwort;
};

class QmlAlerts final : public QObject, public Alerts {
    Q_OBJECT

public:
    // The engine outlives the alerts.
    explicit QmlAlerts(QQmlEngine& engine, QObject* parent = nullptr);
    ~QmlAlerts() override;

    QmlAlerts(const QmlAlerts&) = delete;
    QmlAlerts& operator=(const QmlAlerts&) = delete;

    void frage(Frage frage, std::function<void(Antwort)> antwort) override;
    void closeAll(int knopf) override;

    // The windows of the questions still open, oldest first.
    std::vector<QQuickWindow*> windows() const;

private:
    struct Offen;
    void schliesse(AlertFrage* frage);

    QQmlEngine& m_engine;
    std::vector<std::unique_ptr<Offen>> m_offen;
};

}  // namespace tessora
