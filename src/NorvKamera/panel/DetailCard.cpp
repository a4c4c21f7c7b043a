/*
 * Builds the content view models once and hands them to QML as plain QObject pointers. Which one
 * shows is not stored here: card reads it from OpenCard on each call, and openChanged is passed on
 * as cardChanged.
 */
#include "NorvKamera/panel/DetailCard.h"

#include <QCoreApplication>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/microphone/MicrophoneEffectButtons.h"
#include "NorvKamera/panel/BackgroundCard.h"
#include "NorvKamera/panel/CameraCard.h"
#include "NorvKamera/panel/FramingControls.h"
#include "NorvKamera/panel/PanelCard.h"
#include "NorvKamera/panel/VoiceCard.h"

namespace tessora {

// Passing `this` as parent makes Qt delete the view models with the card, so the destructor needs
// no code of its own. `open` is kept by reference and has to outlive the card.
DetailCard::DetailCard(AppModel& model, OpenCard& open, QObject* parent)
    : QObject(parent),
      m_open(open),
      m_framing(new FramingControls(
          model,
          QCoreApplication::translate("DetailCard",
                                      "Im Bild ziehen verschiebt, zwei Finger zoomen, Doppelklick "
                                      "zentriert auf dein Gesicht."),
          this)),
      m_voice(new VoiceCard(model.microphone(), this)),
      m_effectButtons(new MicrophoneEffectButtons(model, model.microphone(), this)),
      m_camera(new CameraCard(model, this)),
      m_background(new BackgroundCard(model, this)) {
    connect(&m_open, &OpenCard::openChanged, this, &DetailCard::cardChanged);
}

DetailCard::~DetailCard() = default;

int DetailCard::card() const { return m_open.openValue(); }

QObject* DetailCard::framingObject() const { return m_framing; }
QObject* DetailCard::voiceObject() const { return m_voice; }
QObject* DetailCard::effectButtonsObject() const { return m_effectButtons; }
QObject* DetailCard::cameraObject() const { return m_camera; }
QObject* DetailCard::backgroundObject() const { return m_background; }

}  // namespace tessora
