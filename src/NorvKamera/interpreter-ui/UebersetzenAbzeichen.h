#pragma once
// The interpreter badge over the mirror: shown only while an interpreter runs (or in the
// developer test). Least layer: whole, but the interpreter-UI issue owns and completes it.
// Thread: main.

#include <QObject>

namespace tessora {

class ZudadavizerSteuerung;

class UebersetzenAbzeichen final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)

public:
    explicit UebersetzenAbzeichen(ZudadavizerSteuerung& steuerung, QObject* parent = nullptr);

    UebersetzenAbzeichen(const UebersetzenAbzeichen&) = delete;
    UebersetzenAbzeichen& operator=(const UebersetzenAbzeichen&) = delete;

    bool shown() const { return m_shown; }

Q_SIGNALS:
    void shownChanged();

private:
    void refresh();

    ZudadavizerSteuerung& m_steuerung;
    bool m_shown = false;
};

}  // namespace tessora
