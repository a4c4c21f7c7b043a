// Applying settings: every assignment of the document is stored (on the writer's queue) and
// only what differs from the replaced document is pushed into the components that own it.

#include <utility>

#include "NorvKamera/backgrounds/AwaySign.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/camera/PipelineConfig.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/core/SettingsWriter.h"
#include "NorvKamera/interpreter/ZudadavizerSteuerung.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/terms/Vokabular.h"
#include "NorvKamera/transcript/TranskriptSchild.h"
#include "NorvKamera/transcript/TranskriptSteuerung.h"
#include "NorvKamera/transcript/TranskriptVerteiler.h"

namespace tessora {
namespace {

// The delay the interpreter waits before it follows a change; a newer change cancels it.
constexpr double zudadavizerVerzoegerung = 0.8;

}  // namespace

Profile AppModel::activeProfile() const { return m_settings.activeProfile(); }

// Edits a copy so that the change goes through setSettings like any other document: it is
// compared, stored and pushed. With an empty profile list the given profile becomes the only
// entry.
void AppModel::setActiveProfile(Profile profile) {
    AppSettings settings = m_settings;
    settings.setActiveProfile(std::move(profile));
    setSettings(std::move(settings));
}

void AppModel::setSettings(AppSettings settings) {
    // The exchange puts the new document in place before the signals go out, so a slot that reads
    // the model sees the new values, while the components follow only in applySettings. The
    // replaced document is kept for the comparison there.
    AppSettings old = std::exchange(m_settings, std::move(settings));
    if (old != m_settings) {
        Q_EMIT settingsChanged();
        Q_EMIT changed();
    }
    // Also for an equal document: it is stored and the configuration sent again.
    applySettings(old);
}

void AppModel::applySettings(const AppSettings& old) {
    const AppSettings& neu = m_settings;
    // A failed save is logged on the writer's queue; the running system follows regardless.
    m_settingsWriter->submit(neu);

    const std::optional<CameraInfo> oldCamera = selectedCamera(old);
    const std::optional<CameraInfo> newCamera = selectedCamera(neu);
    bool restart = oldCamera.has_value() != newCamera.has_value() ||
                   (oldCamera && oldCamera->id != newCamera->id);
    if (!restart) {
        const auto keyOf = [](const std::optional<CameraInfo>& camera) {
            return camera ? std::optional<std::string>(cameraKey(*camera)) : std::nullopt;
        };
        // Reached only when the camera is the same or absent in both documents. Without a key both
        // sides yield default camera settings, so no camera means no restart here either.
        restart = old.cameraSettings(keyOf(oldCamera)).inputFormat !=
                  neu.cameraSettings(keyOf(newCamera)).inputFormat;
    }
    if (restart) {
        step("camera");
        restartCapture(true);
    }

    // Sent without a comparison, so framing, adjustments, light, mask, sign and away time need no
    // check of their own below.
    applyPipelineConfig();

    const Profile oldProfile = old.activeProfile();
    const Profile newProfile = neu.activeProfile();
    // The live effect, not the old document: the microphone may already use this voice.
    if (m_microphone->effect() != newProfile.voice) {
        step("voice");
        m_microphone->setEffect(newProfile.voice);
    }

    if (oldProfile.backdrop != newProfile.backdrop ||
        oldProfile.backgroundOn != newProfile.backgroundOn)
        applyBackdrop();

    // Both sides are merged with their active profile's choice, so switching to a profile with
    // another choice counts as a change even when the shared part is equal.
    const ZudadavizerEinstellungen oldZudadavizer = old.zudadavizerEinstellungen();
    const ZudadavizerEinstellungen newZudadavizer = neu.zudadavizerEinstellungen();
    if (oldZudadavizer.wahl != newZudadavizer.wahl ||
        oldZudadavizer.programme != newZudadavizer.programme)
        zudadavizerAbgleichen();

    if (oldProfile.begriffe != newProfile.begriffe ||
        oldProfile.kalenderNamen != newProfile.kalenderNamen)
        begriffeSenden();

    // This return ends the method: a check for another setting has to stand above it, or it is
    // skipped whenever the transcript part is equal.
    if (old.transkript.eigen == neu.transkript.eigen &&
        old.transkript.fremd == neu.transkript.fremd &&
        old.transkript.schild == neu.transkript.schild &&
        old.zudadavizerBasis.programme == neu.zudadavizerBasis.programme)
        return;
    step("transcript");
    m_transkript->quittiereFehler();
    aktualisiereTranskript();
    updateTranscriptSign();
}

// Builds the whole configuration from the active profile, the document and the live privacy mode,
// away time and output format. Code that changes one of these has to call it again, as setPrivacy
// does.
void AppModel::applyPipelineConfig() {
    step("pipeline");
    const Profile profile = activeProfile();
    PipelineConfig config;
    config.framing = profile.framing;
    config.adjustments = profile.adjustments;
    config.light = profile.light;
    config.mask = profile.mask;
    config.privacy = m_privacy;
    const std::optional<AwaySign> sign = m_settings.activeSign();
    config.sign = sign ? sign->face() : AwaySign::Face::vorgabe();
    config.awaySince = m_awaySince;
    config.autoAwaySeconds = m_settings.autoAwaySeconds;
    config.output = m_outputFormat;
    m_pipeline->setConfig(std::move(config));
}

void AppModel::applyBackdrop() {
    step("background");
    // No component sets a figure session, so the camera background is the only path.
    applyCameraBackground();
}

void AppModel::aktualisiereTranskript() {
    m_transkript->aktualisiere(m_settings.transkript, *m_zudadavizer,
                               m_settings.zudadavizerBasis.programme, *m_microphone);
}

void AppModel::updateTranscriptSign() {
    const bool zeigen = m_transkript->lage().art == TranskriptSteuerung::Lage::Art::laeuft &&
                        m_settings.transkript.schild;
    m_pipeline->setTranskriptSchild(zeigen ? m_transkriptSchild : nullptr);
}

void AppModel::paketeInstalliert() {
    zudadavizerAbgleichen();
    aktualisiereTranskript();
}

void AppModel::zudadavizerAbgleichen() {
    step("interpreter");
    m_zudadavizer->abgleichen(m_settings.zudadavizerEinstellungen(), m_pipeline.get(),
                              m_microphone.get(), zudadavizerVerzoegerung);
}

// Both receivers get the same snapshot, so a meeting that ends between the two calls cannot give
// them different terms. The distributor may be absent; the interpreter is served regardless.
void AppModel::begriffeSenden() {
    step("terms");
    const Vokabular vokabular = aktuelleBegriffe();
    if (const auto verteiler = m_transkript->verteiler()) verteiler->setzeVokabular(vokabular);
    m_zudadavizer->setzeVokabular(vokabular);
}

// The away start is stamped only on entry: away set at 1000 and again at 1060 keeps 1000. It is
// set before applyPipelineConfig, which copies it into the configuration. An unchanged mode still
// sends the configuration and updates the demand, but calls no observer.
void AppModel::setPrivacy(PrivacyMode mode) {
    const PrivacyMode old = m_privacy;
    const bool changedMode = publish(m_privacy, mode, &AppModel::privacyChanged);
    if (mode == PrivacyMode::away && old != PrivacyMode::away) m_awaySince = wallNow();
    applyPipelineConfig();
    updateDemand();
    if (changedMode)
        for (const auto& observer : m_privacyObservers) observer(mode);
}

}  // namespace tessora
