/*
 * Keeps the card's explanation, its wrapping and the error text in step with the microphone
 * pipeline and its driver installer. Changed settings, installer state and last error all lead to
 * one refresh, which recomputes the three values together. The pipeline is held by reference, not
 * owned.
 */
#include "NorvKamera/panel/VoiceCard.h"

#include <QCoreApplication>

#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/panel/PanelShared.h"
#include "microphone-plugin/DeviceConstants.h"

namespace tessora {

VoiceCard::VoiceCard(MicrophonePipeline& mic, QObject* parent) : QObject(parent), m_mic(mic) {
    connect(&m_mic, &MicrophonePipeline::settingsChanged, this, &VoiceCard::refresh);
    connect(&m_mic.driver(), &MicrophoneDriverInstaller::stateChanged, this, &VoiceCard::refresh);
    connect(&m_mic.driver(), &MicrophoneDriverInstaller::lastErrorChanged, this,
            &VoiceCard::refresh);
    // Fills the members before any reader can ask; the signal this emits reaches nobody yet.
    refresh();
}

QString VoiceCard::explanationFor(const MicrophoneDriverInstaller::State& driver,
                                  bool systemDefault) {
    const QString device = QString::fromUtf8(microphone::device::name);
    // Set up per user, so no password is asked for.
    if (pluginMissing(driver))
        return tr("Für Stimmen richtet %1 beim ersten Mal das Mikrofon ein.")
            .arg(QString::fromUtf8(productName));
    // Reached only once the plug-in is there, so the set-up text wins even with systemDefault on.
    if (systemDefault)
        return tr("Zoom & Co. nehmen „%1“ von selbst, wenn dort das Standard-Mikrofon gewählt "
                  "ist.",
                  "Gerätename")
            .arg(device);
    return tr("In Zoom & Co. das Mikrofon „%1“ wählen.", "Gerätename").arg(device);
}

void VoiceCard::refresh() {
    QString explanation = explanationFor(m_mic.driver().state(), m_mic.settings().systemDefault);
    // Only the plain line stays on one line.
    const bool wraps =
        pluginMissing(m_mic.driver().state()) || m_mic.settings().systemDefault;
    const auto& error = m_mic.driver().lastError();
    QString errorText = error ? QString::fromStdString(*error) : QString();
    // Must stay ahead of the moves, which replace the old values compared here.
    if (explanation == m_explanation && wraps == m_wraps && errorText == m_errorText) return;
    m_explanation = std::move(explanation);
    m_wraps = wraps;
    m_errorText = std::move(errorText);
    // Comes after all three members are set, because the properties share this signal and its
    // slots may read any of them.
    Q_EMIT changed();
}

}  // namespace tessora
