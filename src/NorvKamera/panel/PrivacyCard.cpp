/*
 * Turns the model's privacy state and settings into finished texts, mode chips and sign rows that
 * the views can bind to. The constructor fills them through refresh, which runs again on
 * AppModel::changed: it builds the whole card in locals, compares it with the members, and stores
 * and signals only a difference. User actions go the other way: they call the model and leave the
 * members alone, so their effect shows after the next refresh.
 */
#include "NorvKamera/panel/PrivacyCard.h"

#include <optional>

#include <QCoreApplication>
#include <QVariantMap>

#include "NorvKamera/core/AppModel.h"
#include "NorvKamera/panel/PrivacyBadge.h"

namespace tessora {

namespace {

// Live has no hot key of its own, hence the optional; shortcutFor turns nullopt into an empty
// text.
std::optional<HotKeyCenter::Action> hotKeyOf(PrivacyMode mode) {
    switch (mode) {
    case PrivacyMode::live: return std::nullopt;
    case PrivacyMode::frozen: return HotKeyCenter::Action::toggleFreeze;
    case PrivacyMode::away: return HotKeyCenter::Action::togglePrivacy;
    case PrivacyMode::black: return HotKeyCenter::Action::toggleBlack;
    }
    return std::nullopt;
}

// Sets the order of the chips and also which values chooseMode accepts, so live can't be chosen as
// the button's mode there.
constexpr PrivacyMode chipModes[] = {PrivacyMode::frozen, PrivacyMode::away, PrivacyMode::black};

}  // namespace

// The card keeps a reference to the model, which must outlive it. An empty `held` is replaced
// here, so m_held is callable from then on.
PrivacyCard::PrivacyCard(AppModel& model, ShortcutHeld held, QObject* parent)
    : QObject(parent), m_model(model), m_held(held ? std::move(held) : heldShortcuts(model)) {
    connect(&m_model, &AppModel::changed, this, &PrivacyCard::refresh);
    // Fills the members before anyone can read them; until then they hold only their defaults.
    refresh();
}

QString PrivacyCard::shortcutFor(PrivacyMode mode, const ShortcutHeld& held) {
    const auto action = hotKeyOf(mode);
    return action ? shortcutText(*action, held) : QString();
}

void PrivacyCard::refresh() {
    const PrivacyMode privacy = m_model.privacy();
    const AppSettings& settings = m_model.settings();
    const bool isPrivate = privacy != PrivacyMode::live;
    // Example: live with the button set to black shows black, while a frozen picture shows frozen
    // whatever the button is set to. The selected chip, the shortcut and the sign menu follow this
    // value.
    const PrivacyMode shown = isPrivate ? privacy : settings.privacyButtonMode;

    QString explanation =
        isPrivate ? m_model.privacyDetail(privacy)
                  : tr("Ein Klick, und die anderen sehen „%1“.", "Art des Privat-Knopfs")
                        .arg(m_model.privacyTitle(settings.privacyButtonMode));
    std::vector<Chip> chips;
    for (PrivacyMode mode : chipModes) {
        const QString shortcut = shortcutFor(mode, m_held);
        QString tooltip = actionTitle(mode);
        // The bracket is left out when the key is not held, so the tooltip never ends in an empty
        // "()".
        if (!shortcut.isEmpty()) tooltip += QStringLiteral(" (%1)").arg(shortcut);
        chips.push_back({mode, tessora::title(mode), privacySymbol(mode), mode == shown, tooltip});
    }
    // The label and the away picture use the active sign with its fallback to the first one, so
    // the check mark follows the same sign rather than the stored id alone.
    const std::optional<AwaySign> active = settings.activeSign();
    // Label and value differ only without an active sign: the label then falls back to a generic
    // word, the value stays empty.
    QString signValue = active ? QString::fromStdString(active->textZeilen()) : QString();
    QString signLabel =
        active ? signValue
               : tr("Schild", "Privat-Knopf: die anderen sehen ein Schild wie „Bin Kaffee holen“");
    std::vector<SignRow> signs;
    for (const AwaySign& sign : settings.signs)
        signs.push_back({sign.id, QString::fromStdString(sign.textZeilen()),
                         active && active->id == sign.id});

    QString titleText = isPrivate ? tr("Privat an") : tr("Privat");
    QString symbol = isPrivate ? QStringLiteral("eye.slash.fill") : QStringLiteral("eye.slash");
    QString shortcut = shortcutFor(shown, m_held);
    // A field added to the card has to be compared here too, otherwise a change in it alone is
    // dropped and the views keep the old value.
    if (shown == m_shownMode && isPrivate == m_private && titleText == m_title &&
        symbol == m_symbol && explanation == m_explanation && shortcut == m_shortcut &&
        chips == m_chips && signLabel == m_signLabel && signValue == m_signValue &&
        signs == m_signs)
        return;
    m_shownMode = shown;
    m_private = isPrivate;
    m_title = std::move(titleText);
    m_symbol = std::move(symbol);
    m_explanation = std::move(explanation);
    m_shortcut = std::move(shortcut);
    m_chips = std::move(chips);
    m_signLabel = std::move(signLabel);
    m_signValue = std::move(signValue);
    m_signs = std::move(signs);
    // Sent after the last member is stored, because the bindings read all of them back through the
    // getters.
    Q_EMIT changed();
}

QVariantList PrivacyCard::chipEntries() const {
    // The keys are the names the views look up, so they must stay in step with the list in the
    // property's comment.
    QVariantList entries;
    for (const Chip& chip : m_chips)
        entries.append(QVariantMap{{QStringLiteral("mode"), static_cast<int>(chip.mode)},
                                   {QStringLiteral("title"), chip.title},
                                   {QStringLiteral("symbol"), chip.symbol},
                                   {QStringLiteral("selected"), chip.selected},
                                   {QStringLiteral("tooltip"), chip.tooltip}});
    return entries;
}

QVariantList PrivacyCard::signEntries() const {
    QVariantList entries;
    for (const SignRow& sign : m_signs)
        entries.append(QVariantMap{{QStringLiteral("id"), QString::fromStdString(sign.id.text())},
                                   {QStringLiteral("label"), sign.label},
                                   {QStringLiteral("checked"), sign.checked}});
    return entries;
}

void PrivacyCard::togglePrivacy() { m_model.togglePrivacy(); }

void PrivacyCard::chooseMode(int mode) {
    for (PrivacyMode chip : chipModes) {
        // An integer that matches no chip falls out of the loop and changes nothing.
        if (static_cast<int>(chip) == mode) {
            m_model.setPrivacyButtonMode(chip);
            return;
        }
    }
}

void PrivacyCard::useSign(const QString& id) {
    // Text that is not a valid UUID ends here, before the list is searched.
    const auto uuid = base::Uuid::parse(id.toStdString());
    if (!uuid) return;
    for (const AwaySign& sign : m_model.settings().signs) {
        if (sign.id == *uuid) {
            // Returning right after the call also keeps the loop from going on over a list the
            // model may just have changed.
            m_model.useSign(sign.id);
            return;
        }
    }
}

void PrivacyCard::editSigns() { openSettingsTab(m_model, SettingsTab::privacy); }

}  // namespace tessora
