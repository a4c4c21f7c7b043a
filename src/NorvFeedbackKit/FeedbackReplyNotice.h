#pragma once
// The replies of one history entry that were announced for the first time; the store emits
// lists of them with newReplies. Thread: any; plain value.

#include <cstdint>
#include <string>
#include <vector>

#include <QString>
#include <QVariantList>
#include <QtCore/qobjectdefs.h>

#include "base/Uuid.h"

namespace tessora::feedback {

struct FeedbackReplyNotice {
    Q_GADGET
    Q_PROPERTY(QString entryID READ qmlEntryID)
    Q_PROPERTY(qint64 ticketID READ qmlTicketID)
    Q_PROPERTY(QVariantList replyIDs READ qmlReplyIDs)
    Q_PROPERTY(QString categoryTitle READ qmlCategoryTitle)

public:
    base::Uuid entryID;
    std::int64_t ticketID = 0;
    // In reply order.
    std::vector<std::int64_t> replyIDs;
    // The category's title, or the stored category text when it names no category.
    std::string categoryTitle;

    bool operator==(const FeedbackReplyNotice&) const = default;

    QString qmlEntryID() const;
    qint64 qmlTicketID() const { return ticketID; }
    QVariantList qmlReplyIDs() const;
    QString qmlCategoryTitle() const;
};

}  // namespace tessora::feedback
