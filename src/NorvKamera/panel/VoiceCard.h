#pragma once
// The voice card under the profile tiles (VoiceCard.qml): the compact effect buttons, one line
// on how the virtual microphone is reached, and the plug-in installer's last error in red.
// Thread: main. Follows the pipeline's settings and the installer; `changed` fires only on a
// real change.

#include <QObject>
#include <QString>

#include "NorvKamera/microphone/MicrophoneDriverInstaller.h"

namespace tessora {

class MicrophonePipeline;

class VoiceCard final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString explanation READ explanation NOTIFY changed)
    // The set-up and system-default texts grow to their full height; the plain one is one line.
    Q_PROPERTY(bool explanationWraps READ explanationWraps NOTIFY changed)
    // Empty while the installer reports no error.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    // The explanation for the installer's state and the microphone's systemDefault setting.
    static QString explanationFor(const MicrophoneDriverInstaller::State& driver,
                                  bool systemDefault);

    explicit VoiceCard(MicrophonePipeline& mic, QObject* parent = nullptr);

    VoiceCard(const VoiceCard&) = delete;
    VoiceCard& operator=(const VoiceCard&) = delete;

    QString explanation() const { return m_explanation; }
    bool explanationWraps() const { return m_wraps; }
    QString errorText() const { return m_errorText; }

Q_SIGNALS:
    void changed();

private:
    void refresh();

    MicrophonePipeline& m_mic;
    QString m_explanation;
    bool m_wraps = false;
    QString m_errorText;
};

}  // namespace tessora
