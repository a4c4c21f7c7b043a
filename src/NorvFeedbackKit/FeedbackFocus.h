#pragma once
// Asks the feedback view to show one history entry and, optionally, one reply in it. Each
// request has its own id, so a repeated request for the same target is still a change.
// Thread: any; plain value.

#include <cstdint>
#include <optional>

#include <QString>
#include <QVariant>
#include <QtCore/qobjectdefs.h>

#include "base/Uuid.h"

namespace tessora::feedback {

// QML reads it as a value: ids as text, no reply as null.
struct FeedbackFocus {
    Q_GADGET
    Q_PROPERTY(QString id READ qmlID)
    Q_PROPERTY(QString entryID READ qmlEntryID)
    Q_PROPERTY(QVariant replyID READ qmlReplyID)

public:
    base::Uuid id = base::Uuid::random();
    base::Uuid entryID;
    std::optional<std::int64_t> replyID{};

    static FeedbackFocus make(base::Uuid entryID, std::optional<std::int64_t> replyID = {}) {
        return FeedbackFocus{base::Uuid::random(), entryID, replyID};
    }

    bool operator==(const FeedbackFocus&) const = default;

    QString qmlID() const;
    QString qmlEntryID() const;
    QVariant qmlReplyID() const;
};

}  // namespace tessora::feedback
