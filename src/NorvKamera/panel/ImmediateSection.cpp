/*
 * Builds the section's tile and cards and keeps one warning row per use the usage watch reports as
 * bypassing. refreshBypass turns those uses into rows, bypassRow words each one, and bypassEntries
 * hands them to QML as maps.
 */
#include "NorvKamera/panel/ImmediateSection.h"

#include <QCoreApplication>
#include <QVariantMap>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/microphone/MicrophonePipeline.h"
#include "NorvKamera/panel/ClipCard.h"
#include "NorvKamera/panel/MicrophoneTile.h"
#include "NorvKamera/panel/PrivacyCard.h"
#include "microphone-plugin/DeviceConstants.h"

namespace tessora {

// The status names the program and its real microphone, the advice the program again and the
// virtual one. A use without a directDevice shows a dash as its device. With systemDefault the
// advice gains a sentence for a program already set to „Standard“.
ImmediateSection::BypassRow ImmediateSection::bypassRow(const MicrophoneUse& use,
                                                        const QString& name, bool systemDefault) {
    const QString device =
        use.directDevice ? QString::fromStdString(*use.directDevice) : QStringLiteral("–");
    const QString virtualDevice = QString::fromUtf8(microphone::device::name);
    const QString product = QString::fromUtf8(productName);
    QString advice =
        systemDefault
            ? tr("Dann hören die anderen dich ohne %1: ohne Stimme, Übersetzung und "
                 "Stummschalten. In „%2“ das Mikrofon „%3“ wählen. Steht dort schon „Standard“, "
                 "es neu wählen.",
                 "Programm, Gerätename")
            : tr("Dann hören die anderen dich ohne %1: ohne Stimme, Übersetzung und "
                 "Stummschalten. In „%2“ das Mikrofon „%3“ wählen.",
                 "Programm, Gerätename");
    // An arg call with several strings fills all places in one pass, so a %1 inside a program's
    // name stays as it is.
    return {use.app, tr("„%1“ nimmt „%2“ direkt", "Programm, echtes Mikrofon").arg(name, device),
            advice.arg(product, name, virtualDevice)};
}

// `held` goes to two cards, so it is not moved from.
ImmediateSection::ImmediateSection(AppModel& model, OpenCard& open, platform::UiClock& clock,
                                   ShortcutHeld held, QObject* parent)
    : QObject(parent),
      m_mic(model.microphone()),
      m_microphone(new MicrophoneTile(model, open, this)),
      m_privacy(new PrivacyCard(model, held, this)),
      m_clip(new ClipCard(model, clock, held, this)) {
    connect(&m_mic.usage(), &MicrophoneUsageWatch::bypassingChanged, this,
            &ImmediateSection::refreshBypass);
    // systemDefault is one of these settings and changes the advice, so the rows are rebuilt here
    // too.
    connect(&m_mic, &MicrophonePipeline::settingsChanged, this, &ImmediateSection::refreshBypass);
    refreshBypass();
}

ImmediateSection::~ImmediateSection() = default;

QString ImmediateSection::heading() const {
    return tr("Sofort", "Bereich unter dem Profil: Mikrofon, Privat, Clip");
}

void ImmediateSection::refreshBypass() {
    const auto& uses = m_mic.usage().bypassing();
    std::vector<std::string> apps;
    for (const MicrophoneUse& use : uses) apps.push_back(use.app);
    // The rows pair names[i] with uses[i], so `apps` keeps the order and length of `uses`,
    // duplicates included.
    const auto& names = m_names.names(apps);
    std::vector<BypassRow> rows;
    for (std::size_t i = 0; i < uses.size(); ++i)
        rows.push_back(bypassRow(uses[i], QString::fromStdString(names[i]),
                                 m_mic.settings().systemDefault));
    // BypassRow compares its texts too, so a switch of systemDefault counts as a change even with
    // the same programs.
    if (rows == m_bypass) return;
    m_bypass = std::move(rows);
    Q_EMIT bypassChanged();
}

QObject* ImmediateSection::microphoneObject() const { return m_microphone; }
QObject* ImmediateSection::privacyObject() const { return m_privacy; }
QObject* ImmediateSection::clipObject() const { return m_clip; }

QVariantList ImmediateSection::bypassEntries() const {
    QVariantList entries;
    for (const BypassRow& row : m_bypass)
        entries.append(QVariantMap{{QStringLiteral("app"), QString::fromStdString(row.app)},
                                   {QStringLiteral("status"), row.status},
                                   {QStringLiteral("advice"), row.advice}});
    return entries;
}

}  // namespace tessora
