/*
 * Turns an offered release into finished display strings once, in the constructor, and maps the
 * user's answer to an UpdateUserAction. Nothing changes the texts afterwards, which is what lets
 * the properties be constant. Optional lines stay empty when their data is missing, and hasMeta()
 * and hasInstalled() read just that emptiness.
 */
#include "NorvUpdateKit/views/UpdateOffer.h"

#include <QStringList>

#include "NorvUpdateKit/ReleaseNotes.h"
#include "base/UnicodeText.h"
#include "base/KitStrings.h"

namespace tessora::update {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

// The notes are parsed from m_record, since the parameter has been moved from by then; m_record
// therefore has to stay declared before m_notes.
UpdateOffer::UpdateOffer(Record record, QIcon appIcon, const base::KitStrings& table,
                         QObject* parent)
    : QObject(parent),
      m_record(std::move(record)),
      m_appIcon(std::move(appIcon)),
      m_notes(new UpdateNotesModel(UpdateNotes::parse(m_record.response.releaseNotes), this)) {
    const LatestVersionResponse& response = m_record.response;
    m_kicker = text(table.text("update.window.kicker", "Update available"));
    m_title = text(table.format("update.window.title %@", "A new version of %@",
                                {m_record.appName}));
    m_versionText = text(table.format("update.window.version %@ %@", "Version %@ (build %@)",
                                      {response.version, std::to_string(response.build)}));
    if (const auto meta = releaseMetaText(response.downloadSizeBytes, response.releaseDate)) {
        m_metaText = text(*meta);
    }
    if (m_record.installedBuild) {
        const std::string build(base::trimWhiteSpace(*m_record.installedBuild));
        // A build that trims to nothing counts as none. With the default text, version 1.4 and
        // build 52 give "Installed: 1.4 (build 52)".
        if (!build.empty()) {
            m_installedText = text(table.format("update.window.installed %@ %@",
                                                "Installed: %@ (build %@)",
                                                {m_record.installedVersion, build}));
        }
    }
    m_notesLabel = text(table.text("update.window.notes", "What's new"));
    m_hintText = m_record.quitsAfterDownload
                     ? text(table.format("update.window.hint.quit %@",
                                         "The download opens in your browser, and %@ quits.",
                                         {m_record.appName}))
                     : text(table.text("update.window.hint.stay",
                                       "The download opens in your browser."));
}

QString UpdateOffer::headerAccessibleName() const {
    QStringList parts{m_kicker, m_title, m_versionText};
    if (hasMeta()) parts.append(m_metaText);
    if (hasInstalled()) parts.append(m_installedText);
    return parts.join(QStringLiteral(", "));
}

UpdateUserAction UpdateOffer::userAction(Action action) {
    switch (action) {
    case Download: return UpdateUserAction::download;
    case SkipVersion: return UpdateUserAction::skipVersion;
    // Later and any value outside the enum end at the return below, so an unknown number neither
    // downloads nor skips.
    case Later: break;
    }
    return UpdateUserAction::later;
}

void UpdateOffer::choose(Action action) {
    // Without a receiver the answer is dropped.
    if (onAction) onAction(userAction(action));
}

}  // namespace tessora::update
