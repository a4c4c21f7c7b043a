#pragma once
// The offer window's model (QML: `UpdateOffer`, made in C++): the offered response, the
// installed version and build, the application's name, whether the app quits after the
// download and the dialog texts, and from them every text the window shows. choose() reports
// the user's answer through onAction. Thread: main.

#include <QIcon>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>
#include <string>

#include "NorvUpdateKit/LatestVersionResponse.h"
#include "NorvUpdateKit/UpdateAlertStrings.h"
#include "NorvUpdateKit/UpdatePresenter.h"
#include "NorvUpdateKit/views/UpdateNotesModel.h"

namespace tessora::base {
class KitStrings;
}

namespace tessora::update {

class UpdateOffer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("UpdateOffer is made in C++")
    Q_PROPERTY(QString kicker READ kicker CONSTANT)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(bool hasMeta READ hasMeta CONSTANT)
    Q_PROPERTY(QString metaText READ metaText CONSTANT)
    Q_PROPERTY(bool hasInstalled READ hasInstalled CONSTANT)
    Q_PROPERTY(QString installedText READ installedText CONSTANT)
    Q_PROPERTY(QString headerAccessibleName READ headerAccessibleName CONSTANT)
    Q_PROPERTY(bool hasNotes READ hasNotes CONSTANT)
    Q_PROPERTY(QString notesLabel READ notesLabel CONSTANT)
    Q_PROPERTY(tessora::update::UpdateNotesModel* notes READ notes CONSTANT)
    Q_PROPERTY(QString hintText READ hintText CONSTANT)
    Q_PROPERTY(QString downloadTitle READ downloadTitle CONSTANT)
    Q_PROPERTY(QString laterTitle READ laterTitle CONSTANT)
    Q_PROPERTY(QString skipTitle READ skipTitle CONSTANT)
    Q_PROPERTY(QIcon appIcon READ appIcon CONSTANT)
public:
    enum Action { Download, Later, SkipVersion };
    Q_ENUM(Action)

    struct Record {
        LatestVersionResponse response;
        std::string installedVersion;
        // The installed build; none or blank: no "installed" line.
        std::optional<std::string> installedBuild;
        std::string appName;
        bool quitsAfterDownload = false;
        UpdateAlertStrings strings;
    };

    // `table`: the kit's string table (updateKitStrings() in the app), read now.
    UpdateOffer(Record record, QIcon appIcon, const base::KitStrings& table,
                QObject* parent = nullptr);

    QString kicker() const { return m_kicker; }
    QString title() const { return m_title; }
    QString versionText() const { return m_versionText; }
    bool hasMeta() const { return !m_metaText.isEmpty(); }
    QString metaText() const { return m_metaText; }
    bool hasInstalled() const { return !m_installedText.isEmpty(); }
    QString installedText() const { return m_installedText; }
    QString headerAccessibleName() const;
    bool hasNotes() const { return m_notes->rowCount() > 0; }
    QString notesLabel() const { return m_notesLabel; }
    UpdateNotesModel* notes() const { return m_notes; }
    QString hintText() const { return m_hintText; }
    QString downloadTitle() const { return QString::fromStdString(m_record.strings.downloadButton); }
    QString laterTitle() const { return QString::fromStdString(m_record.strings.laterButton); }
    QString skipTitle() const { return QString::fromStdString(m_record.strings.skipVersionButton); }
    QIcon appIcon() const { return m_appIcon; }

    const Record& record() const { return m_record; }

    static UpdateUserAction userAction(Action action);

    // One button or shortcut: download, later or skip this version.
    Q_INVOKABLE void choose(tessora::update::UpdateOffer::Action action);
    // Where the answer goes; the window sets it.
    std::function<void(UpdateUserAction)> onAction;

private:
    Record m_record;
    QIcon m_appIcon;
    QString m_kicker;
    QString m_title;
    QString m_versionText;
    QString m_metaText;
    QString m_installedText;
    QString m_notesLabel;
    QString m_hintText;
    UpdateNotesModel* m_notes;
};

}  // namespace tessora::update
