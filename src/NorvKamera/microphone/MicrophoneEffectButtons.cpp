/*
 * Supplies the effect list and the current selection to the view and passes a choice on to the
 * model. No selection is stored here: it is read from the pipeline, and the pipeline's
 * effectChanged is forwarded as selectedChanged.
 */
#include "NorvKamera/microphone/MicrophoneEffectButtons.h"

#include <QVariantMap>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/microphone/MicrophoneDriverInstaller.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"

namespace tessora {

namespace {

constexpr MicrophoneEffect allEffects[] = {MicrophoneEffect::original, MicrophoneEffect::cyborg,
                                           MicrophoneEffect::kobold, MicrophoneEffect::funk};

}  // namespace

MicrophoneEffectButtons::MicrophoneEffectButtons(AppModel& model, MicrophonePipeline& mic,
                                                 QObject* parent)
    : QObject(parent), m_model(model), m_mic(mic) {
    connect(&mic, &MicrophonePipeline::effectChanged, this,
            &MicrophoneEffectButtons::selectedChanged);
}

QVariantList MicrophoneEffectButtons::effects() const {
    QVariantList list;
    for (const MicrophoneEffect effect : allEffects) {
        list.append(QVariantMap{{QStringLiteral("value"), static_cast<int>(effect)},
                                {QStringLiteral("label"), label(effect)}});
    }
    return list;
}

int MicrophoneEffectButtons::selected() const { return static_cast<int>(m_mic.effect()); }

void MicrophoneEffectButtons::choose(int value) {
    // Relies on original and funk being the first and last enumerators: -1 and 4 are dropped, 3 is
    // funk. An effect appended after funk needs a new upper bound here.
    if (value < static_cast<int>(MicrophoneEffect::original) ||
        value > static_cast<int>(MicrophoneEffect::funk)) {
        return;
    }
    const auto effect = static_cast<MicrophoneEffect>(value);
    m_model.setVoice(effect);
    // An outdated module or one missing in the app does not start an installation; the voice is
    // set in each case.
    if (effect != MicrophoneEffect::original &&
        m_mic.driver().state().kind == MicrophoneDriverInstaller::State::Kind::notInstalled) {
        m_mic.installPlugin();
    }
}

}  // namespace tessora
