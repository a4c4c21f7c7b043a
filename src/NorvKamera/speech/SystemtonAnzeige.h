#pragma once
// The board that shows one system-audio state for all consumers (the interpreter's hearing direction, the
// transcript run, the listen-in playback): the highest-ranked state of all, with its hint.
// Thread: SystemtonAnzeige on the main thread only; the hint is a plain value.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QObject>
#include <QString>

#include "NorvKamera/speech/SystemtonZustand.h"

namespace tessora {

// The hint the interface shows for a state: a translated text, and whether it marks a problem.
struct SystemtonHinweis {
    QString text;
    bool problem = false;

    bool operator==(const SystemtonHinweis&) const = default;
};

// Only wartetAufFreigabe and abgelehnt have one.
std::optional<SystemtonHinweis> systemtonHinweis(const std::optional<SystemtonZustand>& zustand);

class SystemtonAnzeige final : public QObject {
    Q_OBJECT
    // The state's name, empty while no consumer reports.
    Q_PROPERTY(QString zustand READ zustandName NOTIFY geaendert)
    Q_PROPERTY(QString hinweis READ hinweisText NOTIFY geaendert)
    Q_PROPERTY(bool hinweisProblem READ hinweisProblem NOTIFY geaendert)

public:
    explicit SystemtonAnzeige(QObject* parent = nullptr);

    // The one board of the program, made on first use (on the main thread).
    static SystemtonAnzeige& gemeinsam();

    // None removes the id's entry; a state equal to the current entry changes nothing.
    void setze(const std::optional<SystemtonZustand>& zustand, const std::string& id);
    // The highest-ranked entry (the first fehler met among several); none when empty.
    std::optional<SystemtonZustand> zustand() const;
    // In insertion order.
    const std::vector<std::pair<std::string, SystemtonZustand>>& zustaende() const {
        return m_zustaende;
    }

    QString zustandName() const;
    QString hinweisText() const;
    bool hinweisProblem() const;

signals:
    void geaendert();

private:
    std::vector<std::pair<std::string, SystemtonZustand>> m_zustaende;
};

}  // namespace tessora
