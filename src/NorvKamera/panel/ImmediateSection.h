#pragma once
// The panel's section under the profile (ImmediateSection.qml, MicrophoneBypassHint.qml): the
// heading "Sofort", the microphone tile, one warning row per program that records a real
// microphone directly, the privacy and clip cards, and the transcript and listen-in cards. It
// owns the view models of its tiles and cards. Thread: main. The bypass rows follow the usage
// watch and the microphone settings; `bypassChanged` fires only when they change.

#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QVariantList>

#include "NorvKamera/panel/PanelShared.h"
#include "NorvKamera/panel/ProgramNames.h"

namespace tessora::platform {
class UiClock;
}

namespace tessora {

class AppModel;
class ClipCard;
class MicrophonePipeline;
class MicrophoneTile;
class OpenCard;
class PrivacyCard;
struct MicrophoneUse;

class ImmediateSection final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString heading READ heading CONSTANT)
    Q_PROPERTY(QObject* microphone READ microphoneObject CONSTANT)
    Q_PROPERTY(QObject* privacy READ privacyObject CONSTANT)
    Q_PROPERTY(QObject* clip READ clipObject CONSTANT)
    // [{app, status, advice}] in the usage watch's order.
    Q_PROPERTY(QVariantList bypass READ bypassEntries NOTIFY bypassChanged)

public:
    struct BypassRow {
        std::string app;
        QString status;
        QString advice;
        bool operator==(const BypassRow&) const = default;
    };

    // The row of one program; `name` is its display name, `systemDefault` whether the virtual
    // microphone is the system's default input.
    static BypassRow bypassRow(const MicrophoneUse& use, const QString& name, bool systemDefault);

    // `clock` and `held` go to the clip card (and `held` to the privacy card).
    ImmediateSection(AppModel& model, OpenCard& open, platform::UiClock& clock,
                     ShortcutHeld held = {}, QObject* parent = nullptr);
    ~ImmediateSection() override;

    ImmediateSection(const ImmediateSection&) = delete;
    ImmediateSection& operator=(const ImmediateSection&) = delete;

    QString heading() const;
    MicrophoneTile& microphone() { return *m_microphone; }
    PrivacyCard& privacy() { return *m_privacy; }
    ClipCard& clip() { return *m_clip; }
    const std::vector<BypassRow>& bypass() const { return m_bypass; }

    QObject* microphoneObject() const;
    QObject* privacyObject() const;
    QObject* clipObject() const;
    QVariantList bypassEntries() const;

Q_SIGNALS:
    void bypassChanged();

private:
    void refreshBypass();

    MicrophonePipeline& m_mic;
    ProgramNames m_names;
    // Children of this object.
    MicrophoneTile* m_microphone;
    PrivacyCard* m_privacy;
    ClipCard* m_clip;
    std::vector<BypassRow> m_bypass;
};

}  // namespace tessora
