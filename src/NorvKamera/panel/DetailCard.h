#pragma once
// The framed area under the profile tiles that shows the open card's content (DetailCard.qml):
// the framing controls, the voice, camera or background card, or the interpreter's card. It owns
// the content view models, so an open card keeps its state while another one is shown.
// Thread: main. `card` follows the panel's OpenCard.

#include <QObject>

namespace tessora {

class AppModel;
class BackgroundCard;
class CameraCard;
class FramingControls;
class MicrophoneEffectButtons;
class OpenCard;
class VoiceCard;

class DetailCard final : public QObject {
    Q_OBJECT
    // The open PanelCard's value, -1 while none is open.
    Q_PROPERTY(int card READ card NOTIFY cardChanged)
    Q_PROPERTY(QObject* framing READ framingObject CONSTANT)
    Q_PROPERTY(QObject* voice READ voiceObject CONSTANT)
    Q_PROPERTY(QObject* effectButtons READ effectButtonsObject CONSTANT)
    Q_PROPERTY(QObject* camera READ cameraObject CONSTANT)
    Q_PROPERTY(QObject* background READ backgroundObject CONSTANT)

public:
    DetailCard(AppModel& model, OpenCard& open, QObject* parent = nullptr);
    ~DetailCard() override;

    DetailCard(const DetailCard&) = delete;
    DetailCard& operator=(const DetailCard&) = delete;

    int card() const;
    FramingControls& framing() { return *m_framing; }
    VoiceCard& voice() { return *m_voice; }
    CameraCard& camera() { return *m_camera; }
    BackgroundCard& background() { return *m_background; }

    QObject* framingObject() const;
    QObject* voiceObject() const;
    QObject* effectButtonsObject() const;
    QObject* cameraObject() const;
    QObject* backgroundObject() const;

Q_SIGNALS:
    void cardChanged();

private:
    OpenCard& m_open;
    // Children of this object.
    FramingControls* m_framing;
    VoiceCard* m_voice;
    MicrophoneEffectButtons* m_effectButtons;
    CameraCard* m_camera;
    BackgroundCard* m_background;
};

}  // namespace tessora
