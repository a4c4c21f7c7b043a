#pragma once
// The small panelRed capsule naming the privacy mode over a mirror picture (PrivacyBadge.qml):
// nothing for live, else the mode's short title and symbol; the away sign reads "Schild", never
// the sign's own title. QML makes one `PrivacyBadgeLook` per badge and sets `mode`.
// Thread: main.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "NorvKamera/core/PrivacyMode.h"

namespace tessora {

// "video", "pause", "cup.and.saucer", "video.slash": the chips' and the badge's symbols.
QString privacySymbol(PrivacyMode mode);

class PrivacyBadgeLook : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A PrivacyMode's value; anything else counts as live.
    Q_PROPERTY(int mode READ modeValue WRITE setModeValue NOTIFY modeChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY modeChanged)
    Q_PROPERTY(QString text READ text NOTIFY modeChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY modeChanged)

public:
    explicit PrivacyBadgeLook(QObject* parent = nullptr);

    PrivacyMode mode() const { return m_mode; }
    void setMode(PrivacyMode mode);
    int modeValue() const { return static_cast<int>(m_mode); }
    void setModeValue(int mode);

    bool shown() const { return m_mode != PrivacyMode::live; }
    QString text() const;
    QString symbol() const;

Q_SIGNALS:
    void modeChanged();

private:
    PrivacyMode m_mode = PrivacyMode::live;
};

}  // namespace tessora
