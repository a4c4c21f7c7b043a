#pragma once
// A read receipt not yet delivered to the service, kept in the history file.
// Thread: any; plain value.

#include <cstdint>

#include <QtCore/qobjectdefs.h>

namespace tessora::feedback {

struct FeedbackReadReceipt {
    Q_GADGET
    Q_PROPERTY(qint64 messageID READ qmlMessageID)
    Q_PROPERTY(double readAt MEMBER readAt)

public:
    // The support message that was read.
    std::int64_t messageID = 0;
    // When it was read (wall-clock seconds since the epoch).
    double readAt = 0;

    bool operator==(const FeedbackReadReceipt&) const = default;

    qint64 qmlMessageID() const;
};

}  // namespace tessora::feedback
