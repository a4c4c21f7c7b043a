#pragma once
// The voice-effect buttons in their compact form (the panel's voice card): one small button per
// effect, the chosen one tinted. Choosing sets the active profile's voice; an effect other than
// the original while the plug-in is not installed starts its installation. Least layer: only the
// compact form; the settings-window issue completes it. Thread: main.

#include <QObject>
#include <QVariantList>

#include "NorvKamera/microphone/MicrophoneEffect.h"

namespace tessora {

class AppModel;
class MicrophonePipeline;

class MicrophoneEffectButtons final : public QObject {
    Q_OBJECT
    // [{value, label}] in the effects' order.
    Q_PROPERTY(QVariantList effects READ effects CONSTANT)
    Q_PROPERTY(int selected READ selected NOTIFY selectedChanged)

public:
    MicrophoneEffectButtons(AppModel& model, MicrophonePipeline& mic, QObject* parent = nullptr);

    MicrophoneEffectButtons(const MicrophoneEffectButtons&) = delete;
    MicrophoneEffectButtons& operator=(const MicrophoneEffectButtons&) = delete;

    QVariantList effects() const;
    int selected() const;

    // `effect` is a MicrophoneEffect's value; anything else is ignored.
    Q_INVOKABLE void choose(int effect);

Q_SIGNALS:
    void selectedChanged();

private:
    AppModel& m_model;
    MicrophonePipeline& m_mic;
};

}  // namespace tessora
