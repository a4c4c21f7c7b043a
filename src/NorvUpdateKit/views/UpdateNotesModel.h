#pragma once
// The release notes as a list model for the offer window: one row per entry or heading, in
// order, with the roles heading, title, hasTitle, text and accessibleText (an entry's title and
// text read as one). Thread: main.

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "NorvUpdateKit/ReleaseNotes.h"

namespace tessora::update {

class UpdateNotesModel : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    enum Role { HeadingRole = Qt::UserRole, TitleRole, HasTitleRole, TextRole, AccessibleTextRole };

    explicit UpdateNotesModel(std::vector<UpdateNoteItem> items, QObject* parent = nullptr);

    const std::vector<UpdateNoteItem>& items() const { return m_items; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    std::vector<UpdateNoteItem> m_items;
};

}  // namespace tessora::update
