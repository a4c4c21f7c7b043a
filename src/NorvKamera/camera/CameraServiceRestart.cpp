/*
 * Runs a restart command away from the caller's thread and reports how it ended.
 * restartCameraService posts to the worker, where runRestart spawns the command, blocks until it
 * exits and turns the exit status into an outcome; a second post carries that to the callback on
 * the executor given at construction. The worker must stop before the object's fields go, because
 * its tasks read them.
 */
#include "NorvKamera/camera/CameraServiceRestart.h"

#include <optional>
#include <utility>

#include <QCoreApplication>

#include "base/Log.h"
#include "base/Process.h"

namespace tessora {
namespace {

constexpr base::Log logger{"software.ombrelon.tessora", "extension"};

RestartOutcome runRestart(const std::string& command) {
    base::SpawnOptions options{
        .executable = command,
        .arguments = {"--user", "restart", CameraServiceRestart::unitName},
        // systemctl --user finds the user's manager through XDG_RUNTIME_DIR and the session bus
        .environment = base::copyEnvironment(),
        .stdinMode = base::StreamMode::null,
        .stdoutMode = base::StreamMode::null,
        .stderrMode = base::StreamMode::inherit,
    };
    auto child = base::ChildProcess::spawn(options);
    std::optional<base::ExitStatus> status;
    if (child) {
        if (auto exited = child->wait()) status = *exited;
    }
    // Empty both when the spawn failed and when waiting failed, so either ends in this one
    // message.
    if (!status) {
        return {RestartOutcome::Kind::failed,
                QCoreApplication::translate("CameraServiceRestart", "Skript nicht lesbar")};
    }
    if (status->succeeded()) {
        logger.notice("Kamera-Dienst neu gestartet");
        return {RestartOutcome::Kind::restarted, {}};
    }
    // A signal counts as the shell reports it, so the message always carries a number.
    const long number = status->signalled ? 128L + status->code : static_cast<long>(status->code);
    // A command killed by signal 15 gives 128 + 15 = 143; a plain exit status of 5 stays 5.
    logger.error("Kamera-Dienst nicht neu gestartet: %ld", number);
    return {RestartOutcome::Kind::failed,
            QCoreApplication::translate("CameraServiceRestart", "Fehler %1",
                                        "Exit-Status des Neustarts ohne Tausendertrenner")
                .arg(QString::number(number))};
}

}  // namespace

CameraServiceRestart::CameraServiceRestart(base::Executor& deliverOn, std::string command)
    : m_deliverOn(deliverOn),
      m_command(std::move(command)),
      m_worker("software.ombrelon.tessora.camera-service") {}

CameraServiceRestart::~CameraServiceRestart() { m_worker.stop(); }

void CameraServiceRestart::restartCameraService(std::function<void(RestartOutcome)> done) {
    m_worker.post([this, done = std::move(done)]() mutable {
        RestartOutcome outcome = runRestart(m_command);
        // Captures the callback and the outcome but not this, so the delivery can still run after
        // this object is gone.
        m_deliverOn.post([done = std::move(done), outcome = std::move(outcome)] { done(outcome); });
    });
}

}  // namespace tessora
