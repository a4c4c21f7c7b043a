// The virtual camera: finding and connecting its device, following its properties, the sink
// stream and the real camera by demand, and the relaunches when the device stays away.

#include <algorithm>
#include <utility>

#include "NorvKamera/camera/CameraServiceRestart.h"
#include "NorvKamera/camera/FramePipeline.h"
#include "NorvKamera/core/KameraPruefung.h"
#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/panel/MirrorPanel.h"
#include "NorvKamera/setup/ExtensionInstaller.h"
#include "base/Log.h"
#include "base/MainQueue.h"

namespace tessora {

namespace {

// Connects the model to the virtual camera's device and keeps the sink stream and the real capture
// in step with demand. pruefeKamera looks for the device, has KameraPruefung judge the situation
// and then relaunches, or keeps, swaps or connects the sink. Property changes arrive through the
// sink's listener in readSinkProperties, which refreshes demand, clients and output format and
// ends in updateDemand. Viewers inside the app enter at updateDemand too, but they drive the real
// camera and the ticker, not the sink.
constexpr base::Log log{"software.ombrelon.tessora", "model"};

// Arguments for the relaunched process. pruefeKamera looks up the first two with hasArgument, so
// the judgement knows that such a relaunch has already happened.
constexpr const char* nachTausch = "--nach-tausch";
constexpr const char* nachFreigabe = "--nach-freigabe";
constexpr const char* nachBereitstellen = "--nach-bereitstellen";
// Long enough for the restarted service to have published its device before we look again.
constexpr double bereitstellenNeustartNach = 2.0;

}  // namespace

// Can be called repeatedly: with a connection that holds it just brings sink and capture up to
// date. The reason passed in goes into the connection's log line and decides nothing.
void AppModel::pruefeKamera(const std::string& grund) {
    // A find opens a connection of its own, so a connection that holds is its own candidate.
    std::shared_ptr<VirtualCameraSink> candidate = m_sink;
    if (!m_sink || m_sink->isLost()) {
        candidate = VirtualCameraSink::find(virtualCameraDeviceID, m_bauteile.sink);
    }
    // A lost sink still counts as visible in this pass. It is dropped further down, so from the
    // next pass on only a new find counts.
    const bool sichtbar = candidate || m_sink;

    // The judgement works on a copy of the remembered values. Three are written back below, before
    // any relaunch can return early; m_awaitedApproval is written in onInstallerState.
    KameraPruefung::Gedaechtnis gedaechtnis{m_missingLogged, m_unsichtbarSeit, m_activatedAt,
                                            m_awaitedApproval};
    const KameraPruefung::Lage lage{
        .zustand = m_installer->state().kind,
        .getauscht = m_installer->getauschtInDiesemLauf(),
        .alteWartet = m_installer->alteWartetAufNeustart(),
        .nachTausch = hasArgument(nachTausch),
        .nachFreigabe = hasArgument(nachFreigabe),
        .mikrofonBenutzt = m_microphone->inUse(),
        .sichtbar = sichtbar,
        .jetzt = bootNow(),
    };
    const KameraPruefung::Urteil urteil =
        KameraPruefung::pruefe(lage, gedaechtnis, m_bauteile.cameraAuthorised);
    m_missingLogged = gedaechtnis.missingLogged;
    m_unsichtbarSeit = gedaechtnis.unsichtbarSeit;
    m_activatedAt = gedaechtnis.activatedAt;
    if (urteil.fehltMelden) {
        log.notice("Erweiterung aktiv, Kamera noch nicht sichtbar (%ld Geräte)",
                   static_cast<long>(m_cameras.size()));
    }
    if (urteil.neustart == KameraPruefung::Neustart::tausch) {
        log.notice("Erweiterung getauscht, Kamera in diesem Prozess nicht sichtbar, starte neu");
        relaunch({nachTausch});
        return;
    }
    // An empty kameraHaengt leaves the published flag as it is. A change to false is published but
    // not logged.
    if (urteil.kameraHaengt && publish(m_kameraHaengt, *urteil.kameraHaengt,
                                       &AppModel::kameraHaengtChanged) &&
        m_kameraHaengt) {
        log.notice(
            "Kamera fehlt nach dem Tausch der Erweiterung (die alte wartet auf den Neustart)");
    }
    if (urteil.neustart == KameraPruefung::Neustart::freigabe) {
        relaunchAfterApproval();
        return;
    }

    // Same pointer means the connection held. Otherwise the old sink, if there is one, is dropped
    // before the new one is connected, so its listener and its demand do not mix with the new
    // device's. With neither, updateSink does nothing.
    if (m_sink && candidate == m_sink) {
        updateSink();
    } else {
        if (m_sink) {
            log.notice("Kamera-Erweiterung ausgetauscht, verbinde neu");
            dropSink();
        }
        if (candidate) connectSink(std::move(candidate), grund);
        updateSink();
    }
    // A failed camera start leaves nothing running, so this retries it while the camera is needed.
    restartCapture(false);
}

// Needs a sink to be set. The pipeline lets go of it first and its listeners are removed before
// the reference goes. Demand is zero by the time updateDemand runs, so from then on viewers alone
// can keep the real camera running.
void AppModel::dropSink() {
    m_pipeline->setSink(nullptr);
    m_sink->removeListeners();
    m_sink.reset();
    publish(m_cameraConnected, false, &AppModel::cameraConnectedChanged);
    // Nobody reads a device that is gone: keeping its demand would keep the camera running.
    publish(m_demand, std::int64_t{0}, &AppModel::demandChanged);
    setConsumers({});
    updateAutoProfile();
    applyPipelineConfig();
    updateDemand();
}

void AppModel::connectSink(std::shared_ptr<VirtualCameraSink> sink, const std::string& grund) {
    m_sink = std::move(sink);
    publish(m_cameraConnected, true, &AppModel::cameraConnectedChanged);
    m_pipeline->setSink(m_sink);
    // The sink posts its listener to the main queue already.
    m_sink->listen(*m_mainQueue, [model = QPointer(this)](const std::vector<std::string>&) {
        if (model) model->readSinkProperties();
    });
    // The device may already have readers and a format, so its values are read now instead of
    // waiting for the first change.
    readSinkProperties();
    m_missingLogged = false;
    log.notice("Mit der Tessora verbunden (%{public}s)", grund);
}

void AppModel::readSinkProperties() {
    if (!m_sink) return;
    // Kept to detect the step from nobody to somebody: demand going from 0 to 1 may open the
    // mirror panel, from 1 to 2 it does not. dropSink sets demand to 0, so a reconnect to a device
    // in use counts as a new step.
    const std::int64_t vorher = m_demand;
    // The sink reads what is out of bounds as none; none is nobody.
    publish(m_demand, std::max<std::int64_t>(0, m_sink->demand().value_or(0)),
            &AppModel::demandChanged);
    std::vector<std::string> clients = m_sink->clients();
    AppSettings copy = m_settings;
    // Settings are stored only if addKnownApps reports a change. It has to run before the list is
    // moved into setConsumers.
    if (copy.addKnownApps(clients)) setSettings(std::move(copy));
    setConsumers(std::move(clients));
    if (vorher == 0 && m_demand > 0 && m_settings.showMirrorOnCall) m_mirrorPanel->show(*this);

    if (const auto text = m_sink->stringProperty(VirtualCameraSink::formatProperty)) {
        const auto format = StreamFormatSpec::parse(*text);
        // Text that does not parse leaves the output format alone.
        if (format && *format != m_outputFormat) {
            publish(m_outputFormat, *format, &AppModel::outputFormatChanged);
            // Forced because the camera and its input format may be unchanged while the frame rate
            // given to the capture is new. Demand is already updated, so the check for a needed
            // camera sees the current value.
            restartCapture(true);
        }
    }
    updateAutoProfile();
    applyPipelineConfig();
    updateDemand();
}

// The place where a change of demand or viewers takes effect. With demand 1 and privacy not live,
// the sink runs and the ticker is on while restartCapture stops the real camera.
void AppModel::updateDemand() {
    updateSink();
    const bool jemandSieht = m_demand > 0 || m_viewers >= 1;
    // The ticker keeps the privacy picture flowing while the real camera stands.
    m_pipeline->setTicking(jemandSieht && m_privacy != PrivacyMode::live);
    restartCapture(false);
}

// Compares demand with the sink's own running state on each call, so a start that failed is tried
// again at the next call while demand lasts. Viewers do not count here.
void AppModel::updateSink() {
    if (!m_sink) return;
    const bool laeuft = m_sink->isRunning();
    if (m_demand > 0 && !laeuft) {
        const int status = m_sink->start();
        if (status != 0) {
            log.error("Senke startet nicht: %d", status);
        } else {
            log.notice("Senke läuft (Bedarf %ld)", static_cast<long>(m_demand));
        }
        m_sinkLog.reset();
    } else if (m_demand <= 0 && laeuft) {
        m_sink->stop();
        m_sinkLog.reset();
        log.notice("Senke steht");
    }
}

bool AppModel::sinkRunning() const {
    return m_sink && m_sink->isRunning();
}

void AppModel::relaunchAfterApproval() {
    // Cleared after pruefeKamera has written the value back, so later checks in this process do
    // not measure from the old activation.
    m_activatedAt.reset();
    log.notice("Kamera nach der Zustimmung nicht sichtbar, starte neu");
    relaunch({nachFreigabe});
}

void AppModel::kameraBereitstellen() {
    // The restart runs on its own worker; a second press would only queue a second prompt.
    if (m_bereitstellenLaeuft) return;
    m_bereitstellenLaeuft = true;
    publish(m_bereitstellenFehler, std::nullopt,
            &AppModel::bereitstellenFehlerChanged);
    // Created on first use and kept for later presses; an empty command selects the class's
    // default.
    if (!m_serviceRestart) {
        m_serviceRestart = m_bauteile.cameraServiceCommand.empty()
                               ? std::make_unique<CameraServiceRestart>(*m_mainQueue)
                               : std::make_unique<CameraServiceRestart>(
                                     *m_mainQueue, m_bauteile.cameraServiceCommand);
    }
    // A restart of the service leads to a delayed relaunch of the app, and a failure publishes its
    // message. Cancelling shows no error, since the old one was cleared at the start.
    m_serviceRestart->restartCameraService([model = QPointer(this)](RestartOutcome outcome) {
        if (!model) return;
        model->m_bereitstellenLaeuft = false;
        switch (outcome.kind) {
            case RestartOutcome::Kind::restarted:
                log.notice("Kamera bereitstellen: Dienst neu gestartet, starte die App neu");
                model->after(bereitstellenNeustartNach,
                             [](AppModel& self) { self.relaunch({nachBereitstellen}); });
                return;
            case RestartOutcome::Kind::cancelled:
                return;
            case RestartOutcome::Kind::failed:
                model->publish(model->m_bereitstellenFehler,
                               std::optional(outcome.message.toStdString()),
                               &AppModel::bereitstellenFehlerChanged);
                return;
        }
    });
}

void AppModel::kameraEinrichten() {
    AppSettings copy = m_settings;
    // The wish is stored before the installer is asked, so it stands whatever the installer then
    // reports; kameraEntfernen clears it in the same order.
    copy.cameraSetupRequested = true;
    setSettings(std::move(copy));
    m_installer->activate();
}

void AppModel::kameraEntfernen() {
    AppSettings copy = m_settings;
    copy.cameraSetupRequested = false;
    setSettings(std::move(copy));
    m_installer->remove();
}

// Lets KameraPruefung note the installer's state with the time since boot. The activation time and
// the awaited approval it records are what pruefeKamera later judges by.
void AppModel::onInstallerState() {
    KameraPruefung::Gedaechtnis gedaechtnis{m_missingLogged, m_unsichtbarSeit, m_activatedAt,
                                            m_awaitedApproval};
    KameraPruefung::zustandGesehen(m_installer->state().kind, bootNow(), gedaechtnis);
    m_activatedAt = gedaechtnis.activatedAt;
    m_awaitedApproval = gedaechtnis.awaitedApproval;
}

// Each call needs a matching removeViewer, as startClip and stopClip do, or the camera stays
// needed.
void AppModel::addViewer() {
    ++m_viewers;
    updateDemand();
}

void AppModel::removeViewer() {
    // A surplus call stops at 0 rather than -1, so the next addViewer still brings the count to 1
    // and the camera on.
    m_viewers = std::max(0, m_viewers - 1);
    updateDemand();
}

}  // namespace tessora
