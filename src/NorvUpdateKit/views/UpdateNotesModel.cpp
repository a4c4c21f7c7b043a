/*
 * Serves a fixed vector of note items to QML as a flat, read-only list. The items are taken at
 * construction and have no setter, so no change signals are needed.
 */
#include "NorvUpdateKit/views/UpdateNotesModel.h"

namespace tessora::update {

UpdateNotesModel::UpdateNotesModel(std::vector<UpdateNoteItem> items, QObject* parent)
    : QAbstractListModel(parent), m_items(std::move(items)) {}

int UpdateNotesModel::rowCount(const QModelIndex& parent) const {
    // Rows have no children, so a valid parent counts zero.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant UpdateNotesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_items.size())) return {};
    const UpdateNoteItem& item = m_items[std::size_t(index.row())];
    switch (role) {
    case HeadingRole: return item.kind == UpdateNoteItem::Kind::heading;
    // A missing title reads as empty here; HasTitleRole tells it apart from a title that is
    // present but empty.
    case TitleRole: return QString::fromStdString(item.title.value_or(std::string()));
    case HasTitleRole: return item.title.has_value();
    case TextRole: return QString::fromStdString(item.text);
    case AccessibleTextRole:
        if (!item.title) return QString::fromStdString(item.text);
        // Title "Sync" with text "Faster" reads "Sync: Faster".
        return QString::fromStdString(*item.title + ": " + item.text);
    default: return {};
    }
}

QHash<int, QByteArray> UpdateNotesModel::roleNames() const {
    return {{HeadingRole, "heading"}, {TitleRole, "title"}, {HasTitleRole, "hasTitle"}, {TextRole, "text"},
            {AccessibleTextRole, "accessibleText"}};
}

}  // namespace tessora::update
