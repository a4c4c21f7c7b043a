// What the pipeline shows: the status texts, the automatic input's label and the levels.

#include <QCoreApplication>
#include <QTimer>

#include "NorvKamera/microphone/MicrophoneCapture.h"
#include "NorvKamera/microphone/MicrophoneLevels.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/microphone/MicrophoneRenderer.h"

namespace tessora {

QString MicrophonePipeline::Status::text() const {
    switch (kind) {
        case Kind::running:
            //: Name des echten Mikrofons
            return QCoreApplication::translate("MicrophonePipeline", "Nimmt von „%1“ auf")
                .arg(QString::fromStdString(payload));
        case Kind::failed:
            return QString::fromStdString(payload);
        case Kind::idle:
            return QCoreApplication::translate(
                "MicrophonePipeline",
                "Bereit – kein Programm nutzt das Mikrofon, das echte ist aus");
        case Kind::muted:
            return QCoreApplication::translate("MicrophonePipeline", "Stumm (Privat-Knopf)");
        case Kind::mutedByHand:
            //: Mikrofon von Hand stumm
            return QCoreApplication::translate("MicrophonePipeline", "Stumm");
        case Kind::noInput:
            return QCoreApplication::translate("MicrophonePipeline", "Kein Mikrofon gefunden");
        case Kind::permissionDenied:
            return QCoreApplication::translate(
                "MicrophonePipeline",
                "Mikrofon-Zugriff verweigert (Einstellungen › Datenschutz › Mikrofon)");
        case Kind::otherUser:
            return QCoreApplication::translate(
                "MicrophonePipeline",
                "Ein anderer Benutzer ist am Bildschirm – dieses Mikrofon bleibt aus");
    }
    return {};
}

QString MicrophonePipeline::automaticInputLabel() const {
    if (m_automaticInputName) {
        //: Echtes Mikrofon: von selbst gewählt, Name
        return QCoreApplication::translate("MicrophonePipeline", "Automatisch (%1)")
            .arg(QString::fromStdString(*m_automaticInputName));
    }
    //: Echtes Mikrofon: von selbst gewählt
    return QCoreApplication::translate("MicrophonePipeline", "Automatisch");
}

void MicrophonePipeline::startLevelTimer() {
    // A capture that replaces another replaces its timer too, never a second one beside it.
    if (m_levelTimer) delete m_levelTimer.data();
    auto* timer = new QTimer(this);
    timer->setInterval(100);
    QObject::connect(timer, &QTimer::timeout, this, &MicrophonePipeline::sampleLevels);
    timer->start();
    m_levelTimer = timer;
}

void MicrophonePipeline::sampleLevels() {
    checkThread();
    if (!m_capture) return;
    MicrophoneRenderer& renderer = m_capture->renderer();
    // Each take reads and resets, so a tick shows the peak since the previous one.
    const float input = renderer.takeInputPeak();
    const float output = renderer.takeOutputPeak();
    m_levels->set(input, output);
}

}  // namespace tessora
